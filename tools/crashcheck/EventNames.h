// The host's numbered events ("ev-N") as they appear in the request file's text.
#pragma once

#include <set>
#include <string>

namespace olcrashcheck {

inline std::set<long long> eventsIn(const std::string& text) {
    std::set<long long> out;
    static const std::string marker = "\"ev-";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        std::size_t p = at + marker.size();
        long long n = 0;
        bool digits = false;
        for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, digits = true) n = n * 10 + (text[p] - '0');
        if (digits && p < text.size() && text[p] == '"') out.insert(n);
    }
    return out;
}

}  // namespace olcrashcheck

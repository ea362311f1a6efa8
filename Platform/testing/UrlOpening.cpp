/*
 * Copies the application's record of opened URLs and adds to its handled schemes, both under the
 * application's mutex.
 */
#include "Platform/testing/UrlOpening.h"

#include <algorithm>
#include <cctype>

#include "Platform/Application.h"

namespace platform::testing {

std::vector<OpenedURL> openedURLs() {
    auto& app = Application::shared();
    std::lock_guard lock(app.mutex_);
    std::vector<OpenedURL> out;
    for (const auto& o : app.openings_) out.push_back(OpenedURL{o.url, o.withOptions, o.opened});
    return out;
}

void addURLScheme(const std::string& scheme) {
    std::string lower = scheme;
    // Spellings that differ only in case become one entry. The unsigned parameter matters because
    // tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto& app = Application::shared();
    std::lock_guard lock(app.mutex_);
    app.urlSchemes_.insert(lower);
}

}  // namespace platform::testing

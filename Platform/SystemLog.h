// The device console: where the library's console log and a few direct lines go.
#pragma once

#include <string>
#include <vector>

namespace platform {

class SystemLog {
public:
    // Writes one entry (one line, or several lines written as one unit).
    static void write(const std::string& entry);
    // Entries written so far, oldest first (tests read them).
    static std::vector<std::string> entries();
    static void clear();
    // Echo every entry to standard error as it is written (the demo turns this on).
    static void setEcho(bool echo);
};

}  // namespace platform

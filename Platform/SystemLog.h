// The device console: where the library's console log and a few direct lines go.
#pragma once

#include <string>

namespace platform {

class SystemLog {
public:
    // Writes one entry (one line, or several lines written as one unit).
    static void write(const std::string& entry);
    // Echo every entry to standard error as it is written (the demo turns this on).
    static void setEcho(bool echo);
};

}  // namespace platform

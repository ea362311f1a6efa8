// The device console: where the library's console log and a few direct lines
// go. As on a device, where the developer sees the system log, every entry is
// echoed to standard error unless the host turns that off.
#pragma once

#include <string>

namespace platform {

class SystemLog {
public:
    // Writes one entry (one line, or several lines written as one unit).
    static void write(const std::string& entry);
    // Whether every entry is also written to standard error as it is written
    // (on by default; the demo turns it off).
    static void setEcho(bool echo);
    static bool echo();
};

}  // namespace platform

// Facts of the simulated device. Tests set them through Platform/testing/Device.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

class Device {
public:
    static Device& current();

    // Hardware model ("hw.machine"); "x86_64" and "i386" mean a simulator.
    std::string hardwareModel();
    bool isSimulator();

    std::string systemName();
    std::string systemVersion();  // default "10.3"
    // Compares the system version with "major.minor" text, numerically.
    bool systemVersionAtLeast(const std::string& version);

    // "phone" or "pad".
    std::string interfaceIdiom();

    std::vector<std::string> preferredLanguages();

    // Time zone name ("Europe/Paris") and its offset from UTC in seconds.
    std::string timeZoneName();
    int timeZoneOffsetSeconds();

    // Main screen: bounds in points and scale (1, 2 or 3).
    Size screenSize();
    double screenScale();

    std::string deviceName();

private:
    Device() = default;
};

}  // namespace platform

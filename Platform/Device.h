// Facts of the simulated device (model, system version, languages, time zone,
// screen, ...). A host's tests and harness set them through the testing kit
// (ostrelsoft::testing): Platform/testing/Device.h, a named zone with its
// rules through Platform/testing/DeviceTimeZone.h; docs/getting-started.md
// lists them with their defaults.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/TimeZone.h"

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

    // The device's time zone ("UTC" until set), its name, and its offset from
    // UTC in seconds now or at a given instant.
    TimeZone timeZone();
    std::string timeZoneName();
    int timeZoneOffsetSeconds();
    int timeZoneOffsetSeconds(Date at);

    // Main screen: bounds in points and scale (1, 2 or 3).
    Size screenSize();
    double screenScale();

    std::string deviceName();

private:
    Device() = default;
};

}  // namespace platform

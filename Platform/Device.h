// Facts of the simulated device. Everything is settable by the host or a test.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/TimeZone.h"

namespace platform {

namespace testing {
bool setDeviceTimeZone(const std::string& name);
}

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
    void setHardwareModel(const std::string& model);
    bool isSimulator();

    std::string systemName();
    std::string systemVersion();  // default "10.3"
    void setSystemVersion(const std::string& version);
    // Compares the system version with "major.minor" text, numerically.
    bool systemVersionAtLeast(const std::string& version);

    // "phone" or "pad".
    std::string interfaceIdiom();
    void setInterfaceIdiom(const std::string& idiom);

    std::vector<std::string> preferredLanguages();
    void setPreferredLanguages(const std::vector<std::string>& languages);

    // The device's time zone ("UTC" until set), its name, and its offset from
    // UTC in seconds now or at a given instant.
    TimeZone timeZone();
    std::string timeZoneName();
    int timeZoneOffsetSeconds();
    int timeZoneOffsetSeconds(Date at);
    // A zone that keeps `offsetSeconds` at every instant, under `name`.
    void setTimeZone(const std::string& name, int offsetSeconds);

    // Main screen: bounds in points and scale (1, 2 or 3).
    Size screenSize();
    double screenScale();
    void setScreen(Size size, double scale);

    std::string deviceName();
    void setDeviceName(const std::string& name);

private:
    friend bool testing::setDeviceTimeZone(const std::string& name);
    Device() = default;
    std::mutex mutex_;
    std::string model_ = "iPhone9,3";
    std::string systemVersion_ = "10.3";
    std::string idiom_ = "phone";
    std::vector<std::string> languages_{"en-US"};
    TimeZone zone_ = TimeZone::utc();
    Size screen_{375, 667};
    double scale_ = 2;
    std::string name_ = "Simulated iPhone";
};

}  // namespace platform

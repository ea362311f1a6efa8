// Facts of the simulated device. Everything is settable by the host or a test.
#pragma once

#include <mutex>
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

    // Time zone name ("Europe/Paris") and its offset from UTC in seconds.
    std::string timeZoneName();
    int timeZoneOffsetSeconds();
    void setTimeZone(const std::string& name, int offsetSeconds);

    // Main screen: bounds in points and scale (1, 2 or 3).
    Size screenSize();
    double screenScale();
    void setScreen(Size size, double scale);

    std::string deviceName();
    void setDeviceName(const std::string& name);

private:
    Device() = default;
    std::mutex mutex_;
    std::string model_ = "iPhone9,3";
    std::string systemVersion_ = "10.3";
    std::string idiom_ = "phone";
    std::vector<std::string> languages_{"en-US"};
    std::string tzName_ = "UTC";
    int tzOffset_ = 0;
    Size screen_{375, 667};
    double scale_ = 2;
    std::string name_ = "Simulated iPhone";
};

}  // namespace platform

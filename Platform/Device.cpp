#include "Platform/Device.h"

#include <sstream>

#include "Platform/Clock.h"

namespace platform {

Device& Device::current() {
    static Device* d = new Device;
    return *d;
}

std::string Device::hardwareModel() {
    std::lock_guard lock(mutex_);
    return model_;
}
void Device::setHardwareModel(const std::string& model) {
    std::lock_guard lock(mutex_);
    model_ = model;
}
bool Device::isSimulator() {
    auto m = hardwareModel();
    return m == "x86_64" || m == "i386";
}

std::string Device::systemName() { return "iOS"; }

std::string Device::systemVersion() {
    std::lock_guard lock(mutex_);
    return systemVersion_;
}
void Device::setSystemVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    systemVersion_ = version;
}

bool Device::systemVersionAtLeast(const std::string& version) {
    auto parts = [](const std::string& text) {
        std::vector<long> out;
        std::stringstream ss(text);
        std::string item;
        while (std::getline(ss, item, '.')) out.push_back(std::atol(item.c_str()));
        return out;
    };
    auto mine = parts(systemVersion());
    auto other = parts(version);
    for (std::size_t i = 0; i < std::max(mine.size(), other.size()); ++i) {
        long a = i < mine.size() ? mine[i] : 0;
        long b = i < other.size() ? other[i] : 0;
        if (a != b) return a > b;
    }
    return true;
}

std::string Device::interfaceIdiom() {
    std::lock_guard lock(mutex_);
    return idiom_;
}
void Device::setInterfaceIdiom(const std::string& idiom) {
    std::lock_guard lock(mutex_);
    idiom_ = idiom;
}

std::vector<std::string> Device::preferredLanguages() {
    std::lock_guard lock(mutex_);
    return languages_;
}
void Device::setPreferredLanguages(const std::vector<std::string>& languages) {
    std::lock_guard lock(mutex_);
    languages_ = languages;
}

TimeZone Device::timeZone() {
    std::lock_guard lock(mutex_);
    return zone_;
}
std::string Device::timeZoneName() { return timeZone().name(); }
int Device::timeZoneOffsetSeconds() { return timeZoneOffsetSeconds(Clock::now()); }
int Device::timeZoneOffsetSeconds(Date at) { return timeZone().secondsFromGMT(at); }
void Device::setTimeZone(const std::string& name, int offsetSeconds) {
    std::lock_guard lock(mutex_);
    zone_ = TimeZone::fixed(name, offsetSeconds);
}

Size Device::screenSize() {
    std::lock_guard lock(mutex_);
    return screen_;
}
double Device::screenScale() {
    std::lock_guard lock(mutex_);
    return scale_;
}
void Device::setScreen(Size size, double scale) {
    std::lock_guard lock(mutex_);
    screen_ = size;
    scale_ = scale;
}

std::string Device::deviceName() {
    std::lock_guard lock(mutex_);
    return name_;
}
void Device::setDeviceName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

}  // namespace platform

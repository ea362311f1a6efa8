/*
 * Holds one process-wide set of simulated device facts behind a mutex. Device has no data of its
 * own: its getters copy facts out, and the testing setters replace them for every later caller.
 * Both go through withFacts, so no reference into the shared state leaves the lock.
 */
#include "Platform/Device.h"

#include <sstream>

#include "Platform/Clock.h"
#include "Platform/Mutex.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/DeviceTimeZone.h"

namespace platform {

namespace {

struct Facts {
    platform::Mutex mutex;
    std::string model = "iPhone9,3";
    std::string systemVersion = "10.3";
    std::string idiom = "phone";
    std::vector<std::string> languages{"en-US"};
    TimeZone zone = TimeZone::utc();
    Size screen{375, 667};
    double scale = 2;
    std::string name = "Simulated iPhone";
};

// Allocated once and never freed, so threads still running at process exit can read the facts.
Facts& F() {
    static auto* f = new Facts;
    return *f;
}

// Runs `f` on the facts under their lock.
template <class F_>
auto withFacts(F_ f) {
    // The result is built before this lock is released, and the plain auto return type makes it a
    // copy.
    platform::MutexLock lock(F().mutex);
    return f(F());
}

}  // namespace

Device& Device::current() {
    static Device* d = new Device;
    return *d;
}

std::string Device::hardwareModel() {
    return withFacts([](Facts& f) { return f.model; });
}
bool Device::isSimulator() {
    // An exact match on the model text, so the default "iPhone9,3" answers false.
    auto m = hardwareModel();
    return m == "x86_64" || m == "i386";
}

std::string Device::systemName() { return "iOS"; }

std::string Device::systemVersion() {
    return withFacts([](Facts& f) { return f.systemVersion; });
}

// Splits both versions at the dots and compares them part by part as numbers; the first difference
// decides. With the system at "10.3", asking for "10.10" compares 3 with 10 and answers false,
// where comparing text would say the opposite.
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
        // A missing part counts as 0, so "10.3" satisfies "10.3.0" and a bare "10" is met by
        // "10.3".
        long a = i < mine.size() ? mine[i] : 0;
        long b = i < other.size() ? other[i] : 0;
        if (a != b) return a > b;
    }
    return true;
}

std::string Device::interfaceIdiom() {
    return withFacts([](Facts& f) { return f.idiom; });
}
std::vector<std::string> Device::preferredLanguages() {
    return withFacts([](Facts& f) { return f.languages; });
}
TimeZone Device::timeZone() {
    return withFacts([](Facts& f) { return f.zone; });
}
std::string Device::timeZoneName() { return timeZone().name(); }
int Device::timeZoneOffsetSeconds() { return timeZoneOffsetSeconds(Clock::now()); }
// Works on a copy of the zone, so the offset is computed outside the lock.
int Device::timeZoneOffsetSeconds(Date at) { return timeZone().secondsFromGMT(at); }
Size Device::screenSize() {
    return withFacts([](Facts& f) { return f.screen; });
}
double Device::screenScale() {
    return withFacts([](Facts& f) { return f.scale; });
}
std::string Device::deviceName() {
    return withFacts([](Facts& f) { return f.name; });
}

namespace testing {

void setHardwareModel(const std::string& model) {
    withFacts([&](Facts& f) { f.model = model; });
}
void setSystemVersion(const std::string& version) {
    withFacts([&](Facts& f) { f.systemVersion = version; });
}
void setInterfaceIdiom(const std::string& idiom) {
    withFacts([&](Facts& f) { f.idiom = idiom; });
}
void setPreferredLanguages(const std::vector<std::string>& languages) {
    withFacts([&](Facts& f) { f.languages = languages; });
}
void setTimeZone(const std::string& name, int offsetSeconds) {
    withFacts([&](Facts& f) { f.zone = TimeZone::fixed(name, offsetSeconds); });
}
bool setDeviceTimeZone(const std::string& name) {
    auto zone = TimeZone::named(name);
    // An unknown name leaves the previous zone in place.
    if (!zone) return false;
    withFacts([&](Facts& f) { f.zone = *zone; });
    return true;
}
void setScreen(Size size, double scale) {
    // Size and scale change under a single hold of the lock, so no reader gets in between the two
    // writes.
    withFacts([&](Facts& f) {
        f.screen = size;
        f.scale = scale;
    });
}
void setDeviceName(const std::string& name) {
    withFacts([&](Facts& f) { f.name = name; });
}

}  // namespace testing

}  // namespace platform

/*
 * Looks the name up before taking the device's lock, so an unknown zone returns false with nothing
 * changed.
 */
#include "Platform/testing/DeviceTimeZone.h"

#include "Platform/Device.h"

namespace platform::testing {

bool setDeviceTimeZone(const std::string& name) {
    auto zone = TimeZone::named(name);
    if (!zone) return false;
    Device& device = Device::current();
    std::lock_guard lock(device.mutex_);
    device.zone_ = *zone;
    return true;
}

}  // namespace platform::testing

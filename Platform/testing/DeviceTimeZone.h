// Test control: the simulated device's time zone as a named zone of the
// system's zone database, with its rules.
#pragma once

#include <string>

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// False (and the zone unchanged) when the database has no zone of that name.
bool setDeviceTimeZone(const std::string& name);

}  // namespace platform::testing

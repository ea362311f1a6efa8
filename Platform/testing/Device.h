// The facts of the simulated device, as a test sets them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Carrier.h"
#include "Platform/Device.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

void setHardwareModel(const std::string& model);
void setSystemVersion(const std::string& version);
void setInterfaceIdiom(const std::string& idiom);
void setPreferredLanguages(const std::vector<std::string>& languages);
void setTimeZone(const std::string& name, int offsetSeconds);
void setScreen(Size size, double scale);
void setDeviceName(const std::string& name);
// The carrier of the SIM card; nullopt for a device without one (the default).
void setCarrier(std::optional<CarrierCodes> codes);

}  // namespace platform::testing

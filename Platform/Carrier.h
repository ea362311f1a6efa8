// The subscriber's cellular carrier. A device without a SIM card has none.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct CarrierCodes {
    std::string mobileCountryCode;  // "MCC"
    std::string mobileNetworkCode;  // "MNC"
};

class Carrier {
public:
    // The carrier of the SIM card; nullopt without one (the default; tests set
    // one through Platform/testing/Device.h).
    static std::optional<CarrierCodes> subscriber();
};

}  // namespace platform

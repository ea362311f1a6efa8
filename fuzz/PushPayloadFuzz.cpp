// A remote notification's payload: the checks and the custom parameters
// read from it.
#include "FuzzSupport.h"
#include "Model/OLCampaign.h"
#include "Platform/Json.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    olfuzz::setUpSandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto payload = platform::json::parse(olfuzz::text(data, size));
    if (!payload) return 0;
    (void)OLCampaign::isScheduleCampaign(*payload);
    (void)OLCampaign::parseCustomParameterForNotification(*payload);
    return 0;
}

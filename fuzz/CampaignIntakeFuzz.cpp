// Campaign JSON as the campaigns answer brings it: through the model mapper
// into records, into the store and back, then deleted.
#include "FuzzSupport.h"
#include "Managers/OLDatabaseManager.h"
#include "Model/OLCampaign.h"
#include "Utils/OLJSONLib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    olfuzz::setUpSandbox();
    OLDatabaseManager::manager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = OLJSONLib::objectFromJSONData(olfuzz::text(data, size));
    if (!parsed || !parsed->isDictionary()) return 0;
    for (const auto& [key, value] : *parsed->dictionary()) {
        auto campaign = OLCampaign::fromDictionary(value);
        if (!campaign || !campaign->identifier()) continue;
        (void)campaign->JSONCompatibleEquivalentObject();
        if (!campaign->createCampaign()) {
            if (auto stored = OLCampaign::campaignWithId(*campaign->identifier())) stored->deleteRecord();
        }
    }
    return 0;
}

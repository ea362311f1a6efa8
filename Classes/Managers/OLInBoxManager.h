// The inbox's store of displayed in-app campaigns and delivered pushes.
#pragma once

#include <memory>
#include <string>

class OLCampaign;

class OLInBoxManager {
public:
    static bool isInAppInBoxConfigured();
    static bool isPushInBoxConfigured();
    // Offers a displayed campaign (by identifier or as a record) to the in-app
    // inbox; answers whether a message was saved.
    static bool shouldSaveInAppWithId(const std::string& campaignIdentifier);
    static bool shouldSaveInAppWithId(const std::shared_ptr<OLCampaign>& campaign);
};

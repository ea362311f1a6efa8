// Until the inbox keeps messages, no kind is configured and nothing is saved.
#include "Managers/OLInBoxManager.h"

bool OLInBoxManager::isInAppInBoxConfigured() { return false; }
bool OLInBoxManager::isPushInBoxConfigured() { return false; }
bool OLInBoxManager::shouldSaveInAppWithId(const std::string&) { return false; }
bool OLInBoxManager::shouldSaveInAppWithId(const std::shared_ptr<OLCampaign>&) { return false; }

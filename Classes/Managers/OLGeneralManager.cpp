#include "Managers/OLGeneralManager.h"

#include "Managers/OLContextManager.h"
#include "UserDefaults.h"

const double OLDefaultMaxBackgroundTimeWithinSession = 120;

std::shared_ptr<OLGeneralManager> OLGeneralManager::sharedGeneralManager() {
    static auto* instance = new std::shared_ptr<OLGeneralManager>(std::make_shared<OLGeneralManager>());
    return *instance;
}

std::optional<std::string> OLGeneralManager::OLId() {
    std::lock_guard lock(mutex_);
    return olId_;
}

void OLGeneralManager::setOLId(const std::optional<std::string>& key) {
    std::lock_guard lock(mutex_);
    olId_ = key;
}

std::optional<std::string> OLGeneralManager::appGroup() {
    std::lock_guard lock(mutex_);
    return appGroup_;
}

void OLGeneralManager::setAppGroup(const std::optional<std::string>& group) {
    std::lock_guard lock(mutex_);
    appGroup_ = group;
}

bool OLGeneralManager::isDebug() { return OLContextManager::manager()->isDebug(); }
void OLGeneralManager::setIsDebug(bool debug) { OLContextManager::manager()->setIsDebug(debug); }

std::optional<std::string> OLGeneralManager::currentUserId() {
    // The user manager owns the identifier; it keeps it in the standard user defaults.
    auto v = platform::UserDefaults::standard()->objectForKey("OLUserDefaultsUserIdKey");
    if (auto s = v.string()) return *s;
    return std::nullopt;
}

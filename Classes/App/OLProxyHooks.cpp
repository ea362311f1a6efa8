#include "App/OLProxyHooks.h"

#include "Utils/OLHook.h"

namespace {

OLHook<void(bool)>& removeBadgeHook() {
    static auto* hook = new OLHook<void(bool)>;
    return *hook;
}

OLHook<void(const platform::UserNotification&)>& updateBadgeHook() {
    static auto* hook = new OLHook<void(const platform::UserNotification&)>;
    return *hook;
}

OLHook<void(const std::string&)>& handleOpenURLHook() {
    static auto* hook = new OLHook<void(const std::string&)>;
    return *hook;
}

}  // namespace

void OLProxyHooks::setRemoveBadgeIfNeededWithDelay(std::function<void(bool)> hook) {
    removeBadgeHook().install(std::move(hook));
}
void OLProxyHooks::removeBadgeIfNeededWithDelay(bool withDelay) {
    if (auto hook = removeBadgeHook().installed()) hook(withDelay);
}

void OLProxyHooks::setUpdateBadgeIfNedded(std::function<void(const platform::UserNotification&)> hook) {
    updateBadgeHook().install(std::move(hook));
}
void OLProxyHooks::updateBadgeIfNedded(const platform::UserNotification& n) {
    if (auto hook = updateBadgeHook().installed()) hook(n);
}

void OLProxyHooks::setHandleOpenURL(std::function<void(const std::string&)> hook) {
    handleOpenURLHook().install(std::move(hook));
}
void OLProxyHooks::handleOpenURL(const std::string& url) {
    if (auto hook = handleOpenURLHook().installed()) hook(url);
}

#include "App/OLBadge.h"

#include "Managers/OLGeneralManager.h"
#include "Platform/Application.h"

const char* const OLBadgeKey = "OLBadge";

long OLBadge::badge() {
    if (!OLGeneralManager::sharedGeneralManager()->isBadgeConfigured()) return 0;
    return platform::Application::shared().applicationIconBadgeNumber();
}

void OLBadge::setBadge(long number) {
    if (!OLGeneralManager::sharedGeneralManager()->isBadgeConfigured()) return;
    platform::Application::shared().setApplicationIconBadgeNumber(number > 0 ? number : 0);
}

void OLBadge::updateBadgeBy(long delta) {
    if (!OLGeneralManager::sharedGeneralManager()->isBadgeConfigured()) return;
    setBadge(badge() + delta);
}

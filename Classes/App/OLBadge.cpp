/*
 * Sets the icon's badge number, at once or by a deferred clearing, using two flags on one shared
 * instance. enable() has to succeed first, which needs a non-empty app group; until management is
 * configured, badge() answers 0 and the setters do nothing. A number below 1 goes straight to the
 * icon or, with modifyBehaviour set, only marks a clearing as pending.
 * removeBadgeIfNeededWithDelay(), also reachable through a proxy hook, later turns that mark into
 * a local notification.
 */
#include "App/OLBadge.h"

const char* const OLBadgeKey = "OLBadge";

#include "App/OLOstrelsoft.h"
#include "App/OLProxyHooks.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"

namespace {

const double kClearingDelay = 0.3;

bool configured() { return OLGeneralManager::sharedGeneralManager()->isBadgeConfigured(); }

std::shared_ptr<platform::UserDefaults> groupDefaults() {
    auto group = OLGeneralManager::sharedGeneralManager()->appGroup();
    return group && !group->empty() ? platform::UserDefaults::suite(*group) : nullptr;
}

}  // namespace

std::shared_ptr<OLBadge> OLBadge::sharedBadge() {
    // Allocated once and not deleted, so the instance outlives static destruction at exit. Nothing
    // run in this initialiser may come back to sharedBadge(), since re-entering a static's
    // initialisation is undefined.
    static auto* instance = new std::shared_ptr<OLBadge>([] {
        auto badge = std::make_shared<OLBadge>();
        // The proxy keeps "OLBadge" in step with every change of the icon's
        // number, whoever makes it, from now on.
        auto proxy = OLOstrelsoft::sharedOL();
        platform::Application::shared().addObserver(proxy, "applicationIconBadgeNumber");
        proxy->synchroniseBadgeNumber();
        OLProxyHooks::setRemoveBadgeIfNeededWithDelay([](bool delay) { removeBadgeIfNeededWithDelay(delay); });
        OLProxyHooks::setUpdateBadgeIfNedded(
            [](const platform::UserNotification& notification) { updateBadgeIfNedded(notification); });
        return badge;
    }());
    return *instance;
}

bool OLBadge::enable() {
    auto group = OLGeneralManager::sharedGeneralManager()->appGroup();
    if (group && !group->empty()) {
        OLGeneralManager::sharedGeneralManager()->setIsBadgeConfigured(true);
        sharedBadge();
        return true;
    }
    platform::SystemLog::write(
        "you can't enable the badge management. Specify an appGroup shared between the app and the extension when "
        "ostrel is configure");
    return false;
}

std::int64_t OLBadge::badge() {
    // With the icon at 5 and a clearing pending this answers 0, so updateBadgeBy(2) sets 2, not 7.
    if (!configured() || sharedBadge()->shouldRemoveBadge()) return 0;
    return platform::Application::shared().applicationIconBadgeNumber();
}

void OLBadge::setBadge(std::int64_t number) {
    if (!configured()) return;
    auto shared = sharedBadge();
    if (number < 1 && shared->modifyBehaviour()) {
        // The icon keeps its number (and the notification centre its
        // notifications) until the application leaves the foreground.
        shared->setShouldRemoveBadge(true);
        if (auto defaults = groupDefaults()) {
            // The icon does not change on this path, so its observer has nothing to report and the
            // 0 is stored here.
            defaults->setObject(platform::Value(std::int64_t{0}), OLBadgeKey);
            defaults->synchronize();
        }
        return;
    }
    platform::Application::shared().setApplicationIconBadgeNumber(static_cast<long>(number));
    // A number written to the icon cancels a clearing still pending, which would otherwise wipe it
    // later.
    shared->setShouldRemoveBadge(false);
}

void OLBadge::updateBadgeBy(std::int64_t delta) {
    if (!configured()) return;
    setBadge(badge() + delta);
}

void OLBadge::updateBadgeIfNedded(const platform::UserNotification& notification) {
    if (!configured() || !notification.request.badge) return;
    setBadge(*notification.request.badge);
}

void OLBadge::removeBadgeIfNeededWithDelay(bool delay) {
    if (!configured()) return;
    auto shared = sharedBadge();
    if (!shared->shouldRemoveBadge()) return;
    // Lowered before scheduling, so a termination that follows entering the background does not
    // schedule a second clearing.
    shared->setShouldRemoveBadge(false);
    platform::LocalNotification clearing;
    clearing.applicationIconBadgeNumber = -1;
    if (delay) clearing.fireDate = platform::Clock::now().addingTimeInterval(kClearingDelay);
    platform::ScheduledLocalNotifications::shared().schedule(std::move(clearing));
}

void OLBadge::doNotClearNotificationCenter(bool flag) {
    if (!configured()) {
        platform::SystemLog::write("You should configure badge before calling this method");
        return;
    }
    // Passing false affects later setBadge() calls only; a clearing already pending stays pending.
    sharedBadge()->setModifyBehaviour(flag);
}

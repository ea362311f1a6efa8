// The application's icon badge as the library manages it for the host, kept
// in the app group's user defaults so that the host's extensions (a
// notification extension, say) and the library's local notifications can
// read and move it. It can also bring the badge to nothing without emptying
// the host's delivered notifications: the clearing then waits until the
// application leaves the foreground, and is done by a local notification
// whose badge is -1. Main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/UserNotifications.h"

// App-group user-defaults key of the badge number as last known to the library.
extern const char* const OLBadgeKey;  // "OLBadge"

class OLBadge {
public:
    static std::shared_ptr<OLBadge> sharedBadge();

    // Turns badge management on; needs the app group given at configuration.
    static bool enable();
    // 0 while not enabled or while a deferred clearing is pending; else the icon's number.
    static std::int64_t badge();
    static void setBadge(std::int64_t number);
    static void updateBadgeBy(std::int64_t delta);
    // With true, bringing the badge below 1 is deferred (the notification centre is left alone).
    static void doNotClearNotificationCenter(bool flag);

    // A notification presented in the foreground: its badge number, when it carries one.
    static void updateBadgeIfNedded(const platform::UserNotification& notification);
    // The application left the foreground (false) or is terminating (true): a
    // pending clearing is scheduled, 0.3 s ahead with a delay.
    static void removeBadgeIfNeededWithDelay(bool delay);

    bool shouldRemoveBadge() const { return shouldRemoveBadge_.load(); }
    void setShouldRemoveBadge(bool b) { shouldRemoveBadge_.store(b); }
    bool modifyBehaviour() const { return modifyBehaviour_.load(); }
    void setModifyBehaviour(bool b) { modifyBehaviour_.store(b); }

private:
    std::atomic<bool> shouldRemoveBadge_{false};
    std::atomic<bool> modifyBehaviour_{false};
};

// Work of the badge and the developer links that the delegate
// proxy and the notification handling call at fixed points. Each hook does
// nothing until the code that owns the work installs it (from code that is
// always linked). Hooks may be installed and called from any thread.
#pragma once

#include <functional>
#include <string>

#include "Platform/UserNotifications.h"

struct OLProxyHooks {
    // Badge: after entering the background (false) and at termination (true).
    static void setRemoveBadgeIfNeededWithDelay(std::function<void(bool)> hook);
    static void removeBadgeIfNeededWithDelay(bool withDelay);
    // Badge: a library notification presented in the foreground.
    static void setUpdateBadgeIfNedded(std::function<void(const platform::UserNotification&)> hook);
    static void updateBadgeIfNedded(const platform::UserNotification& notification);
    // Developer links: every URL opened in the application, before the host
    // sees it; it never claims the URL.
    static void setHandleOpenURL(std::function<void(const std::string&)> hook);
    static void handleOpenURL(const std::string& url);
};

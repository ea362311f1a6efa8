// The application's icon badge as the library shares it with the host's
// extensions: a number kept in the app group's user defaults. Every
// operation does nothing (the badge answers 0) until the host enabled badge
// management. Main thread.
#pragma once

// App-group user-defaults key of the badge number as last known to the library.
extern const char* const OLBadgeKey;  // "OLBadge"

class OLBadge {
public:
    // The icon's number; 0 while not enabled or while a deferred clearing is pending.
    static long badge();
    // Sets the icon's number (0 or less clears it).
    static void setBadge(long number);
    // setBadge with badge() + delta.
    static void updateBadgeBy(long delta);
};

// The Watch's side of the simulated Watch session.
#pragma once

#include <functional>
#include <optional>

#include "Platform/WatchConnectivity.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Whether the device supports Watch sessions (yes by default).
void setWatchSessionSupported(bool supported);
// The Watch app comes within reach or goes out of it (reachable by default).
void setWatchReachable(bool reachable);

// The Watch app sends a message expecting a reply. It is delivered to the
// session's delegate on the session's queue, when the session is activated,
// the Watch reachable and the delegate implements the message operation;
// false otherwise (nothing is delivered). `reply` runs on the session's queue
// each time the phone replies.
bool sendWatchMessage(const Dictionary& message, WatchReplyHandler reply);
// The Watch app transfers user information (same conditions but reachability).
bool transferWatchUserInfo(const Dictionary& userInfo);
// The session goes inactive, then deactivates (a Watch switch).
void deactivateWatchSession();
// Number of replies that went to a message already answered (tests want 0).
int extraWatchReplyCount();

}  // namespace platform::testing

// What tests and benchmarks do with the trigger engine beyond its interface:
// the plain evaluation, the one the engine's counting shortcuts must match.
#pragma once

#include "Managers/OLLog.h"

struct OLTriggerEngineTestView {
    // Hands `log` to the engine's queue as the engine takes a log, but counts
    // it the plain way: every untriggered campaign read whole from the store,
    // no log skipped. The cancels by unless-events follow, as for any log.
    // Returns at once.
    static void evaluatePlainly(const OLLog::Ptr& log);
};

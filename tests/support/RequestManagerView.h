// What tests and benchmarks read of the request manager's send loop. Each
// read runs on the queue that owns the state; call them from outside the log
// queue (the test's thread).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "Model/OLSession.h"

struct OLRequestManagerTestView {
    // Whether a send pass is under way.
    static bool sendPassRunning();
    // Runs `read` on the log queue with every session, oldest first.
    static void readSessions(const std::function<void(const std::vector<OLSession::Ptr>&)>& read);
    // Logs waiting in the queues of every session.
    static std::size_t queuedLogCount();
    // Waits until everything handed to the log queue so far is filed and the
    // request file on disk holds it.
    static void waitUntilStored();
};

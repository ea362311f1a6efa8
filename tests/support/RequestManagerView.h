// What tests and benchmarks read of the request manager: the send loop's
// state, the sessions and the logs it accepted. Each read runs on the queue
// that owns the state; call them from outside the log queue (the test's thread).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "Managers/OLLog.h"
#include "Model/OLSession.h"
#include "Platform/Value.h"

struct OLRequestManagerTestView {
    // Whether a send pass is under way.
    static bool sendPassRunning();
    // Runs `read` on the log queue with every session, oldest first.
    static void readSessions(const std::function<void(const std::vector<OLSession::Ptr>&)>& read);
    // The stored form of every session (the request file's content).
    static platform::Value sessionsSnapshot();
    // Logs waiting in the queues of every session.
    static std::size_t queuedLogCount();
    // Waits until everything handed to the log queue so far is filed and the
    // request file on disk holds it.
    static void waitUntilStored();

    // From now on, the logs the request manager accepts for the application
    // (context 0) are kept, the last 256. The test fixture starts it before
    // each test; starting again changes nothing.
    static void recordAcceptedLogs();
    // The kept logs, oldest first, once every log handed over before the call is filed.
    static std::vector<OLLog::Ptr> acceptedLogs();
};

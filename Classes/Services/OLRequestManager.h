// Log intake. This first form only hands logs to the log queue and keeps them
// in memory; filing into sessions and the request file belong to the session layer.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Dispatch.h"
#include "Managers/OLLog.h"

class OLRequestManager {
public:
    static std::shared_ptr<OLRequestManager> sharedRequestManager();

    // Hands the log to the serial log queue and returns at once.
    void saveLog(const OLLog::Ptr& log);

    // Logs received so far, in order.
    std::vector<OLLog::Ptr> receivedLogs();

    OLRequestManager();

private:
    std::shared_ptr<platform::dispatch::Queue> logQueue_;
    std::mutex mutex_;
    std::vector<OLLog::Ptr> received_;
};

#include "Services/OLRequestManager.h"

std::shared_ptr<OLRequestManager> OLRequestManager::sharedRequestManager() {
    static auto* instance = new std::shared_ptr<OLRequestManager>(std::make_shared<OLRequestManager>());
    return *instance;
}

OLRequestManager::OLRequestManager() : logQueue_(platform::dispatch::Queue::serial("OLRequestManager.log")) {}

void OLRequestManager::saveLog(const OLLog::Ptr& log) {
    if (!log) return;
    logQueue_->async([this, log] {
        std::lock_guard lock(mutex_);
        received_.push_back(log);
    });
}

std::vector<OLLog::Ptr> OLRequestManager::receivedLogs() {
    std::lock_guard lock(mutex_);
    return received_;
}

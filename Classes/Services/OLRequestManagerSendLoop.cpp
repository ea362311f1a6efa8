// The send loop of the request manager: passes over the sessions on the send
// queue "OLRequestQueue", inside a background task.
#include <map>

#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Mutex.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Services/OLAPIManager.h"
#include "Services/OLDeliveryRequests.h"
#include "Services/OLRequestManager.h"

using platform::Application;

// Tries per session and pass: while sendingAttempts is not above this.
const std::uint64_t OLMaxConsecutiveSessionSendAttempts = 2;
// Longest wait of the first pass for the session information (clock seconds).
const double OLSessionInfoWaitTimeout = 10;

namespace {

platform::Mutex g_factoriesMutex;
std::map<std::string, OLRequestManager::SenderFactory>& factories() OL_REQUIRES(g_factoriesMutex) {
    static auto* f = new std::map<std::string, OLRequestManager::SenderFactory>;
    return *f;
}

template <class T>
std::shared_ptr<OLRequestProtocol> make(const OLSession::Ptr& session) {
    return std::make_shared<T>(session);
}

// A type of the priority list whose sender is built elsewhere and not
// registered yet (the campaigns request) is left queued and skipped.
bool builtIn(const std::string& type) {
    return type == OLRequestTypeRequestSubdomain || type == OLRequestTypeSendToken ||
           type == OLRequestTypeRequestSessionId || type == OLRequestTypeSendLog;
}

bool hasSender(const std::string& type) {
    if (builtIn(type)) return true;
    platform::MutexLock lock(g_factoriesMutex);
    auto it = factories().find(type);
    return it != factories().end() && it->second;
}

}  // namespace

void OLRequestManager::setSenderFactory(const std::string& type, SenderFactory factory) {
    platform::MutexLock lock(g_factoriesMutex);
    factories()[type] = std::move(factory);
}

std::shared_ptr<OLRequestProtocol> OLRequestManager::createRequestFromType(const std::string& type,
                                                                          const OLSession::Ptr& session) {
    {
        platform::MutexLock lock(g_factoriesMutex);
        auto it = factories().find(type);
        if (it != factories().end() && it->second) return it->second(session);
    }
    if (type == OLRequestTypeRequestSubdomain) return make<OLSubdomainRequest>(session);
    if (type == OLRequestTypeSendToken) return make<OLTokenRequest>(session);
    if (type == OLRequestTypeRequestSessionId) return make<OLSessionIdRequest>(session);
    if (type == OLRequestTypeSendLog) return make<OLLogRequest>(session);
    return nullptr;
}

bool OLRequestManager::requestQueueIsEmptyForSession(const OLSession::Ptr& session) const {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    // Only the queues the loop sends count: an unknown type read from a stored
    // file can never be sent and must not keep the loop going.
    for (auto& type : requestQueuePriority_) {
        if (!hasSender(type)) continue;
        auto* q = session->queueForType(type);
        if (q && !q->empty()) return false;
    }
    return true;
}

bool OLRequestManager::allRequestQueuesAreEmpty() const {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    for (auto& s : sessions_)
        if (!requestQueueIsEmptyForSession(s)) return false;
    return true;
}

bool OLRequestManager::backgroundTimeRemainingGreaterThanMinimum() {
    auto gm = OLGeneralManager::sharedGeneralManager();
    return gm->backgroundTimeRemaining() > gm->minimumRemainingBackgroundActivity();
}

void OLRequestManager::endBackgroundTask(Application::BackgroundTaskId task) {
    // Whoever takes the identifier ends the task: the pass or the expiry, never both.
    auto expected = task;
    if (task != Application::kInvalidBackgroundTask &&
        bgTask_.compare_exchange_strong(expected, Application::kInvalidBackgroundTask))
        Application::shared().endBackgroundTask(task);
}

void OLRequestManager::scheduleSave() {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    saveDirty_ = true;
    if (saveScheduled_) {
        filedSinceScheduled_ = true;
        return;
    }
    saveScheduled_ = true;
    filedSinceScheduled_ = false;
    saveScheduledAt_ = platform::Clock::monotonic();
    logQueue_->async([this] { runScheduledSave(); });
}

void OLRequestManager::runScheduledSave() {
    // Logs filed since this block was queued may have more behind them: go
    // behind those too, so one write covers the whole burst. Not for long:
    // under a steady stream the write would wait for its end, and a kill
    // meanwhile would take every log of it.
    if (filedSinceScheduled_ && platform::Clock::monotonic() - saveScheduledAt_ < kMaxSaveDeferral) {
        filedSinceScheduled_ = false;
        logQueue_->async([this] { runScheduledSave(); });
        return;
    }
    saveScheduled_ = false;
    flushPendingSave();
}

void OLRequestManager::flushPendingSave() {
    if (!saveDirty_) return;
    saveDirty_ = false;
    requestWrite();
}

void OLRequestManager::startSendPass() {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    if (running_.load()) {
        OL_LOG_DEV("request queue already running - not running it again");
        return;
    }
    running_.store(true);
    OL_LOG_DEV("running request queue");
    auto self = sharedRequestManager();
    auto task = std::make_shared<std::atomic<Application::BackgroundTaskId>>(Application::kInvalidBackgroundTask);
    auto id = Application::shared().beginBackgroundTask([self, task] {
        OL_LOG_DEV("too late, have to shut down the sending in background");
        self->saveLog(OLLog::logWithType(3, OLLogNameHadToShutDownBackgroundSending));
        self->endBackgroundTask(task->load());
    });
    task->store(id);
    bgTask_.store(id);
    queue()->async([self] { self->sendPass(); });
}

void OLRequestManager::sendPass() {
    OL_ASSERT_ON_QUEUE(*queue());
    auto gm = OLGeneralManager::sharedGeneralManager();
    auto api = OLAPIManager::sharedAPIManager();
    if (firstRun_.load()) {
        if (auto semaphore = gm->sessionInfoSemaphore()) {
            // Bounded: the information may never be built (only a token queued while opted out).
            semaphore->wait(OLSessionInfoWaitTimeout);
            gm->setSessionInfoSemaphore(nullptr);
        }
        firstRun_.store(false);
    }
    for (;;) {
        OL_LOG_DEV("In loop to send request queue...");
        std::vector<OLSession::Ptr> list;
        logQueue_->sync([&] { list = sessions_; });
        bool sweepFailed = false;
        std::vector<OLSession::Ptr> finished;
        for (auto it = list.rbegin(); it != list.rend(); ++it) sessionStep(*it, sweepFailed, finished);
        if (!finished.empty()) {
            logQueue_->sync([&] {
                std::string names;
                for (auto& s : finished) {
                    names += s->description() + " ";
                    std::erase(sessions_, s);
                }
                OL_LOG_DEV("removing sessions %@", names);
                requestWrite();
            });
        }
        bool reachable = api->checkNetworkConnection();
        bool timeLeft = backgroundTimeRemainingGreaterThanMinimum();
        bool done = false;
        // Decided on the log queue together with the end of the pass, so that a
        // log filed meanwhile either keeps this pass going or starts the next.
        logQueue_->sync([&] {
            done = sweepFailed || allRequestQueuesAreEmpty() || !reachable || !timeLeft;
            if (!done) return;
            auto task = bgTask_.load();
            running_.store(false);
            endBackgroundTask(task);
        });
        if (done) return;
    }
}

void OLRequestManager::sessionStep(const OLSession::Ptr& session, bool& sweepFailed,
                                   std::vector<OLSession::Ptr>& finished) {
    bool hasRequests = false;
    logQueue_->sync([&] { hasRequests = !requestQueueIsEmptyForSession(session); });
    if (hasRequests) {
        bool sent = false;
        for (;;) {
            std::uint64_t attempts = 0;
            logQueue_->sync([&] { attempts = session->sendingAttempts(); });
            if (attempts > OLMaxConsecutiveSessionSendAttempts || !backgroundTimeRemainingGreaterThanMinimum()) break;
            sent = sendSession(session);
            logQueue_->sync([&] { session->setSendingAttempts(session->sendingAttempts() + 1); });
            if (sent) break;
        }
        logQueue_->sync([&] {
            session->setSendingAttempts(0);
            // A write during the tries kept their count: at rest the file has none.
            if (lastSnapshotDuringTries_) requestWrite();
        });
        if (!sent) {
            sweepFailed = true;
            OL_LOG_DEV("failed 3 sending attempts for session %@", session);
            return;
        }
    }
    logQueue_->sync([&] {
        if (session->sessionEnded() && requestQueueIsEmptyForSession(session)) finished.push_back(session);
    });
}

bool OLRequestManager::sendSession(const OLSession::Ptr& session) {
    OL_ASSERT_ON_QUEUE(*queue());
    if (OLDevDebugMode) OL_LOG_DEV("about to send session %@", session);
    if (!managerIsConfigured()) {
        OL_LOG_DEV("request manager not configured, cannot send anything");
        return false;
    }
    if (!OLAPIManager::sharedAPIManager()->checkNetworkConnection()) return false;
    bool empty = true;
    logQueue_->sync([&] {
        empty = requestQueueIsEmptyForSession(session);
        if (!empty) flushPendingSave();
    });
    if (empty) return false;
    // This try may overlap the write recording the last one, not the one
    // before: a crash resends at most the two batches answered since.
    waitUntilWritten(previousTryWrite_);
    OL_LOG_DEV("will go through requestqueuepriority");
    for (auto& type : requestQueuePriority_) {
        if (!backgroundTimeRemainingGreaterThanMinimum()) break;
        if (!hasSender(type)) continue;
        bool pending = false;
        logQueue_->sync([&] {
            auto* q = session->queueForType(type);
            pending = q && !q->empty();
        });
        if (!pending) continue;
        auto sender = createRequestFromType(type, session);
        if (!sender) {
            OL_LOG_DEV("Error - unrecognized request type");
            return false;
        }
        if (!sender->sendRequest()) return false;
    }
    // Recorded in the file while the next try goes on.
    logQueue_->sync([&] {
        saveDirty_ = false;
        previousTryWrite_ = lastTryWrite_;
        lastTryWrite_ = requestWrite();
    });
    return true;
}

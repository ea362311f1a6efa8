/*
 * Reads the shared request manager's private state, mostly through synchronous blocks on its log
 * queue, and keeps accepted logs through an observer of its own. A synchronous block runs behind
 * the work queued before it, so a reading includes what was handed over earlier; called on the log
 * queue itself, it would wait for itself. The send flag is loaded directly, without the queue.
 */
#include "support/RequestManagerView.h"

#include <deque>
#include <mutex>

#include "Services/OLRequestManager.h"
#include "Utils/OLJSONLib.h"

namespace {

std::shared_ptr<OLRequestManager> manager() { return OLRequestManager::sharedRequestManager(); }

// Subscribed to the request manager like any observer: it keeps what the
// engine is told of, for the application's sessions.
struct AcceptedLogRecorder : OLRequestManagerObserver {
    static constexpr std::size_t kKept = 256;
    void logAccepted(const OLLog::Ptr& log, std::int64_t context) override {
        if (context != 0) return;
        std::lock_guard lock(mutex);
        logs.push_back(log);
        // The 257th log pushes out the first, so the newest 256 stay, oldest first.
        if (logs.size() > kKept) logs.pop_front();
    }
    std::mutex mutex;
    std::deque<OLLog::Ptr> logs;
};

// The pointer is never deleted, so no static destructor takes the recorder away from work still
// running at exit.
std::shared_ptr<AcceptedLogRecorder>& recorder() {
    static auto* r = new std::shared_ptr<AcceptedLogRecorder>;
    return *r;
}

std::mutex& recorderMutex() {
    static auto* m = new std::mutex;
    return *m;
}

}  // namespace

bool OLRequestManagerTestView::sendPassRunning() { return manager()->running_.load(); }

void OLRequestManagerTestView::readSessions(const std::function<void(const std::vector<OLSession::Ptr>&)>& read) {
    auto rm = manager();
    rm->logQueue_->sync([&] { read(rm->sessions_); });
}

platform::Value OLRequestManagerTestView::sessionsSnapshot() {
    auto rm = manager();
    platform::Value out = platform::Value(platform::Array{});
    rm->logQueue_->sync([&] {
        rm->configure();
        platform::Array list;
        for (const auto& s : rm->sessions_) list.push_back(platform::Value(s));
        out = OLJSONLib::JSONCompatibleEquivalentObject(platform::Value(std::move(list)));
    });
    return out;
}

std::size_t OLRequestManagerTestView::queuedLogCount() {
    std::size_t n = 0;
    readSessions([&](const std::vector<OLSession::Ptr>& sessions) {
        for (const auto& s : sessions)
            if (auto* q = s->queueForType(OLRequestTypeSendLog)) n += q->size();
    });
    return n;
}

void OLRequestManagerTestView::waitUntilStored() {
    auto rm = manager();
    // Each pass looks again from the back of the queue until no save is scheduled or dirty. The
    // write number comes from that same block, and the wait for it happens outside the queue,
    // which stays free meanwhile.
    for (;;) {
        bool pending = false;
        std::uint64_t asked = 0;
        // A write queued behind the filed logs may move behind later ones.
        rm->logQueue_->sync([&] {
            pending = rm->saveScheduled_ || rm->saveDirty_;
            asked = rm->writesAsked_;
        });
        if (!pending) {
            rm->waitUntilWritten(asked);
            return;
        }
    }
}

void OLRequestManagerTestView::recordAcceptedLogs() {
    std::lock_guard lock(recorderMutex());
    // One recorder serves the whole process, so logs kept earlier stay in it until newer ones push
    // them out.
    if (recorder()) return;
    recorder() = std::make_shared<AcceptedLogRecorder>();
    OLRequestManager::addObserver(recorder());
}

std::vector<OLLog::Ptr> OLRequestManagerTestView::acceptedLogs() {
    recordAcceptedLogs();
    // Logs handed over before this call are filed by blocks queued before this one.
    manager()->logQueue_->sync([] {});
    auto r = recorder();
    std::lock_guard lock(r->mutex);
    return {r->logs.begin(), r->logs.end()};
}

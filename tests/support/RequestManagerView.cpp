/*
 * Reads the request manager's send-loop state for tests. Session reads run as a blocking call on
 * the log queue, so they see what earlier queued work left, while the running flag is loaded
 * directly.
 */
#include "support/RequestManagerView.h"

#include "Services/OLRequestManager.h"

namespace {
std::shared_ptr<OLRequestManager> manager() { return OLRequestManager::sharedRequestManager(); }
}  // namespace

bool OLRequestManagerTestView::sendPassRunning() { return manager()->running_.load(); }

void OLRequestManagerTestView::readSessions(const std::function<void(const std::vector<OLSession::Ptr>&)>& read) {
    auto rm = manager();
    rm->logQueue_->sync([&] { read(rm->sessions_); });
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
    // Flags and write number are taken in one queue block, so they describe the same moment. The
    // wait follows outside it, leaving the log queue free.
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

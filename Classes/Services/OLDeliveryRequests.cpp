#include "Services/OLDeliveryRequests.h"

#include <algorithm>

#include "Platform/Bundle.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Services/OLAPIManager.h"
#include "Services/OLRequestManager.h"

using platform::Value;

// Refusals after which a log too big for any batch is dropped.
const std::uint32_t OLMaxRefusalsOfOversizedLog = 3;

namespace {
// Queued logs read at a time when a batch is made: more than a batch can hold.
constexpr std::size_t kLogChunk = 1024;
}  // namespace

namespace {

std::shared_ptr<OLRequestManager> manager() { return OLRequestManager::sharedRequestManager(); }
std::shared_ptr<OLGeneralManager> general() { return OLGeneralManager::sharedGeneralManager(); }
std::shared_ptr<OLAPIManager> api() { return OLAPIManager::sharedAPIManager(); }

bool canSend() { return api()->checkNetworkConnection() && manager()->managerIsConfigured(); }

// Runs `f` on the log queue, the owner of every session.
template <class F>
void onLogQueue(F&& f) {
    manager()->logQueue()->sync(std::forward<F>(f));
}

// The newest request of a session's queue of `type`, read on the log queue.
OLRequest::Ptr newestOf(const OLSession::Ptr& session, const char* type) {
    OLRequest::Ptr last;
    onLogQueue([&] {
        auto* q = session->queueForType(type);
        if (q && !q->empty()) last = q->back();
    });
    return last;
}

void emptyQueue(const OLSession::Ptr& session, const char* type) {
    onLogQueue([&] {
        if (auto* q = session->queueForType(type)) q->clear();
    });
}

}  // namespace

// --- Subdomain ----------------------------------------------------------------

void OLSubdomainRequest::notifyValidatorAuthDone() {
    if (auto s = general()->validatorApiKeySemaphore()) s->signal();
}

bool OLSubdomainRequest::sendRequest() {
    auto s = session();
    if (!s) return false;
    auto known = general()->subdomain();
    if (known && !known->empty()) {
        emptyQueue(s, OLRequestTypeRequestSubdomain);
        return true;
    }
    if (!canSend()) {
        notifyValidatorAuthDone();
        return false;
    }
    auto last = newestOf(s, OLRequestTypeRequestSubdomain);
    const std::string* key = last ? last->data()[kOLAPIKeyOLId].string() : nullptr;
    if (!key) {
        notifyValidatorAuthDone();
        return false;
    }
    auto response = api()->getSubdomainWithOLId(*key);
    // Only a DNS label may become part of a host name.
    const std::string* domain = response->success ? response->result["service_domain"].string() : nullptr;
    if (domain && OLIsDNSLabel(*domain)) {
        general()->setSubdomain(*domain);
        general()->clearAPIKeySeemsWrong();
        emptyQueue(s, OLRequestTypeRequestSubdomain);
        OL_LOG_DEBUG("API Key successfully checked");
        notifyValidatorAuthDone();
        return true;
    }
    if (!general()->APIKeySeemsWrong()) {
        OL_LOG_DEBUG("ERROR - No connection or wrong API Key");
        // Which of the two, and why: the transport's own reason or the backend's answer.
        OL_LOG_DEBUG("Could not check the API key with %@: %@", api()->APIURL(),
                     response->errorMessage.value_or("no answer"));
        // Only the backend's own refusal says the key is wrong, not a failed exchange.
        if (response->refusedByBackend) general()->setAPIKeySeemsWrong();
    }
    notifyValidatorAuthDone();
    return false;
}

// --- Push token ---------------------------------------------------------------

bool OLTokenRequest::sendRequest() {
    auto s = session();
    if (!s || !canSend()) return false;
    auto key = general()->OLId();
    if (!key) return false;
    auto last = newestOf(s, OLRequestTypeSendToken);
    if (!last) return true;
    const Value& data = last->data();
    const std::string* token = data[OLRequestDataKeyToken].string();
    if (!token) {
        // Nothing can ever send it: drop it so the queue moves on.
        OL_LOG_DEV("dropping a token request without a token: %@", last);
        onLogQueue([&] {
            if (auto* q = s->queueForType(OLRequestTypeSendToken)) q->erase(last);
        });
        return true;
    }
    auto response = api()->registerForRemoteNotificationsWithOLId(
        *key, *token, platform::Bundle::main().bundleIdentifier(), data[OLRequestDataKeyDeviceId].stringOr(),
        data[OLRequestDataKeyAcceptBadge].boolOr(false), data[OLRequestDataKeyAcceptSound].boolOr(false),
        data[OLRequestDataKeyAcceptAlert].boolOr(false));
    if (response->success) {
        // The sent token and the older ones; a token queued meanwhile stays.
        onLogQueue([&] {
            if (auto* q = s->queueForType(OLRequestTypeSendToken)) q->eraseThrough(last);
        });
        OL_LOG_DEBUG("Successfully registered with Ostrelsoft for notifications");
    } else {
        OL_LOG_DEBUG("ERROR - no connection or could not register with Ostrelsoft for notifications");
    }
    return response->success;
}

// --- Session identifier ---------------------------------------------------------

bool OLSessionIdRequest::sendRequest() {
    auto s = session();
    if (!s || !canSend()) return false;
    auto key = general()->OLId();
    if (!key) return false;
    auto last = newestOf(s, OLRequestTypeRequestSessionId);
    if (!last) return true;
    auto response = api()->getSessionIdWithOLId(*key, last->data());
    // Success only with an identifier to send the logs under.
    const std::string* id = response->success ? response->result[kOLAPIKeySessionId].string() : nullptr;
    if (!id || id->empty()) return false;
    onLogQueue([&] {
        s->setSessionId(*id);
        if (auto* q = s->queueForType(OLRequestTypeRequestSessionId)) q->clear();
    });
    return true;
}

// --- Logs ---------------------------------------------------------------------

bool OLLogRequest::sendRequest() {
    auto s = session();
    if (!s || !canSend()) return false;
    auto key = general()->OLId();
    if (!key) return false;

    std::optional<std::string> sessionId;
    std::vector<std::uint64_t> batch, unusable;  // queued entries, by identity
    std::vector<std::string> texts;              // their wire texts, which the body joins as they are
    std::size_t total = 0;
    // The write that holds every log of the batch (0: one of them is in none yet).
    std::uint64_t stored = 0;
    bool unwritten = false;
    // The queue's head is read on the log queue, the logs are measured off it.
    // A chunk is larger than any batch (no log's wire form is under 100
    // bytes); a further one is read only if a whole chunk fitted.
    struct Candidate {
        OLQueuedRequests::Entry entry;  // a copy: it keeps its text alive
        OLLog::Ptr log;                 // the log of a request kept whole
    };
    std::optional<Candidate> first;  // the batch's first log, named in a console line
    std::size_t from = 0;
    for (bool full = false; !full;) {
        std::vector<Candidate> chunk;
        bool more = false;
        onLogQueue([&] {
            sessionId = s->sessionId();
            if (!sessionId) return;
            auto* q = s->queueForType(OLRequestTypeSendLog);
            if (!q) return;
            std::size_t end = std::min(q->size(), from + kLogChunk);
            chunk.reserve(end > from ? end - from : 0);
            for (std::size_t i = from; i < end; ++i) {
                const auto& entry = q->entries()[i];
                OLLog::Ptr log;
                if (entry.whole)
                    if (auto r = q->whole(entry)) log = r->data()[OLRequestDataKeyLog].recordAs<OLLog>();
                chunk.push_back({entry, std::move(log)});
            }
            more = end < q->size();
        });
        if (!sessionId) break;
        for (auto& c : chunk) {
            std::optional<std::string> text;
            if (!c.entry.whole)
                text = OLQueuedRequests::wireText(c.entry);
            else if (c.log)
                text = OLAPIManager::wireText(*c.log);
            if (!text) {
                unusable.push_back(c.entry.id);
                continue;
            }
            std::size_t size = text->size();
            bool fits = size + total < OLMaxRequestSizeInBytes;
            // A log too big for any batch goes alone rather than holding the queue.
            if (fits || batch.empty()) {
                if (batch.empty()) first = c;
                batch.push_back(c.entry.id);
                texts.push_back(std::move(*text));
                total += size;
                unwritten = unwritten || c.entry.write == 0;
                stored = std::max(stored, c.entry.write);
            }
            if (!fits) {
                full = true;
                break;
            }
        }
        if (!more) break;
        from += chunk.size();
    }
    if (!sessionId) {
        OL_LOG_DEV("not sending session logs, no session id");
        return false;
    }
    auto removeFromQueue = [&](const std::vector<std::uint64_t>& gone) {
        if (gone.empty()) return;
        onLogQueue([&] {
            if (auto* q = s->queueForType(OLRequestTypeSendLog)) q->eraseIds(gone);
        });
    };
    if (!unusable.empty()) {
        OL_LOG_DEV("dropping %lu queued log requests without a log", static_cast<unsigned long>(unusable.size()));
        removeFromQueue(unusable);
    }
    if (batch.empty()) return true;

    // Only what is on disk is sent: a log sent before it was stored would be
    // lost by a crash before the answer.
    if (unwritten) onLogQueue([&] { stored = std::max(stored, manager()->requestWrite()); });
    manager()->waitUntilWritten(stored);
    OL_LOG_DEV("sending %lu logs, for a batch size of %lu bytes", static_cast<unsigned long>(texts.size()),
               static_cast<unsigned long>(total));
    auto response = api()->sendLogTexts(texts, *sessionId, *key);
    if (response->success) {
        removeFromQueue(batch);
        return true;
    }
    // A log too big for any batch that the backend keeps refusing would hold
    // every log behind it for ever: after a few refusals it goes. No answer
    // says nothing about the log and counts for nothing.
    if (total >= OLMaxRequestSizeInBytes && response->answered) {
        std::uint32_t refusals = 0;
        onLogQueue([&] {
            auto* q = s->queueForType(OLRequestTypeSendLog);
            auto* entry = q ? q->find(batch.front()) : nullptr;
            if (!entry) return;
            if (entry->refusals < 0xFF) ++entry->refusals;
            refusals = entry->refusals;
        });
        if (refusals >= OLMaxRefusalsOfOversizedLog) {
            auto name = first->log ? first->log->name() : OLQueuedRequests::name(first->entry);
            OL_LOG("dropping the log \"%@\" of %lu bytes: the backend refused it %lu times", name.value_or(""),
                   static_cast<unsigned long>(total), static_cast<unsigned long>(refusals));
            removeFromQueue(batch);
            return true;
        }
    }
    return false;
}

#include "Services/OLRequestFileText.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "Platform/Device.h"
#include "Utils/OLJSONLib.h"

using platform::Value;

namespace {

std::optional<std::string> compact(const Value& v, std::string* error) {
    return OLJSONLib::JSONStringWithOptions(v, OLJSONWritingCompact, error);
}

// Views of literals live as long as the process, so a snapshot may point at them without holding
// anything.
const std::string_view kOpenList = "[";
const std::string_view kCloseList = "]";
const std::string_view kComma = ",";
const std::string_view kOpenQueues = "{";
const std::string_view kCloseQueues = "}";

}  // namespace

// Comparing these fields decides whether a kept session text is reused. A session entry that is
// written to the file but absent here could change without the file showing it.
OLRequestFileText::SessionFields OLRequestFileText::SessionFields::of(const OLSession& s) {
    SessionFields f;
    f.sessionId = s.sessionId();
    f.firstLogDate = s.firstLogDate();
    f.lastLogDate = s.lastLogDate();
    f.lastUserActivity = s.lastUserActivity();
    f.sessionEnded = s.sessionEnded();
    f.pendingDeviceId = s.pendingDeviceId();
    f.hasQueues = s.requests().has_value();
    f.sendingAttempts = s.sendingAttempts();
    f.timeSpentBackground = s.timeSpentBackground();
    f.upTime = s.upTime();
    f.context = s.context();
    return f;
}

bool OLRequestFileText::writeSessionText(OLSession& session, SessionText& text, std::string* error) {
    // The session without its queues: they are pieces of their own.
    auto queues = std::move(session.requests());
    // A moved-from optional still counts as having a value, so it is cleared explicitly to leave
    // the queues out of the text.
    session.requests() = std::nullopt;
    Value object = session.JSONCompatibleEquivalentObject();
    // Put back before any return, so a failed write cannot lose the session's queues.
    session.requests() = std::move(queues);
    if (!session.requests()) {
        auto written = compact(object, error);
        if (!written) return false;
        text.head = std::make_shared<const std::string>(std::move(*written));
        text.tail = std::make_shared<const std::string>();
        return true;
    }
    // The placeholder marks where the queues' object belongs; the text before it becomes the head
    // and the text after it the tail.
    object[OLSessionDictKeyRequests] = OLJSONLib::JSONPlaceholder();
    auto parts = OLJSONLib::JSONStringAroundPlaceholder(object, error);
    if (!parts) return false;
    text.head = std::make_shared<const std::string>(std::move(parts->first));
    text.tail = std::make_shared<const std::string>(std::move(parts->second));
    return true;
}

// Snapshots view the returned text directly. That works because map nodes do not move and no key
// is ever erased while this object lives.
const std::string* OLRequestFileText::queueKey(const std::string& type, std::string* error) {
    auto it = queueKeys_.find(type);
    if (it != queueKeys_.end()) return &it->second;
    auto key = compact(Value(type), error);
    if (!key) return nullptr;
    return &queueKeys_.emplace(type, *key + ":[").first->second;
}

std::shared_ptr<OLRequestFileText::Snapshot> OLRequestFileText::snapshot(const std::vector<OLSession::Ptr>& sessions,
                                                                         std::uint64_t write, std::string* error) {
    auto out = std::make_shared<Snapshot>();
    out->write = write;
    auto& pieces = out->pieces;
    auto add = [&](std::string_view piece) {
        if (piece.empty()) return;
        out->bytes += piece.size();
        if (!pieces.empty() && pieces.back().data() + pieces.back().size() == piece.data())
            pieces.back() = std::string_view(pieces.back().data(), pieces.back().size() + piece.size());
        else
            pieces.push_back(piece);
    };
    auto hold = [&](const std::shared_ptr<const void>& p) {
        if (out->held.empty() || out->held.back() != p) out->held.push_back(p);
    };
    const void* lastBlock = nullptr;
    auto holdBlock = [&](const OLTextRef& block) {
        if (!block.get() || block.get() == lastBlock) return;
        lastBlock = block.get();
        out->held.push_back(block.share());
    };
    std::string zone = OLTextStore::deviceZone();
    if (zone != zone_) {
        zone_ = zone;
        sessions_.clear();
    }
    // Queued logs show their dates in the zone they were written in.
    bool rewriteLogs = !texts_.allShownIn(zone);
    // Texts of sessions no longer listed go; a session freed and another made
    // at its address is told apart by its weak reference.
    std::unordered_set<const OLSession*> listed;
    for (const auto& s : sessions)
        if (s) listed.insert(s.get());
    std::erase_if(sessions_, [&](const auto& e) { return !listed.count(e.first) || e.second.session.expired(); });

    add(kOpenList);
    bool firstSession = true;
    for (const auto& session : sessions) {
        if (!session) continue;
        auto& text = sessions_[session.get()];
        auto fields = SessionFields::of(*session);
        out->duringTries = out->duringTries || fields.sendingAttempts != 0;
        if (!firstSession) add(kComma);
        firstSession = false;
        if (text.session.lock() != session || !(text.fields == fields) || !text.head) {
            text.session = session;
            text.fields = fields;
            if (!writeSessionText(*session, text, error)) {
                // Written whole, as the writer gives it.
                text.head.reset();
                auto whole = compact(Value(session), error);
                if (!whole) return nullptr;
                add(out->owned.emplace_back(std::move(*whole)));
                continue;
            }
        }
        hold(text.head);
        hold(text.tail);
        add(*text.head);
        if (!session->requests()) continue;
        add(kOpenQueues);
        bool firstType = true;
        for (auto& [type, queue] : *session->requests()) {
            const std::string* key = queueKey(type, error);
            if (!key) return nullptr;
            if (!firstType) add(kComma);
            firstType = false;
            add(*key);
            bool firstRequest = true;
            for (auto& e : queue.entries()) {
                std::string_view piece;
                OLRequest::Ptr r = e.whole ? queue.whole(e) : nullptr;
                if (!e.whole) {
                    // A queued log never changes once filed: its text was written then.
                    if (rewriteLogs && !OLQueuedRequests::rewriteText(e, texts_, zone)) {
                        if (error) *error = "a queued log's date has no text";
                        return nullptr;
                    }
                } else if (!r) {
                    continue;
                } else if (r->type() == OLRequestTypeSendLog) {
                    // A log kept whole: its text is written once too.
                    if (e.size == 0 || rewriteLogs) {
                        auto written = compact(Value(r), error);
                        if (!written) return nullptr;
                        OLQueuedRequests::keepText(e, *written, texts_);
                    }
                } else {
                    // Other requests are few: written afresh.
                    auto written = compact(Value(r), error);
                    if (!written) return nullptr;
                    piece = out->owned.emplace_back("," + *written);
                }
                if (piece.empty()) {
                    if (e.write == 0) e.write = write;
                    holdBlock(e.block);
                    piece = e.fileText();
                }
                add(piece.substr(firstRequest ? 1 : 0));
                firstRequest = false;
            }
            add(kCloseList);
        }
        add(kCloseQueues);
        add(*text.tail);
    }
    add(kCloseList);
    texts_.setAllShownIn(zone);
    return out;
}

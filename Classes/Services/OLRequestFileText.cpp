#include "Services/OLRequestFileText.h"

#include <unordered_set>

#include "Utils/OLJSONLib.h"

using platform::Value;

namespace {

// Stands for a session's "requests" while the session itself is written.
const char* const kRequestsPlaceholder = "\x01OLRequestsPlaceholder\x01";

std::optional<std::string> compact(const Value& v, std::string* error) {
    return OLJSONLib::JSONStringWithOptions(v, OLJSONWritingCompact, error);
}

const std::string_view kOpenList = "[";
const std::string_view kCloseList = "]";
const std::string_view kComma = ",";
const std::string_view kOpenQueues = "{";
const std::string_view kCloseQueues = "}";

}  // namespace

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
    static const std::string placeholder = compact(Value(kRequestsPlaceholder), nullptr).value_or("");
    static const std::string keyed = compact(Value(OLSessionDictKeyRequests), nullptr).value_or("") + ":" + placeholder;
    if (placeholder.empty()) return false;
    // The session without its queues: they are pieces of their own.
    auto queues = std::move(session.requests());
    session.requests() = std::nullopt;
    Value object = session.JSONCompatibleEquivalentObject();
    session.requests() = std::move(queues);
    bool hasQueues = session.requests().has_value();
    if (hasQueues) object[OLSessionDictKeyRequests] = Value(kRequestsPlaceholder);
    auto written = compact(object, error);
    if (!written) return false;
    if (!hasQueues) {
        text.head = std::make_shared<const std::string>(std::move(*written));
        text.tail = std::make_shared<const std::string>();
        return true;
    }
    auto at = written->find(keyed);
    if (at == std::string::npos) return false;
    std::size_t headEnd = at + keyed.size() - placeholder.size();
    text.head = std::make_shared<const std::string>(written->substr(0, headEnd));
    text.tail = std::make_shared<const std::string>(written->substr(at + keyed.size()));
    return true;
}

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
        pieces.push_back(piece);
        out->bytes += piece.size();
    };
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
        if (text.session.lock() != session || !(text.fields == fields) || !text.head) {
            if (!writeSessionText(*session, text, error)) return nullptr;
            text.session = session;
            text.fields = fields;
        }
        if (!firstSession) add(kComma);
        firstSession = false;
        out->heldTexts.push_back(text.head);
        out->heldTexts.push_back(text.tail);
        add(*text.head);
        if (!session->requests()) continue;
        add(kOpenQueues);
        bool firstType = true;
        for (const auto& [type, queue] : *session->requests()) {
            const std::string* key = queueKey(type, error);
            if (!key) return nullptr;
            if (!firstType) add(kComma);
            firstType = false;
            add(*key);
            bool firstRequest = true;
            for (const auto& r : queue) {
                if (!r) continue;
                const std::string* piece = nullptr;
                if (r->type() == OLRequestTypeSendLog) {
                    // A queued log never changes once filed: its text is written once.
                    if (r->fileText().empty()) {
                        auto written = compact(Value(r), error);
                        if (!written) return nullptr;
                        r->setFileText("," + *written, write);
                    }
                    out->held.push_back(r);
                    piece = &r->fileText();
                } else {
                    // Other requests are few: written afresh.
                    auto written = compact(Value(r), error);
                    if (!written) return nullptr;
                    piece = &out->owned.emplace_back("," + *written);
                }
                add(std::string_view(*piece).substr(firstRequest ? 1 : 0));
                firstRequest = false;
            }
            add(kCloseList);
        }
        add(kCloseQueues);
        add(*text.tail);
    }
    add(kCloseList);
    return out;
}

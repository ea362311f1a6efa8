// The request file's text, assembled from cached pieces. The result is the
// text the JSON writer gives for the whole session list (compact JSON has no
// context, so pieces written alone join into the same text).
#include "Services/OLRequestManager.h"
#include "Utils/OLJSONLib.h"

using platform::Value;

namespace {
// Stands for a session's "requests" while the session itself is written.
const char* const kRequestsPlaceholder = "\x01OLRequestsPlaceholder\x01";
}  // namespace

std::optional<std::string> OLRequestManager::requestFileText(std::string* error) {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    static const std::string placeholderText =
        OLJSONLib::JSONStringWithOptions(Value(kRequestsPlaceholder), OLJSONWritingCompact).value_or("");
    if (placeholderText.empty()) return std::nullopt;
    std::unordered_map<const OLRequest*, std::pair<OLRequest::Ptr, std::string>> cache;
    std::string out = "[";
    bool firstSession = true;
    for (const auto& session : sessions_) {
        if (!session) continue;
        // The session without its queues, then its queues piece by piece.
        auto queues = std::move(session->requests());
        session->requests() = std::nullopt;
        Value object = session->JSONCompatibleEquivalentObject();
        session->requests() = std::move(queues);
        bool hasQueues = session->requests().has_value();
        if (hasQueues) object[OLSessionDictKeyRequests] = Value(kRequestsPlaceholder);
        auto text = OLJSONLib::JSONStringWithOptions(object, OLJSONWritingCompact, error);
        if (!text) return std::nullopt;
        if (hasQueues) {
            std::string requests = "{";
            bool firstType = true;
            for (const auto& [type, queue] : *session->requests()) {
                auto key = OLJSONLib::JSONStringWithOptions(Value(type), OLJSONWritingCompact, error);
                if (!key) return std::nullopt;
                requests += (firstType ? "" : ",") + *key + ":[";
                firstType = false;
                bool firstRequest = true;
                for (const auto& r : queue) {
                    if (!r) continue;
                    const std::string* piece = nullptr;
                    auto hit = fileTextCache_.find(r.get());
                    if (hit != fileTextCache_.end() && hit->second.first == r) {
                        piece = &cache.emplace(r.get(), std::move(hit->second)).first->second.second;
                    } else {
                        auto written = OLJSONLib::JSONStringWithOptions(Value(r), OLJSONWritingCompact, error);
                        if (!written) return std::nullopt;
                        // A queued log never changes once filed; other requests are written afresh.
                        if (r->type() == OLRequestTypeSendLog)
                            piece = &cache.emplace(r.get(), std::make_pair(r, std::move(*written))).first->second.second;
                        else
                            requests += (firstRequest ? "" : ",") + *written;
                    }
                    if (piece) requests += (firstRequest ? "" : ",") + *piece;
                    firstRequest = false;
                }
                requests += "]";
            }
            requests += "}";
            static const std::string keyed =
                OLJSONLib::JSONStringWithOptions(Value(OLSessionDictKeyRequests), OLJSONWritingCompact).value_or("") +
                ":" + placeholderText;
            auto at = text->find(keyed);
            if (at == std::string::npos) return std::nullopt;
            text->replace(at + keyed.size() - placeholderText.size(), placeholderText.size(), requests);
        }
        out += (firstSession ? "" : ",") + *text;
        firstSession = false;
    }
    out += "]";
    fileTextCache_ = std::move(cache);
    return out;
}

/*
 * Turns a session into a JSON-compatible value for storage and back, and finds or creates its
 * per-type request queues. Writing leaves out optional fields that are unset, while reading fills
 * most gaps with defaults, so a revived session can hold values the stored one lacked. The queue
 * map itself is optional: no map and a map of empty queues are different states, and both survive
 * a round trip. The queue methods test for the map before they use it.
 */
#include "Model/OLSession.h"

#include <cstdio>

#include "Platform/Clock.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLLog.h"
#include "Utils/OLDateFormatterCache.h"

using platform::Value;

// These texts are the storage format: after a change to one, sessions already stored would be read
// as if that field were missing.
const char* const OLSessionDictKeyFirstLogDate = "firstLogDate";
const char* const OLSessionDictKeyLastLogDate = "lastLogDate";
const char* const OLSessionDictKeyRequests = "requests";
const char* const OLSessionDictKeySessionId = "sessionId";
const char* const OLSessionDictKeySessionEnded = "sessionEnded";
const char* const OLSessionDictKeySendingAttempts = "sendingAttempts";
const char* const OLSessionDictKeyTimeSpentBackground = "timeSpentBackground";
const char* const OLSessionDictKeyContext = "context";
const char* const OLSessionDictKeyPendingDeviceId = "pendingDeviceId";
const char* const OLSessionDictKeyLastUserActivityDate = "lastUserActivityDate";

namespace {
const char* const kUpTimeKey = "upTime";

// Uses the same formatter as storedDate, so that text written here can be parsed when the session
// is read back.
std::string dateText(const platform::Date& d) { return OLDateFormatterCache::dateFormatter().stringFromDate(d); }

// A stored date; missing or unparsable gives the reference date.
platform::Date storedDate(const Value& v) {
    if (auto s = v.string())
        if (auto d = OLDateFormatterCache::dateFormatter().dateFromString(*s)) return *d;
    return platform::Date::referenceDate();
}
}  // namespace

OLSession::OLSession() = default;

OLSession::Ptr OLSession::initWithRequestTypes(const std::vector<std::string>& types) {
    auto s = std::make_shared<OLSession>();
    s->requests_.emplace();
    // Indexing alone creates the empty queue; a type listed twice still gets one.
    for (const auto& t : types) (*s->requests_)[t];
    return s;
}

// An empty queue is written as an empty array, so its type is still there after reading.
Value OLSession::JSONCompatibleEquivalentObject() const {
    platform::Dictionary d;
    if (firstLogDate_) d[OLSessionDictKeyFirstLogDate] = dateText(*firstLogDate_);
    if (lastLogDate_) d[OLSessionDictKeyLastLogDate] = dateText(*lastLogDate_);
    if (requests_) {
        platform::Dictionary queues;
        for (const auto& [type, queue] : *requests_) {
            platform::Array a;
            a.reserve(queue.size());
            // An entry that yields no request is skipped, so the array can be shorter than the
            // queue.
            for (const auto& e : queue.entries())
                if (auto r = queue.request(e)) a.push_back(r->JSONCompatibleEquivalentObject());
            queues[type] = std::move(a);
        }
        d[OLSessionDictKeyRequests] = std::move(queues);
    }
    if (sessionId_) d[OLSessionDictKeySessionId] = *sessionId_;
    d[OLSessionDictKeySessionEnded] = sessionEnded_;
    d[OLSessionDictKeySendingAttempts] = static_cast<std::int64_t>(sendingAttempts_);
    d[OLSessionDictKeyTimeSpentBackground] = timeSpentBackground_;
    d[OLSessionDictKeyContext] = context_;
    d[OLSessionDictKeyPendingDeviceId] = pendingDeviceId_;
    if (lastUserActivity_) d[OLSessionDictKeyLastUserActivityDate] = dateText(*lastUserActivity_);
    if (upTime_) d[kUpTimeKey] = *upTime_;
    return d;
}

// Only a value that is not a dictionary fails; missing or mistyped fields take defaults.
OLSession::Ptr OLSession::objectFromJSONDecodedObject(const Value& value) {
    if (!value.isDictionary()) {
        OL_LOG_DEV("could not create session");
        return nullptr;
    }
    auto s = std::make_shared<OLSession>();
    // All three dates end up set: one that was absent comes back as the reference date, not as
    // none, and the next write stores it.
    s->firstLogDate_ = storedDate(value[OLSessionDictKeyFirstLogDate]);
    s->lastLogDate_ = storedDate(value[OLSessionDictKeyLastLogDate]);
    s->lastUserActivity_ = storedDate(value[OLSessionDictKeyLastUserActivityDate]);
    if (auto id = value[OLSessionDictKeySessionId].string()) s->sessionId_ = *id;
    s->sessionEnded_ = value[OLSessionDictKeySessionEnded].boolOr(false);
    s->pendingDeviceId_ = value[OLSessionDictKeyPendingDeviceId].boolOr(false);
    std::int64_t attempts = value[OLSessionDictKeySendingAttempts].intOr(0);
    // Clamped before the cast to unsigned: a stored -1 becomes 0 instead of 18446744073709551615.
    s->sendingAttempts_ = attempts > 0 ? static_cast<std::uint64_t>(attempts) : 0;
    s->timeSpentBackground_ = value[OLSessionDictKeyTimeSpentBackground].doubleOr(0);
    // A missing up time is revived as -1, so the optional is set and a caller has to check the
    // value too.
    s->upTime_ = value[kUpTimeKey].doubleOr(-1);
    s->context_ = value[OLSessionDictKeyContext].intOr(0);
    if (auto queues = value[OLSessionDictKeyRequests].dictionary()) {
        s->requests_.emplace();
        for (const auto& [type, list] : *queues) {
            // The queue is created before its list is checked, so a type whose list is not an
            // array still gets an empty queue.
            auto& queue = (*s->requests_)[type];
            if (auto a = list.array())
                for (const auto& e : *a)
                    if (auto r = OLRequest::objectFromJSONDecodedObject(e)) queue.push_back(std::move(r));
        }
    }
    return s;
}

std::string OLSession::description() const {
    char ptr[32];
    std::snprintf(ptr, sizeof ptr, "%p", static_cast<const void*>(this));
    auto date = [](const std::optional<platform::Date>& d) { return d ? dateText(*d) : std::string("(null)"); };
    std::string reqs = "(null)";
    if (requests_) {
        reqs = "{";
        bool first = true;
        // The map iterates in key order, so types are listed sorted, each with its queue size, as
        // in {a: 2, b: 0}.
        for (const auto& [type, queue] : *requests_) {
            if (!first) reqs += ", ";
            first = false;
            reqs += type + ": " + std::to_string(queue.size());
        }
        reqs += "}";
    }
    return "<session " + std::string(ptr) + ": sessionId=" + sessionId_.value_or("(null)") +
           ", over=" + (sessionEnded_ ? "YES" : "NO") + ", firstLogDate=" + date(firstLogDate_) +
           ", lastLogDate=" + date(lastLogDate_) + ", requests=" + reqs + ">";
}

// Scans the send-log queue in order and stops at the first match; entries without a request, or
// whose data holds no OLLog record, are passed over.
bool OLSession::containsOptOutLog() const {
    if (!requests_) return false;
    auto it = requests_->find(OLRequestTypeSendLog);
    if (it == requests_->end()) return false;
    const auto& queue = it->second;
    for (const auto& e : queue.entries()) {
        auto r = queue.request(e);
        if (!r) continue;
        auto log = r->data()[OLRequestDataKeyLog].recordAs<OLLog>();
        if (log && log->type() == 3 && log->name() == std::string(OLLogNameUserOptedOut)) return true;
    }
    return false;
}

double OLSession::uptime() { return platform::Clock::upTime(); }

// The pointer refers into the map: adding other types leaves it valid, but erasing this type or
// replacing the map does not.
OLSession::RequestQueue* OLSession::queueForType(const std::string& type) {
    if (!requests_) return nullptr;
    auto it = requests_->find(type);
    return it == requests_->end() ? nullptr : &it->second;
}

OLSession::RequestQueue& OLSession::ensureQueueForType(const std::string& type) {
    if (!requests_) requests_.emplace();
    return (*requests_)[type];
}

bool OLSession::requestQueuesAreEmpty() const {
    if (!requests_) return true;
    for (const auto& [type, queue] : *requests_)
        if (!queue.empty()) return false;
    return true;
}

// One session of the application (context 0) or of the paired Watch app
// (context 1): its backend identifier, its queued requests by type and its
// dates. Sessions have no locks of their own: the request manager's log queue
// is their one owner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/OLQueuedRequests.h"
#include "Services/OLRequest.h"
#include "Platform/Value.h"

// Keys of the stored session object.
extern const char* const OLSessionDictKeyFirstLogDate;
extern const char* const OLSessionDictKeyLastLogDate;
extern const char* const OLSessionDictKeyRequests;
extern const char* const OLSessionDictKeySessionId;
extern const char* const OLSessionDictKeySessionEnded;
extern const char* const OLSessionDictKeySendingAttempts;
extern const char* const OLSessionDictKeyTimeSpentBackground;
extern const char* const OLSessionDictKeyContext;
extern const char* const OLSessionDictKeyPendingDeviceId;
extern const char* const OLSessionDictKeyLastUserActivityDate;

class OLSession : public platform::JSONConverting {
public:
    using Ptr = std::shared_ptr<OLSession>;
    using RequestQueue = OLQueuedRequests;
    using RequestQueues = std::map<std::string, RequestQueue>;

    // A session with no queues at all.
    OLSession();
    // A new session with one empty queue per type (`initWithRequestTypes:`).
    static Ptr initWithRequestTypes(const std::vector<std::string>& types);

    platform::Value JSONCompatibleEquivalentObject() const override;
    static Ptr objectFromJSONDecodedObject(const platform::Value& value);
    std::string className() const override { return "OLSession"; }
    std::string description() const override;

    // True when the log queue holds a type-3 log named OLLogNameUserOptedOut.
    bool containsOptOutLog() const;
    // Boot-relative up time, as a log record reads it.
    static double uptime();

    // The queue of a type; nullptr when the session has no such queue.
    RequestQueue* queueForType(const std::string& type);
    // The queue of a type, made when missing (a session revived without it still takes requests).
    RequestQueue& ensureQueueForType(const std::string& type);
    // True when no queue holds a request.
    bool requestQueuesAreEmpty() const;

    const std::optional<std::string>& sessionId() const { return sessionId_; }
    void setSessionId(std::optional<std::string> id) { sessionId_ = std::move(id); }
    const std::optional<RequestQueues>& requests() const { return requests_; }
    std::optional<RequestQueues>& requests() { return requests_; }
    const std::optional<platform::Date>& firstLogDate() const { return firstLogDate_; }
    void setFirstLogDate(std::optional<platform::Date> d) { firstLogDate_ = d; }
    const std::optional<platform::Date>& lastLogDate() const { return lastLogDate_; }
    void setLastLogDate(std::optional<platform::Date> d) { lastLogDate_ = d; }
    bool sessionEnded() const { return sessionEnded_; }
    void setSessionEnded(bool e) { sessionEnded_ = e; }
    bool pendingDeviceId() const { return pendingDeviceId_; }
    void setPendingDeviceId(bool p) { pendingDeviceId_ = p; }
    std::uint64_t sendingAttempts() const { return sendingAttempts_; }
    void setSendingAttempts(std::uint64_t n) { sendingAttempts_ = n; }
    double timeSpentBackground() const { return timeSpentBackground_; }
    void setTimeSpentBackground(double t) { timeSpentBackground_ = t; }
    const std::optional<double>& upTime() const { return upTime_; }
    void setUpTime(std::optional<double> u) { upTime_ = u; }
    std::int64_t context() const { return context_; }
    void setContext(std::int64_t c) { context_ = c; }
    const std::optional<platform::Date>& lastUserActivity() const { return lastUserActivity_; }
    void setLastUserActivity(std::optional<platform::Date> d) { lastUserActivity_ = d; }

private:
    std::optional<std::string> sessionId_;
    std::optional<RequestQueues> requests_;
    std::optional<platform::Date> firstLogDate_;
    std::optional<platform::Date> lastLogDate_;
    bool sessionEnded_ = false;
    bool pendingDeviceId_ = false;
    std::uint64_t sendingAttempts_ = 0;
    double timeSpentBackground_ = 0;
    std::optional<double> upTime_;
    std::int64_t context_ = 0;
    std::optional<platform::Date> lastUserActivity_;
};

// One analytics record: a life-cycle event, a custom event or error of the
// host, or one of the library's own events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Mutex.h"
#include "Platform/Value.h"

// Log names (each value is the constant's own name).
extern const char* const OLLogNameStartSession;
extern const char* const OLLogNameEndSession;
extern const char* const OLLogNameCrash;
extern const char* const OlLogNameSilencedError;
extern const char* const OLLogNameMemoryWarning;
extern const char* const OLLogNameEnterForeground;
extern const char* const OLLogNameEnterBackground;
extern const char* const OLLogNameApplicationTerminated;
extern const char* const OLLogNameUserOptedOut;
extern const char* const OLLogNameUserOptedIn;
extern const char* const OLLogNameReceivedRemoteNotification;
extern const char* const OLLogNameApplicationOpenedFromPushMessage;
extern const char* const OLLogNameTriedRegistrationForRemoteNotificationThroughSDK;
extern const char* const OLLogNameHadToShutDownBackgroundSending;
extern const char* const OLLogNameConnectionStatus;
extern const char* const OLLogNameLocation;
extern const char* const OLLogNameUserEnteredArea;
extern const char* const OLLogNameUserExitedArea;
extern const char* const OLLogNameTriggersReached;
extern const char* const OLLogNameUnlessConditionsReached;
extern const char* const OLLogNameDidReceiveTheCampaign;
extern const char* const OLLogNameInAppDisplayed;
extern const char* const OLLogNameInAppDismissed;
extern const char* const OLLogNameInAppEvaluationNegPressed;
extern const char* const OLLogNameInAppEvaluationRatePressed;
extern const char* const OlLogNameDebugInfo;
extern const char* const OLLogNameAddUserAttribute;
extern const char* const OLLogNameRemoveUserAttribute;
extern const char* const OLLogNameSetUserAttribute;
extern const char* const OLLogNameNotificationToken;
extern const char* const OLLogNameInAppEvaluationPosPressed;

extern const char* const OLLogDetailsConnectionWifi;  // "Wifi"
extern const char* const OLLogDetailsConnectionWWAN;  // "WWAN"
extern const char* const OLLogDetailsConnectionNone;  // "None"

// Wire keys.
extern const char* const kOLAPIKeyLogType;
extern const char* const kOLAPIKeyLogDate;
extern const char* const kOLAPIKeyLogName;
extern const char* const kOLAPIKeyLogDetails;
extern const char* const kOLAPIKeyLogUserId;
extern const char* const kOLAPIKeyLogUpTime;
extern const char* const kOLAPIKeyLogInForeground;

extern const std::size_t OLMaxLogNameByteSize;     // 255
extern const std::size_t OLMaxRequestSizeInBytes;  // 60000
// Deepest nesting of details taken in: the request file and the bodies wrap a
// log's details in levels of their own, and all of it must stay within the
// JSON nesting that is read and written (platform::json::kMaxDepth).
extern const std::size_t OLMaxLogDetailsDepth;  // 496

class OLLog : public platform::JSONConverting {
public:
    using Ptr = std::shared_ptr<OLLog>;

    // Factories: nullptr when the name is not a text (null included).
    static Ptr logWithType(std::int64_t type, const platform::Value& name, const platform::Value& details,
                           platform::Date date);
    static Ptr logWithType(std::int64_t type, const platform::Value& name, const platform::Value& details);
    static Ptr logWithType(std::int64_t type, const platform::Value& name);
    static Ptr logWithName(const platform::Value& name, const platform::Value& details);
    static Ptr logWithName(const platform::Value& name);
    // From a wire-form dictionary ("logType", "logName", "logDetails", "logDate" as a date).
    static Ptr logFromDictionary(const platform::Value& dictionary);

    // True for details of the required type: null, a text, or a dictionary nested
    // at most OLMaxLogDetailsDepth deep. Measuring stops past the limit, so
    // any value is safe to ask about (and is never copied before).
    static bool detailsHaveRequiredType(const platform::Value& details);
    // True when the name is a text, the details null, a text or a dictionary, and a
    // type-2 log of them is not too big; refusals are written to the console.
    static bool validateName(const platform::Value& name, const platform::Value& details);

    // The name rule: at most 255 UTF-8 bytes, cut on a character and trimmed.
    static std::string cutName(const std::string& name);

    // Storage form, and revival from it.
    platform::Value JSONCompatibleEquivalentObject() const override;
    static Ptr objectFromJSONDecodedObject(const platform::Value& value);
    std::string className() const override { return "OLLog"; }
    std::string description() const override;

    // Wire form (an immutable copy), its compact JSON size and the size check.
    platform::Value dictionaryRepresentation() const;
    std::size_t JSONDataSize() const;
    bool isTooBig() const;

    // The fields, as one value.
    struct Fields {
        std::optional<platform::Date> date;
        std::int64_t type = 0;
        std::optional<std::string> name;
        platform::Value details;  // text or dictionary; null when unset
        std::optional<std::string> userId;
        std::optional<double> sessionUpTime;
        std::optional<bool> inForeground;
        std::optional<double> upTime;
    };
    // A record with exactly these fields (nothing recomputed, no defaults).
    static Ptr withFields(Fields fields);
    // Calls `read` with the fields, under the record's lock.
    template <class F>
    decltype(auto) readFields(F&& read) const {
        platform::ScopedLock lock(mutex_);
        return read(static_cast<const Fields&>(f_));
    }

    // Fields.
    std::optional<platform::Date> date() const;
    void setDate(std::optional<platform::Date> d);
    std::int64_t type() const;
    void setType(std::int64_t t);
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> n);
    // Text or dictionary; null when unset.
    platform::Value details() const;
    void setDetails(platform::Value d);
    std::optional<std::string> userId() const;
    void setUserId(std::optional<std::string> u);
    std::optional<double> sessionUpTime() const;
    void setSessionUpTime(std::optional<double> s);
    std::optional<bool> inForeground() const;
    void setInForeground(std::optional<bool> f);
    std::optional<double> upTime() const;
    void setUpTime(std::optional<double> u);

private:
    // The record's lock, four bytes (a backlog holds many records): taking it
    // free is one atomic exchange; a thread that finds it taken sleeps on it.
    class OL_CAPABILITY("mutex") Lock {
    public:
        void lock() OL_ACQUIRE() {
            while (state_.exchange(1, std::memory_order_acquire) != 0) state_.wait(1, std::memory_order_relaxed);
        }
        void unlock() OL_RELEASE() {
            state_.store(0, std::memory_order_release);
            state_.notify_one();
        }

    private:
        std::atomic<std::uint32_t> state_{0};
    };
    mutable Lock mutex_;
    Fields f_ OL_GUARDED_BY(mutex_);
};

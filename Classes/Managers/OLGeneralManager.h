// Process-wide state of the library (API key, subdomain, switches, background
// flag, semaphores) and the session life cycle across background stays.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Application.h"
#include "Platform/DeferralGate.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/Value.h"

class OLSession;

extern const double OLDefaultMaxBackgroundTimeWithinSession;               // 120
extern const double OLMinimumRemainingBackgroundActivityTime;              // 40
extern const double OLMinimumRemainingBackgroundActivityTimeLessThanOS6;   // 280

// User-defaults keys (standard suite).
extern const char* const OLUserDefaultsAppCountKey;
extern const char* const OLUserDefaultsWrongAPIKeyKey;
extern const char* const OLUserDefaultsLoggedOptOutKey;
extern const char* const OLUserDefaultsSettingsEnableLogging;  // "ol_enable_logging"
extern const char* const OLHasEverRegisteredForPush;
extern const char* const OLUserDefaultsSubDomainKey;
extern const char* const OLUserDefaultsDebugSymbolsFoundKey;

// Session-information keys.
extern const char* const OLSessionInfoKeyDeviceId;
extern const char* const OLSessionInfoKeyDeviceType;
extern const char* const OLSessionInfoKeyOS;
extern const char* const OLSessionInfoKeyLanguage;
extern const char* const OLSessionInfoKeyIsJailbroken;
extern const char* const OLSessionInfoKeyDeviceModel;
extern const char* const OLSessionInfoKeyMCC;
extern const char* const OLSessionInfoKeyMNC;
extern const char* const OLSessionInfoKeyTimezone;
extern const char* const OLSessionInfoKeyTimezoneName;
extern const char* const OLSessionInfoKeyAppBundleId;
extern const char* const OLSessionInfoKeyAppBundleVersion;
extern const char* const OLSessionInfoKeyAppBuildNumber;
extern const char* const OLSessionInfoKeyUserInterfaceIdiom;
extern const char* const OLSessionInfoKeySessionTimeout;
extern const char* const OLSessionInfoKeySDKVersion;
extern const char* const OLSessionInfoKeySDKPlatform;
extern const char* const OLPlatformIOS;  // "iOS"
// The library's version (declared for the host in App/OLOstrelsoft.h too).
extern const char* const OLSDKVersion;  // "5.3.0"

class OLGeneralManager {
public:
    static std::shared_ptr<OLGeneralManager> sharedGeneralManager();
    OLGeneralManager();

    // Opens a URL through the application: the options form (no options,
    // nothing done on completion) where the application answers it, else the
    // older form. Always on the main thread: a call from elsewhere goes there.
    static void openUrl(const std::string& url);

    // The host's API key; nullopt until configured.
    std::optional<std::string> OLId();
    void setOLId(const std::optional<std::string>& key);
    std::optional<std::string> subdomain();
    void setSubdomain(const std::optional<std::string>& subdomain);
    std::optional<std::string> appGroup();
    void setAppGroup(const std::optional<std::string>& group);

    bool isInBackground() const { return isInBackground_.load(); }
    void setIsInBackground(bool b) { isInBackground_.store(b); }

    bool isPushInboxAvailable() const { return pushInbox_.load(); }
    void setIsPushInboxAvailable(bool b) { pushInbox_.store(b); }
    bool isInAppInboxAvailable() const { return inAppInbox_.load(); }
    void setIsInAppInboxAvailable(bool b) { inAppInbox_.store(b); }
    bool isBadgeConfigured() const { return badge_.load(); }
    void setIsBadgeConfigured(bool b) { badge_.store(b); }
    bool geoffencingActive() const { return geofencing_.load(); }
    void setGeoffencingActive(bool b) { geofencing_.store(b); }

    // The key window's bounds, read when asked; zero without a key window.
    platform::Size srceenSize() const;

    std::optional<platform::Date> sessionStartTime();
    void setSessionStartTime(std::optional<platform::Date> date);

    double maxBackgroundTimeWithinSession() const { return maxBackground_.load(); }
    void setMaxBackgroundTimeWithinSession(double seconds) { maxBackground_.store(seconds); }
    double minimumRemainingBackgroundActivity() const { return minimumRemaining_; }
    // The application's remaining background time, read now.
    double backgroundTimeRemaining() const;

    // The value-conversion callback of the JSON operations.
    std::function<platform::Value(const platform::Value&)> JSONSerializingHelperBlock() const;

    // Semaphores. The session-information one is signalled each time the
    // application's session information is built; the send loop drops it after
    // its first wait. The background-campaign gate is closed on entering the
    // background and opened on the return; campaign display is deferred behind
    // it, never waiting on it.
    std::shared_ptr<platform::dispatch::Semaphore> sessionInfoSemaphore();
    void setSessionInfoSemaphore(std::shared_ptr<platform::dispatch::Semaphore> s);
    std::shared_ptr<platform::dispatch::Semaphore> validatorApiKeySemaphore();
    void setValidatorApiKeySemaphore(std::shared_ptr<platform::dispatch::Semaphore> s);
    std::shared_ptr<platform::dispatch::DeferralGate> contextualBackgroundCampaignSemaphore();
    void setContextualBackgroundCampaignSemaphore(std::shared_ptr<platform::dispatch::DeferralGate> g);
    // Drops the gate when it is still `g` (a later stay may have made a new one).
    void dropContextualBackgroundCampaignSemaphore(const std::shared_ptr<platform::dispatch::DeferralGate>& g);
    platform::dispatch::TimerHandle timerBackground();

    // Pass-through to the context manager.
    std::string deviceId();
    bool isDebug();
    void setIsDebug(bool debug);
    std::string APIContext();
    std::string userInterfaceIdiom();

    // The current customer identifier; nullopt when none is set.
    std::optional<std::string> currentUserId();

    // The Caches directory and the request file in it.
    std::string storagePath();
    std::string serializationFileName();

    // --- Session life cycle (main thread; never from the request manager's log
    // queue), in OLGeneralManagerSessions.cpp, above the request manager: the
    // layers below call only the state.
    void startNewSession();
    void endSession();
    void didEnterBackground();
    void willEnterForeground();
    void isReallyEnterForeground();
    // The background timer's action (runs off the main thread).
    void sessionShouldEndWithTimer();
    // Whether a background stay is waiting for its timer or the return to settle it.
    bool backgroundStayIsUnsettled();
    void checkOptOut();
    void incrementAppLaunchCount();

    // Device and session information for session-identifier requests.
    platform::Value sessionInfo();
    platform::Value sessionInfoForContext(std::int64_t context);

    bool APIKeySeemsWrong();
    void setAPIKeySeemsWrong();
    // Clears the flag (the backend accepted the key).
    void clearAPIKeySeemsWrong();

private:
    static void openUrlOnMain(const std::string& url);  // main thread
    void endBackgroundStay(bool byTimer);
    void endBackgroundTask();

    platform::Mutex mutex_;
    std::optional<std::string> olId_ OL_GUARDED_BY(mutex_);
    std::optional<std::string> subdomain_ OL_GUARDED_BY(mutex_);
    std::optional<std::string> appGroup_ OL_GUARDED_BY(mutex_);
    std::optional<platform::Date> sessionStartTime_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<platform::dispatch::Semaphore> sessionInfoSemaphore_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<platform::dispatch::Semaphore> validatorApiKeySemaphore_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<platform::dispatch::DeferralGate> backgroundCampaignGate_ OL_GUARDED_BY(mutex_);

    std::atomic<bool> isInBackground_{true};
    std::atomic<bool> pushInbox_{false};
    std::atomic<bool> inAppInbox_{false};
    std::atomic<bool> badge_{false};
    std::atomic<bool> geofencing_{false};
    std::atomic<double> maxBackground_{120};
    double minimumRemaining_ = 40;

    // One background stay: guarded by stayMutex_, shared by the main thread and the timer.
    platform::Mutex stayMutex_;
    std::optional<platform::Date> backgroundEntryDate_ OL_GUARDED_BY(stayMutex_);
    std::shared_ptr<OLSession> backgroundSession_ OL_GUARDED_BY(stayMutex_);
    platform::dispatch::TimerHandle timerBackground_ OL_GUARDED_BY(stayMutex_);
    platform::Application::BackgroundTaskId backgroundTask_ OL_GUARDED_BY(stayMutex_) = platform::Application::kInvalidBackgroundTask;
};

// The general manager's session life cycle across background stays: the
// start of a session, the stays in the background settled by their timer or
// the return, the end at termination, the opt-out check. It drives the request
// manager and the location manager, so it sits above them; the state it reads
// is in OLGeneralManager.cpp. Main thread, except the background timer's action.
#include "Managers/OLGeneralManager.h"

#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLLocationManager.h"
#include "Managers/OLLog.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "Services/OLEntryHooks.h"
#include "Services/OLRequestManager.h"

using platform::Value;

namespace {
std::shared_ptr<OLRequestManager> requests() { return OLRequestManager::sharedRequestManager(); }

void saveLog(std::int64_t type, const char* name) { requests()->saveLog(OLLog::logWithType(type, name)); }
}  // namespace

// --- Session life cycle -------------------------------------------------------------------

void OLGeneralManager::startNewSession() {
    OL_ASSERT_MAIN_THREAD();
    // Opens the launch's first session (with its start log) when none is open.
    setSessionStartTime(requests()->lastLogDate());
    if (geoffencingActive()) OLLocationManager::manager()->startMonitoringLocation();
    incrementAppLaunchCount();
    // A device that once had a token registers again with every new session.
    if (platform::UserDefaults::standard()->boolForKey(OLHasEverRegisteredForPush))
        platform::dispatch::Queue::main().async([] { OLEntryHooks::forceRegisterForPush(); });
}

void OLGeneralManager::endSession() {
    OL_ASSERT_MAIN_THREAD();
    if (geoffencingActive()) OLLocationManager::manager()->stopMonitoringLocation();
    std::shared_ptr<OLSession> session;
    {
        platform::MutexLock lock(stayMutex_);
        // During an unsettled background stay the session to end is the one the
        // application left: a lookup now could split it and file the end into a new one.
        if (backgroundEntryDate_) session = backgroundSession_;
    }
    requests()->endSession(session, /*orNewest=*/true);
    setSessionStartTime(std::nullopt);
}

void OLGeneralManager::didEnterBackground() {
    OL_ASSERT_MAIN_THREAD();
    setContextualBackgroundCampaignSemaphore(std::make_shared<platform::dispatch::DeferralGate>(false));
    saveLog(3, OLLogNameEnterBackground);
    // A new stay: the 120-second split applies again until it is settled.
    requests()->keepSessionThroughReturn(nullptr);
    auto now = platform::Clock::now();
    auto session = requests()->currentSessionForTimeStamp(now);
    requests()->setLastUserActivity(session, now);
    auto entry = requests()->lastLogDate();
    setIsInBackground(true);

    platform::MutexLock lock(stayMutex_);
    backgroundEntryDate_ = entry;
    backgroundSession_ = session;
    if (backgroundTask_ == platform::Application::kInvalidBackgroundTask) {
        backgroundTask_ = platform::Application::shared().beginBackgroundTask([this] { endBackgroundTask(); });
    }
    if (timerBackground_) timerBackground_->cancel();
    // Off the main thread, so that a busy main thread does not hold the end of the session.
    timerBackground_ = platform::dispatch::Queue::global().after(maxBackgroundTimeWithinSession(),
                                                                 [this] { sessionShouldEndWithTimer(); });
}

bool OLGeneralManager::backgroundStayIsUnsettled() {
    platform::MutexLock lock(stayMutex_);
    return backgroundEntryDate_.has_value();
}

void OLGeneralManager::endBackgroundTask() {
    platform::Application::BackgroundTaskId task;
    {
        platform::MutexLock lock(stayMutex_);
        task = backgroundTask_;
        backgroundTask_ = platform::Application::kInvalidBackgroundTask;
    }
    if (task != platform::Application::kInvalidBackgroundTask) platform::Application::shared().endBackgroundTask(task);
}

void OLGeneralManager::sessionShouldEndWithTimer() {
    std::optional<platform::Date> entry;
    std::shared_ptr<OLSession> session;
    {
        platform::MutexLock lock(stayMutex_);
        // The return to the foreground may have settled the stay already.
        if (!backgroundEntryDate_) return;
        entry = backgroundEntryDate_;
        session = backgroundSession_;
        backgroundEntryDate_.reset();
        backgroundSession_.reset();
    }
    requests()->addTimeSpentBackground(platform::Clock::now().timeIntervalSince(*entry), session);
    if (geoffencingActive()) OLLocationManager::manager()->stopMonitoringLocation();
    requests()->endSession(session, /*orNewest=*/false);
    setSessionStartTime(std::nullopt);
    {
        platform::MutexLock lock(stayMutex_);
        if (timerBackground_) timerBackground_->cancel();
        timerBackground_.reset();
    }
    endBackgroundTask();
}

void OLGeneralManager::willEnterForeground() {
    OL_ASSERT_MAIN_THREAD();
    if (auto gate = contextualBackgroundCampaignSemaphore()) gate->open();
    {
        platform::MutexLock lock(stayMutex_);
        if (timerBackground_) timerBackground_->cancel();
        timerBackground_.reset();
    }
    endBackgroundTask();
    checkOptOut();

    std::optional<platform::Date> entry;
    std::shared_ptr<OLSession> session;
    {
        platform::MutexLock lock(stayMutex_);
        entry = backgroundEntryDate_;
        session = backgroundSession_;
        backgroundEntryDate_.reset();
        backgroundSession_.reset();
    }
    if (!entry) {
        // The timer ended the session.
        startNewSession();
        return;
    }
    double stay = platform::Clock::now().timeIntervalSince(*entry);
    requests()->addTimeSpentBackground(stay, session);
    if (stay > maxBackgroundTimeWithinSession()) {
        if (geoffencingActive()) OLLocationManager::manager()->stopMonitoringLocation();
        requests()->endSession(session, /*orNewest=*/false);
        setSessionStartTime(std::nullopt);
        startNewSession();
    } else {
        // Within the host's maximum the session goes on, even past the request
        // manager's fixed 120 s: the return's own lookups must not split it.
        requests()->keepSessionThroughReturn(session);
        if (geoffencingActive()) OLLocationManager::manager()->startMonitoringLocation();
    }
    requests()->checkForConversations();
}

void OLGeneralManager::isReallyEnterForeground() {
    OL_ASSERT_MAIN_THREAD();
    if (!isInBackground()) return;
    saveLog(3, OLLogNameEnterForeground);
    setIsInBackground(false);
}

void OLGeneralManager::checkOptOut() {
    auto defaults = platform::UserDefaults::standard();
    defaults->synchronize();
    Value enabled = defaults->objectForKey(OLUserDefaultsSettingsEnableLogging);
    bool loggedOut = defaults->boolForKey(OLUserDefaultsLoggedOptOutKey);
    if (enabled.isNull()) return;
    bool on = enabled.boolOr(true);
    if (!on && !loggedOut) {
        // Both logs are handed over before the opt-out is recorded, so they are filed.
        saveLog(3, OLLogNameUserOptedOut);
        endSession();
        defaults->setObject(true, OLUserDefaultsLoggedOptOutKey);
        OL_LOG_DEBUG("User has opted-out of usage reports - we take note of that and stop sending reports");
    } else if (on && loggedOut) {
        defaults->setObject(false, OLUserDefaultsLoggedOptOutKey);
        OL_LOG_DEV("Send Opt-in");
        saveLog(3, OLLogNameUserOptedIn);
    }
}

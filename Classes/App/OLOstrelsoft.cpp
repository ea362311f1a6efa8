#include "App/OLOstrelsoft.h"

#include <cmath>
#include <mutex>

#include "App/OLProxyHooks.h"
#include "Platform/CrashReporter.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLClassicCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLDatabaseManager.h"
#include "Managers/OLEvaluationCampaignManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLInBoxManager.h"
#include "Managers/OLLocalNotifCampaignManager.h"
#include "Managers/OLRichCampaignManager.h"
#include "Managers/OLLocationManager.h"
#include "Managers/OLLog.h"
#include "Managers/OLUserManager.h"
#include "Services/OLAPIManager.h"
#include "Services/OLConversationRequest.h"
#include "Services/OLEntryHooks.h"
#include "Services/OLRequestManager.h"
#include "Services/OLAdaptiveSDKManager.h"
#include "Services/OLValidator.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Utils/OLJSONLib.h"
#include "Platform/Uuid.h"

using platform::Value;

// Key in the standard user defaults: enableGeoffencing() writes it, and a later configuration
// reads it to switch geofencing on again.
const char* const OLLocationActivated = "OLLocationActivated";
// Key of the stored push parameters that lastPushCampaignParams() hands out and then removes.
const char* const OLCampaignParamsContentKey = "OLCampaignParamsContentKey";

namespace {
// Where the inbox refusal points the host developer.
const char* const kOLInboxDocumentationLink = "https://docs.ostrelsoft.example/sdk/inbox";

// The developer aid's native alert campaign.
const char* const kTestClassicCampaign = R"({
  "identifier": "CAMPAIGNID",
  "contents": {
    "message_title": "Welcome to this app",
    "message_contents": "We hope your new app will suit your needs. Let us know how it goes",
    "dismiss_btn": "OK",
    "buttons": [
      {"identifier": "CAMPAIGNID_btn1", "text": "See website", "action": "url", "url": "https://www.ostrelsoft.com"},
      {"identifier": "CAMPAIGNID_btn2", "text": "Section 0", "action": "section", "section": 0}
    ]
  }
})";

// The developer aid's rating prompt.
const char* const kTestEvaluationCampaign = R"({
  "identifier": "EVALUATIONID",
  "name": "b,n",
  "type": "evaluation",
  "start_date": "1455889112",
  "end_date": "1455976800",
  "contents": {
    "global_title": "eva title",
    "global_contents": "eva contents",
    "global_pos": "eva pos",
    "global_neg": "eva neg",
    "global_dismiss": "eva dismiss",
    "neg_title": "eva neg title",
    "neg_contents": "eva neg contents",
    "neg_dismiss": "eva neg dismiss",
    "pos_title": "eva pos title",
    "pos_contents": "eva pos contents",
    "pos_rate": "eva pos rate",
    "pos_dismiss": "eva pos dismiss",
    "pos_rate_url": "itms-apps://itunes.apple.com/app/id000000000?action=write-review"
  }
})";

std::shared_ptr<OLCampaignManager> baseCampaignManager() { return OLCampaignManager::manager(); }

// Does nothing while no in-app presenter is registered, and the request is not remembered: a pause
// asked for too early has to be repeated.
void forInAppManager(const std::function<void(OLCampaignManager&)>& f) {
    if (auto inApp = OLCampaignManager::presenter(OLCampaignPresenterKind::InAppTemplate)) f(*inApp);
}

// What the layers below ask of the entry class, installed once.
void installEntryHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        OLEntryHooks::setForceRegisterForPush([] { OLOstrelsoft::forceRegisterForPush(); });
        OLEntryHooks::setLogEventWithName(
            [](const Value& name, const Value& details) { return OLOstrelsoft::logEventWithName(name, details); });
        OLEntryHooks::setHostApplicationDelegate([]() -> std::shared_ptr<OLOstrelsoftDelegate> {
            auto delegate = platform::Application::shared().delegate();
            auto proxy = OLOstrelsoft::sharedOL();
            if (delegate.get() == proxy.get()) delegate = proxy->appDelegate();
            return std::dynamic_pointer_cast<OLOstrelsoftDelegate>(delegate);
        });
    });
}

}  // namespace

std::shared_ptr<OLOstrelsoft> OLOstrelsoft::sharedOL() {
    // Created on first use and not deleted, so callbacks arriving during exit still find it. It
    // has to be owned by a shared_ptr, because getRespondDelegate() calls shared_from_this().
    static auto* instance = new std::shared_ptr<OLOstrelsoft>(std::make_shared<OLOstrelsoft>());
    return *instance;
}

std::shared_ptr<platform::ApplicationDelegate> OLOstrelsoft::applicationDelegate() {
    auto self = sharedOL();
    platform::MutexLock lock(self->mutex_);
    return self->applicationDelegate_;
}

std::shared_ptr<platform::ApplicationDelegate> OLOstrelsoft::appDelegate() const {
    platform::MutexLock lock(mutex_);
    return appDelegate_;
}

bool OLOstrelsoft::configureWithId(const std::optional<std::string>& apiKey, const std::optional<std::string>& appGroup,
                                   bool automatise, bool debugStateOn, const Value& options) {
    // Without the last argument, crash reporting is on.
    return configureWithId(apiKey, appGroup, automatise, debugStateOn, options, false);
}

bool OLOstrelsoft::configureWithId(const std::optional<std::string>& apiKey, const std::optional<std::string>& appGroup,
                                   bool automatise, bool debugStateOn, const Value& options,
                                   bool disableCrashReporting) {
    // 1. No key: nothing happens.
    if (!apiKey) return false;
    // 2. Every URL opened in the application reaches the developer links first;
    // the layers below reach the entry class through its hooks.
    auto self = sharedOL();
    OLProxyHooks::setHandleOpenURL([](const std::string& url) { OLOstrelsoft::sharedOL()->handleOpenURL(url); });
    installEntryHooks();
    // 3. The campaign store opens first: nothing may touch it before. The send
    // loop sends campaigns requests from now on, and the trigger engine hears
    // of every log the request manager accepts.
    OLDatabaseManager::manager();
    OLConversationRequest::registerSender();
    OLAutomaticCampaignManager::manager();
    // Presenters register themselves; those nothing else calls are linked through this.
    OLLocalNotifCampaignManager::manager();
    OLRichCampaignManager::manager();

    // 4. Stand in front of the host's application delegate. A second
    // configuration must never make the proxy its own previous delegate.
    if (automatise) {
        auto& app = platform::Application::shared();
        auto current = app.delegate();
        if (current.get() != self.get()) {
            platform::MutexLock lock(self->mutex_);
            self->appDelegate_ = current;
            self->applicationDelegate_ = current;
        }
        app.setDelegate(self);
    }

    // 5. Crash reporting.
    if (disableCrashReporting) {
        OL_LOG_DEBUG("Disabled crash reporting as requested");
    } else {
        bool installed = platform::CrashReporter::install(5);
        OL_LOG_DEV("crash reporter %@", installed ? "installed" : "could not be installed");
    }

    // 6.
    OLUserManager::sharedUserManager()->configureAPIUserKey(apiKey);

    // 7.
    auto general = OLGeneralManager::sharedGeneralManager();
    general->setOLId(apiKey);
    general->setIsDebug(debugStateOn);

    // 8. Area conditions of campaigns ask the location service, which exists only once geofencing is used.
    OLLocationManager::connectAreaConditions();
    if (platform::UserDefaults::standard()->boolForKey(OLLocationActivated)) general->setGeoffencingActive(true);

    // 9. The first use of the request manager configures it and loads the request file.
    general->startNewSession();

    // 10. Already active: go through "became active" once, so the flag is cleared
    // too and the campaigns are evaluated as on every activation.
    if (platform::Application::shared().state() == platform::ApplicationState::Active) {
        general->isReallyEnterForeground();
        OLAutomaticCampaignManager::manager()->manageTriggeringConditionsForLog(nullptr);
    }

    // 11.
    general->checkOptOut();

    // 12. The validator applies its own gate, so the force-display key works without debug mode.
    if (debugStateOn)
        OL_LOG("Ostrelmark SDK version %@ configured - DEBUG MODE ON", OLSDKVersion);
    else
        OL_LOG("Ostrelmark SDK version %@ configured", OLSDKVersion);
    OLValidator::validateSetup();

    // 13.
    if (appGroup && !appGroup->empty()) general->setAppGroup(appGroup);

    // 14. A notification that launched the application.
    if (!options.isNull()) self->shouldHandleLaunchOptions(options);

    // 15. Stand in front of the notification center's delegate too (the
    // center exists from 10.0 on).
    if (automatise && platform::UserNotificationCenter::isSupported()) self->configureNotificationCenterDelegate();
    return true;
}

void OLOstrelsoft::storeMessagesPush(bool push, bool inApp) {
    auto general = OLGeneralManager::sharedGeneralManager();
    // Before configuration neither flag is touched, and the host learns of it only through the
    // system log, so the call has to be repeated afterwards.
    if (!general->OLId()) {
        platform::SystemLog::write(std::string("Please configure Ostrelmark before initialising the campaign storage\n") +
                                   "For more information check " + kOLInboxDocumentationLink);
        return;
    }
    // Both flags are set on each call: storeMessagesPush(true, false) after (true, true) turns the
    // in-app inbox off again.
    general->setIsPushInboxAvailable(push);
    general->setIsInAppInboxAvailable(inApp);
}

void OLOstrelsoft::setMaxBackgroundTimeWithinSession(double seconds) {
    // A negative or non-finite time would end every session at once or never.
    if (!std::isfinite(seconds) || seconds < 0) return;
    // Zero is accepted; a refused value leaves the previous limit in force, without a log line.
    OLGeneralManager::sharedGeneralManager()->setMaxBackgroundTimeWithinSession(seconds);
    OL_LOG_DEBUG("maximum background time within session set to %.0lf seconds", seconds);
}

bool OLOstrelsoft::logEventWithName(const Value& name, const Value& details) {
    // Too deeply nested details are of no type the library takes.
    if (!OLLog::detailsHaveRequiredType(details)) {
        OL_LOG_DEBUG("ERROR: Log details are not of required type (NSString or NSDictionary)");
        return false;
    }
    // A name that is not text (a number or null from a page) builds no log, like a missing one.
    auto log = OLLog::logWithType(2, name, details);
    if (!log) return false;
    if (log->isTooBig()) {
        OL_LOG_DEBUG("ERROR: event name and details exceed allowed size - Could not save custom event \"%@\" with "
                     "details \"%@\"",
                     name, details);
        return false;
    }
    // The name is read before the hand-over: the log queue may be filing the
    // record at once, and the console line would wait for its lock.
    auto logged = log->name().value_or("");
    OLRequestManager::sharedRequestManager()->saveLog(log);
    OL_LOG_DEBUG("logged custom event \"%@\" with details \"%@\"", logged, details);
    return true;
}

bool OLOstrelsoft::logErrorWithName(const Value& name, const Value& details) {
    // Unlike an event, an error with a name that is not text is refused up front with a message of
    // its own, before the details are looked at.
    if (!name.isString()) {
        OL_LOG_DEV("Logname with wrong type. Expected NSString, got %@", name.className());
        return false;
    }
    if (!OLLog::detailsHaveRequiredType(details)) {
        OL_LOG_DEBUG("Error details are not of required type (NSString or NSDictionary)");
        return false;
    }
    // Type 1 marks errors, as it does for the memory warning and crash logs; custom events use 2,
    // and the library's life-cycle logs use 3.
    auto log = OLLog::logWithType(1, name, details);
    if (!log) return false;
    if (log->isTooBig()) {
        OL_LOG_DEBUG("ERROR: error name and details exceed allowed size - Could not save custom error \"%@\" with "
                     "details \"%@\"",
                     name, details);
        return false;
    }
    OLRequestManager::sharedRequestManager()->saveLog(log);
    OL_LOG_DEBUG("logged custom error \"%@\" with details \"%@\"", name, details);
    return true;
}

Value OLOstrelsoft::lastPushCampaignParams() {
    auto defaults = platform::UserDefaults::standard();
    defaults->synchronize();
    Value params = defaults->objectForKey(OLCampaignParamsContentKey);
    if (params.isNull()) return Value(platform::Dictionary{});
    // The parameters can be read once: a second call finds nothing and gets an empty dictionary. A
    // stored value of another type is removed too, so it is not met again on the next call.
    defaults->removeObjectForKey(OLCampaignParamsContentKey);
    // The answer is a dictionary whatever was stored.
    return params.isDictionary() ? params : Value(platform::Dictionary{});
}

std::optional<std::string> OLOstrelsoft::deviceUUID() {
    // The device identifier goes through the UUID parser, so callers have to be ready for none as
    // well as a value.
    return platform::parseUUID(OLGeneralManager::sharedGeneralManager()->deviceId());
}

std::vector<std::string> OLOstrelsoft::detectedSDKs() { return OLAdaptiveSDKManager::manager()->detectedSDKs(); }

void OLOstrelsoft::fetchTagsFromSDKs(const Value& keys) {
    // The mirrored events come back through logEventWithName, configured or not.
    installEntryHooks();
    OLAdaptiveSDKManager::manager()->fetchTagsFromSDKs(keys);
}

std::string OLOstrelsoft::APIURL() { return OLAPIManager::sharedAPIManager()->APIURL(); }

std::string OLOstrelsoft::environment() { return OLAPIManager::sharedAPIManager()->apiEnvironment(); }

void OLOstrelsoft::setEnvironment(const std::optional<std::string>& environment) {
    // The environment has to be chosen before configureWithId(), whose session start already uses
    // the request manager. A later call changes nothing.
    if (OLGeneralManager::sharedGeneralManager()->OLId()) {
        OL_LOG("setEnvironment cannot be called after configure !");
        return;
    }
    auto api = OLAPIManager::sharedAPIManager();
    // Only the environment changes; the current domain and protocol are read back and passed in
    // again because the setter takes all three.
    api->setAPIEnvironment(environment.value_or(""), api->apiDomain(), api->apiProtocol());
}

std::string OLOstrelsoft::sdkVersion() { return OLSDKVersion; }

double OLOstrelsoft::sdkVersionNumber() {
    std::string digits;
    for (const char* c = OLSDKVersion; *c; ++c)
        if (*c != '.') digits += *c;
    // "5.3.0" becomes "530", and 530 is below 1000, so the answer is 530 / 100 = 5.3. A version
    // "5.3.12" would become 5312 and give 5.312.
    long long n = std::atoll(digits.c_str());
    // N x 10^-2 below 1000, else N x 10^-3; rounded to that many decimals.
    return n < 1000 ? static_cast<double>(n) / 100.0 : static_cast<double>(n) / 1000.0;
}

bool OLOstrelsoft::debugState() { return OLGeneralManager::sharedGeneralManager()->isDebug(); }

void OLOstrelsoft::setDebugState(bool debug) { OLGeneralManager::sharedGeneralManager()->setIsDebug(debug); }

void OLOstrelsoft::sendAllPossibleLogs() {
    auto rm = OLRequestManager::sharedRequestManager();
    // Goes straight to the request manager, without the type and size checks that
    // logEventWithName() and logErrorWithName() make.
    auto save = [&](std::int64_t type, const char* name, const Value& details) {
        rm->saveLog(OLLog::logWithType(type, name, details));
    };
    // These are samples only: no session ends and no connection changes, but the logs are saved
    // through the same manager as real ones.
    save(3, OLLogNameEnterBackground, Value());
    save(3, OLLogNameEnterForeground, Value());
    save(3, OLLogNameApplicationTerminated, Value());
    save(3, OLLogNameConnectionStatus, OLLogDetailsConnectionNone);
    save(3, OLLogNameConnectionStatus, OLLogDetailsConnectionWifi);
    save(3, OLLogNameConnectionStatus, OLLogDetailsConnectionWWAN);
    save(3, OLLogNameReceivedRemoteNotification, "ServerNotificationID");
    save(3, OLLogNameApplicationOpenedFromPushMessage, Value());
    save(3, OLLogNameTriedRegistrationForRemoteNotificationThroughSDK, Value());
    save(3, OLLogNameHadToShutDownBackgroundSending, Value());
    save(3, OLLogNameLocation, "2.234235,4.234234");
    save(3, OLLogNameInAppDismissed, Value(platform::Dictionary{{"campaignID", "btnID"}}));
    save(1, OLLogNameMemoryWarning, Value());
    // The details are a fixed text in place of a crash report; nothing crashes here.
    save(1, OLLogNameCrash, Value(platform::Dictionary{{"incomplete", "use crash button to get a sample crash report"}}));
    // The last two samples take the public route, so they also exercise its checks, and they add
    // logs of types 1 and 2.
    logErrorWithName("Custom Error by user", "details for this error");
    logEventWithName("Custom Event by user", "details for this event");
}

bool OLOstrelsoft::testClassicCampaign() {
    // The text goes through the same model building as any campaign dictionary, so a change to the
    // model that rejects it shows up as false.
    auto campaign = OLCampaign::fromDictionary(OLJSONLib::objectFromJSONString(kTestClassicCampaign));
    if (!campaign) return false;
    // The manager is chosen by this call, not by the campaign's type, which the sample does not
    // state. The result is the manager's own answer.
    return OLClassicCampaignManager::manager()->showCampaign(campaign);
}

bool OLOstrelsoft::testEvaluationBooster() {
    auto campaign = OLCampaign::fromDictionary(OLJSONLib::objectFromJSONString(kTestEvaluationCampaign));
    if (!campaign) return false;
    // Shown directly by the evaluation manager, so the start and end dates in the sample are not
    // compared with the clock in this method.
    return OLEvaluationCampaignManager::manager()->showCampaign(campaign);
}

void OLOstrelsoft::enableGeoffencing() {
    auto defaults = platform::UserDefaults::standard();
    // Written only when nothing is stored yet; an existing value is left as it is, and repeated
    // calls cause no further writes.
    if (defaults->objectForKey(OLLocationActivated).isNull()) {
        defaults->setObject(Value(true), OLLocationActivated);
        defaults->synchronize();
    }
    auto general = OLGeneralManager::sharedGeneralManager();
    // Set whatever the defaults hold, so geofencing is active for the current run at once.
    general->setGeoffencingActive(true);
    // Before configuration the store is not open yet: the configuration's
    // session start begins monitoring.
    if (general->OLId()) OLLocationManager::manager()->startMonitoringLocation();
}

// Pausing sets a flag on the base manager; the flag is not saved here, so a host that wants the
// pause in its next run has to ask again.
void OLOstrelsoft::pauseCampaignDisplay() { baseCampaignManager()->setCanDisplayCampaigns(false); }
void OLOstrelsoft::resumeCampaignDisplay() { baseCampaignManager()->setCanDisplayCampaigns(true); }
// The rich pair sets the same flag as the general pair above, so resumeRichCampaignDisplay() also
// ends a pause made with pauseCampaignDisplay().
void OLOstrelsoft::pauseRichCampaignDisplay() { baseCampaignManager()->setCanDisplayCampaigns(false); }
void OLOstrelsoft::resumeRichCampaignDisplay() { baseCampaignManager()->setCanDisplayCampaigns(true); }
// Popups and banners have separate switches on the in-app presenter, so pausing one kind leaves
// the other's switch alone.
void OLOstrelsoft::pausePopupCampaignDisplay() { forInAppManager([](OLCampaignManager& m) { m.canDisplayPopup(false); }); }
void OLOstrelsoft::resumePopupCampaignDisplay() { forInAppManager([](OLCampaignManager& m) { m.canDisplayPopup(true); }); }
void OLOstrelsoft::pauseBannerCampaignDisplay() { forInAppManager([](OLCampaignManager& m) { m.canDisplayBanner(false); }); }
void OLOstrelsoft::resumeBannerCampaignDisplay() { forInAppManager([](OLCampaignManager& m) { m.canDisplayBanner(true); }); }

std::shared_ptr<OLOstrelsoftDelegate> OLOstrelsoft::ostrelsoftDelegate() const {
    platform::MutexLock lock(mutex_);
    return ostrelsoftDelegate_;
}

void OLOstrelsoft::setOstrelsoftDelegate(std::shared_ptr<OLOstrelsoftDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    ostrelsoftDelegate_ = std::move(delegate);
}

// Picks who answers one host operation. The choice is made per operation, so the application
// delegate may serve one and the separately set delegate another; null means that neither
// implements it.
std::shared_ptr<OLOstrelsoftDelegate> OLOstrelsoft::getRespondDelegate(OLOstrelsoftDelegate::HostOperation operation) const {
    // The host's application delegate first, through the proxy, which forwards the call to it.
    if (respondsToHost(operation)) return std::const_pointer_cast<OLOstrelsoft>(shared_from_this());
    // Fetched once and kept in a local, so the object that is asked is also the one returned, even
    // if the delegate is replaced in between.
    auto own = ostrelsoftDelegate();
    if (own && own->respondsToHost(operation)) return own;
    return nullptr;
}

// --- Application-delegate proxy: the library's life-cycle work first, then the
// same call to the host's delegate when it implements it. What the proxy
// claims, and the other callbacks, are in OLOstrelsoftProxy.cpp and
// OLOstrelsoftNotifications.cpp.

void OLOstrelsoft::applicationWillTerminate() {
    OLRequestManager::sharedRequestManager()->saveLog(OLLog::logWithType(3, OLLogNameApplicationTerminated));
    OLGeneralManager::sharedGeneralManager()->endSession();
    // Attributes not yet delivered survive the process.
    OLUserManager::sharedUserManager()->save();
}

bool OLOstrelsoft::waitForPendingWrites() {
    // A block on the log queue comes after every log handed over before it;
    // the write it asks for holds them all.
    auto requests = OLRequestManager::sharedRequestManager();
    std::uint64_t write = 0;
    if (!requests->logQueue()->sync([&] { write = requests->requestWrite(); })) return false;
    requests->waitUntilWritten(write);
    return OLUserManager::sharedUserManager()->writeArchivesAndWait();
}

#define OL_FORWARD(method, op)                                             \
    void OLOstrelsoft::forward_##method(platform::Application& app) {      \
        auto host = appDelegate();                                         \
        if (host && host->respondsTo(AppOperation::op)) host->method(app); \
    }
OL_FORWARD(applicationDidFinishLaunching, DidFinishLaunching)
OL_FORWARD(applicationDidBecomeActive, DidBecomeActive)
OL_FORWARD(applicationWillResignActive, WillResignActive)
OL_FORWARD(applicationDidEnterBackground, DidEnterBackground)
OL_FORWARD(applicationWillEnterForeground, WillEnterForeground)
OL_FORWARD(applicationWillTerminate, WillTerminate)
OL_FORWARD(applicationDidReceiveMemoryWarning, DidReceiveMemoryWarning)
#undef OL_FORWARD

void OLOstrelsoft::applicationDidFinishLaunching(platform::Application& app) { forward_applicationDidFinishLaunching(app); }

// The library has no work of its own here; the method exists so that the host still gets the call
// behind the proxy.
void OLOstrelsoft::applicationWillResignActive(platform::Application& app) { forward_applicationWillResignActive(app); }

void OLOstrelsoft::applicationDidBecomeActive(platform::Application& app) {
    // The session is brought up to date before the campaigns are evaluated on the next line;
    // configureWithId() keeps the same order.
    OLGeneralManager::sharedGeneralManager()->isReallyEnterForeground();
    OLAutomaticCampaignManager::manager()->manageTriggeringConditionsForLog(nullptr);
    // A batch the last run left in flight goes out again.
    OLUserManager::shouldSendAttributeNotAlreadySent();
    forward_applicationDidBecomeActive(app);
}

void OLOstrelsoft::applicationDidEnterBackground(platform::Application& app) {
    // The host is called last in this method, so whatever it does there comes after the library
    // has handled the session and saved the attributes.
    OLGeneralManager::sharedGeneralManager()->didEnterBackground();
    // The process may not come back: the attributes go to their archives.
    OLUserManager::sharedUserManager()->save();
    // False schedules the clearing without a fire date. The call goes through the hook that
    // OLBadge installs when its shared instance is first created, so this code does not depend on
    // OLBadge itself.
    OLProxyHooks::removeBadgeIfNeededWithDelay(false);
    forward_applicationDidEnterBackground(app);
}

void OLOstrelsoft::applicationWillEnterForeground(platform::Application& app) {
    OLGeneralManager::sharedGeneralManager()->willEnterForeground();
    // Run on each return to the foreground and before the host's callback, so pushes that came in
    // meanwhile are checked for before the host reacts.
    OLInBoxManager::checkAllNewPush();
    forward_applicationWillEnterForeground(app);
}

void OLOstrelsoft::applicationWillTerminate(platform::Application& app) {
    // Calls the overload without an argument, which does the library's own closing work and does
    // not forward; the host is called once, at the end.
    applicationWillTerminate();
    // If the application passed through the background first, the pending mark is already cleared
    // and this schedules nothing.
    OLProxyHooks::removeBadgeIfNeededWithDelay(true);
    forward_applicationWillTerminate(app);
}

void OLOstrelsoft::applicationDidReceiveMemoryWarning(platform::Application& app) {
    // Saved as type 1, with the errors, unlike the other callbacks' logs of type 3.
    OLRequestManager::sharedRequestManager()->saveLog(OLLog::logWithType(1, OLLogNameMemoryWarning));
    // A process short of memory may be ended: the attributes go to their archives.
    OLUserManager::sharedUserManager()->save();
    forward_applicationDidReceiveMemoryWarning(app);
}

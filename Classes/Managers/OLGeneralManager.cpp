// The general manager's process-wide state. Its session life cycle, which
// drives the request manager and the location manager, is in
// OLGeneralManagerSessions.cpp, a layer above them (docs/architecture.md, "Layers").
#include "Managers/OLGeneralManager.h"

#include <cstdlib>

// The generated version macros: a leaf header of the build tree.
#include "App/OLOstrelsoftVersion.h"
#include "Managers/OLContextManager.h"
// A layer above: the seam "current user identifier" (the user manager owns it).
#include "Managers/OLUserManager.h"
#include "Platform/Bundle.h"
#include "Platform/Carrier.h"
#include "Platform/CrashReporter.h"
#include "Platform/Sandbox.h"
#include "Platform/UserDefaults.h"
#include "Platform/Window.h"
#include "Utils/OLJSONLib.h"

using platform::Value;

// Keeps the library's process-wide state behind short accessors, forwards device questions to the
// context manager, and assembles the session information dictionary. The session life cycle uses
// the same object from the main thread and from its timer, so the stored values are copied in and
// out under mutex_, while the timer handle of a background stay has a lock of its own, stayMutex_.
// sessionInfo extends what sessionInfoForContext builds and then signals the semaphore that a
// sender may be waiting on. The wrong-key flag and the launch count live in the user defaults
// instead, so they outlast the process.
const double OLDefaultMaxBackgroundTimeWithinSession = 120;
const double OLMinimumRemainingBackgroundActivityTime = 40;
const double OLMinimumRemainingBackgroundActivityTimeLessThanOS6 = 280;

// These strings name entries that persist between launches. With a changed string the value stored
// earlier is no longer found; the launch count, for one, would start again at 1.
const char* const OLUserDefaultsAppCountKey = "OLUserDefaultsAppCountKey";
// Used as a prefix: the flag is stored under this text followed by the API key, so for a key "abc"
// the entry is "OLUserDefaultsWrongAPIKeyKeyabc".
const char* const OLUserDefaultsWrongAPIKeyKey = "OLUserDefaultsWrongAPIKeyKey";
const char* const OLUserDefaultsLoggedOptOutKey = "OLUserDefaultsLoggedOptOutKey";
const char* const OLUserDefaultsSettingsEnableLogging = "ol_enable_logging";
const char* const OLHasEverRegisteredForPush = "OLHasEverRegisteredForPush";
const char* const OLUserDefaultsSubDomainKey = "OLUserDefaultsSubDomainKey";
const char* const OLUserDefaultsDebugSymbolsFoundKey = "OLUserDefaultsDebugSymbolsFoundKey";

const char* const OLSessionInfoKeyDeviceId = "deviceId";
const char* const OLSessionInfoKeyDeviceType = "deviceType";
const char* const OLSessionInfoKeyOS = "OS";
const char* const OLSessionInfoKeyLanguage = "lang";
const char* const OLSessionInfoKeyIsJailbroken = "jailbroken";
const char* const OLSessionInfoKeyDeviceModel = "deviceModel";
const char* const OLSessionInfoKeyMCC = "MCC";
const char* const OLSessionInfoKeyMNC = "MNC";
const char* const OLSessionInfoKeyTimezone = "timezone";
const char* const OLSessionInfoKeyTimezoneName = "timezoneName";
const char* const OLSessionInfoKeyAppBundleId = "bundleId";
const char* const OLSessionInfoKeyAppBundleVersion = "bundleVersion";
const char* const OLSessionInfoKeyAppBuildNumber = "buildNumber";
const char* const OLSessionInfoKeyUserInterfaceIdiom = "interfaceIdiom";
const char* const OLSessionInfoKeySessionTimeout = "sessionTimeout";
const char* const OLSessionInfoKeySDKVersion = "sdkVersion";
const char* const OLSessionInfoKeySDKPlatform = "sdkPlatform";
const char* const OLPlatformIOS = "iOS";
const char* const OLSDKVersion = OSTRELSOFT_VERSION_STRING;

std::shared_ptr<OLGeneralManager> OLGeneralManager::sharedGeneralManager() {
    // Allocated once and never deleted, so no static destructor takes the manager away at exit
    // from a timer or queue that still uses it. The language runs this initialiser once even when
    // several threads arrive together.
    static auto* instance = new std::shared_ptr<OLGeneralManager>(std::make_shared<OLGeneralManager>());
    return *instance;
}

// The session-information semaphore starts at 0, so a wait on it blocks until sessionInfo has
// signalled. The validator semaphore and the campaign gate start out null and exist once their
// setters have been called.
OLGeneralManager::OLGeneralManager()
    : sessionInfoSemaphore_(std::make_shared<platform::dispatch::Semaphore>(0)),
      maxBackground_(OLDefaultMaxBackgroundTimeWithinSession) {
    // atof reads the leading number and stops at a second dot: "5.1.1" gives 5.1, which selects
    // 280, and "9.3.5" gives 9.3, which selects 40. Text that starts with no number gives 0 and so
    // selects 280.
    double version = std::atof(platform::Device::current().systemVersion().c_str());
    minimumRemaining_ =
        version <= 6.0 ? OLMinimumRemainingBackgroundActivityTimeLessThanOS6 : OLMinimumRemainingBackgroundActivityTime;
}

void OLGeneralManager::openUrl(const std::string& url) {
    if (!platform::dispatch::isMainThread()) {
        // The URL is captured by value, because the caller's string may be gone when the block
        // runs. On this path the call returns without waiting for the URL to be opened.
        platform::dispatch::Queue::main().async([url] { openUrlOnMain(url); });
        return;
    }
    openUrlOnMain(url);
}

void OLGeneralManager::openUrlOnMain(const std::string& url) {
    OL_ASSERT_MAIN_THREAD();
    auto& app = platform::Application::shared();
    if (app.respondsToOpenURLWithOptions())
        app.openURL(url, platform::Dictionary{}, nullptr);
    else
        app.openURL(url);
}

// --- Stored values ----------------------------------------------------------------

std::optional<std::string> OLGeneralManager::OLId() {
    // The value is copied while the lock is held; a returned reference could be read while setOLId
    // replaces the text.
    platform::MutexLock lock(mutex_);
    return olId_;
}

void OLGeneralManager::setOLId(const std::optional<std::string>& key) {
    platform::MutexLock lock(mutex_);
    olId_ = key;
}

std::optional<std::string> OLGeneralManager::subdomain() {
    platform::MutexLock lock(mutex_);
    return subdomain_;
}

void OLGeneralManager::setSubdomain(const std::optional<std::string>& subdomain) {
    platform::MutexLock lock(mutex_);
    subdomain_ = subdomain;
}

std::optional<std::string> OLGeneralManager::appGroup() {
    platform::MutexLock lock(mutex_);
    return appGroup_;
}

void OLGeneralManager::setAppGroup(const std::optional<std::string>& group) {
    platform::MutexLock lock(mutex_);
    appGroup_ = group;
}

platform::Size OLGeneralManager::srceenSize() const { return platform::KeyWindow::bounds().value_or(platform::Size{}); }

// Set by startNewSession from the request manager's last log date, and back to nullopt when the
// session is ended, whether by endSession, the background timer or a late return.
std::optional<platform::Date> OLGeneralManager::sessionStartTime() {
    platform::MutexLock lock(mutex_);
    return sessionStartTime_;
}

void OLGeneralManager::setSessionStartTime(std::optional<platform::Date> date) {
    platform::MutexLock lock(mutex_);
    sessionStartTime_ = date;
}

double OLGeneralManager::backgroundTimeRemaining() const {
    return platform::Application::shared().backgroundTimeRemaining();
}

// The block captures nothing, so it can be kept and called without regard to the manager's
// lifetime.
std::function<Value(const Value&)> OLGeneralManager::JSONSerializingHelperBlock() const {
    return [](const Value& v) { return OLJSONLib::convertValue(v); };
}

// Hands out a shared owner and releases mutex_ before the caller waits. A waiting thread thus
// blocks no other accessor and keeps its semaphore alive even if the setter replaces or drops it
// meanwhile.
std::shared_ptr<platform::dispatch::Semaphore> OLGeneralManager::sessionInfoSemaphore() {
    platform::MutexLock lock(mutex_);
    return sessionInfoSemaphore_;
}

void OLGeneralManager::setSessionInfoSemaphore(std::shared_ptr<platform::dispatch::Semaphore> s) {
    platform::MutexLock lock(mutex_);
    sessionInfoSemaphore_ = std::move(s);
}

std::shared_ptr<platform::dispatch::Semaphore> OLGeneralManager::validatorApiKeySemaphore() {
    platform::MutexLock lock(mutex_);
    return validatorApiKeySemaphore_;
}

void OLGeneralManager::setValidatorApiKeySemaphore(std::shared_ptr<platform::dispatch::Semaphore> s) {
    platform::MutexLock lock(mutex_);
    validatorApiKeySemaphore_ = std::move(s);
}

// Null before the first background stay and after a drop, so callers test the result, as
// willEnterForeground does before opening the gate.
std::shared_ptr<platform::dispatch::DeferralGate> OLGeneralManager::contextualBackgroundCampaignSemaphore() {
    platform::MutexLock lock(mutex_);
    return backgroundCampaignGate_;
}

void OLGeneralManager::setContextualBackgroundCampaignSemaphore(std::shared_ptr<platform::dispatch::DeferralGate> g) {
    platform::MutexLock lock(mutex_);
    backgroundCampaignGate_ = std::move(g);
}

void OLGeneralManager::dropContextualBackgroundCampaignSemaphore(
    const std::shared_ptr<platform::dispatch::DeferralGate>& g) {
    platform::MutexLock lock(mutex_);
    // The comparison is by object and shares the lock with the reset, so a gate installed by a
    // newer stay cannot slip in between and be lost. An outdated gate passed in changes nothing.
    if (backgroundCampaignGate_ == g) backgroundCampaignGate_.reset();
}

platform::dispatch::TimerHandle OLGeneralManager::timerBackground() {
    // Takes stayMutex_ and not mutex_, because the handle is part of the stay: didEnterBackground
    // sets it, and the return or the timer's action clears it, under this lock.
    platform::MutexLock lock(stayMutex_);
    return timerBackground_;
}

// --- Pass-through ---------------------------------------------------------------------

std::string OLGeneralManager::deviceId() { return OLContextManager::manager()->deviceId(); }
bool OLGeneralManager::isDebug() { return OLContextManager::manager()->isDebug(); }
void OLGeneralManager::setIsDebug(bool debug) { OLContextManager::manager()->setIsDebug(debug); }
std::string OLGeneralManager::APIContext() { return OLContextManager::manager()->APIContext(); }
std::string OLGeneralManager::userInterfaceIdiom() { return OLContextManager::manager()->userInterfaceIdiom(); }

std::optional<std::string> OLGeneralManager::currentUserId() { return OLUserManager::currentUserIdentifier(); }

std::string OLGeneralManager::storagePath() { return platform::Sandbox::caches().string(); }

std::string OLGeneralManager::serializationFileName() { return storagePath() + "/.OLData.json"; }

// A missing count reads as 0 and a negative one restarts: nothing stored gives 1, 4 gives 5, -3
// gives 1. startNewSession calls this, so a return that opens a new session is counted as well as
// a launch.
void OLGeneralManager::incrementAppLaunchCount() {
    auto defaults = platform::UserDefaults::standard();
    std::int64_t count = defaults->objectForKey(OLUserDefaultsAppCountKey).intOr(0);
    defaults->setObject(Value(count < 0 ? 1 : count + 1), OLUserDefaultsAppCountKey);
    defaults->synchronize();
}

// --- Session information -----------------------------------------------------------------

platform::Value OLGeneralManager::sessionInfoForContext(std::int64_t context) {
    auto& device = platform::Device::current();
    auto& bundle = platform::Bundle::main();
    Value crashSystem = platform::CrashReporter::systemInfo();
    platform::Dictionary info;
    // What the device or bundle cannot supply is left out and not stored empty, so a reader of the
    // dictionary must accept absent keys.
    if (auto id = OLContextManager::manager()->deviceIdForContext(context)) info[OLSessionInfoKeyDeviceId] = *id;
    info[OLSessionInfoKeyDeviceType] = OLContextManager::manager()->platform();
    info[OLSessionInfoKeyOS] = device.systemVersion();
    auto langs = device.preferredLanguages();
    if (!langs.empty()) info[OLSessionInfoKeyLanguage] = langs.front();
    // The type tests keep out a missing or differently typed entry. An absent key therefore means
    // unknown, not false.
    if (crashSystem["isJailbroken"].isBool()) info[OLSessionInfoKeyIsJailbroken] = crashSystem["isJailbroken"];
    if (crashSystem["model"].isString()) info[OLSessionInfoKeyDeviceModel] = crashSystem["model"];
    if (auto carrier = platform::Carrier::subscriber()) {
        if (!carrier->mobileCountryCode.empty()) info[OLSessionInfoKeyMCC] = carrier->mobileCountryCode;
        if (!carrier->mobileNetworkCode.empty()) info[OLSessionInfoKeyMNC] = carrier->mobileNetworkCode;
    }
    info[OLSessionInfoKeyTimezone] = static_cast<std::int64_t>(device.timeZoneOffsetSeconds());
    auto bundleId = bundle.bundleIdentifier();
    if (!bundleId.empty()) info[OLSessionInfoKeyAppBundleId] = bundleId;
    if (auto v = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString"); !v.isNull())
        info[OLSessionInfoKeyAppBundleVersion] = v;
    if (auto v = bundle.objectForInfoDictionaryKey("CFBundleVersion"); !v.isNull())
        info[OLSessionInfoKeyAppBuildNumber] = v;
    info[OLSessionInfoKeyUserInterfaceIdiom] = userInterfaceIdiom();
    // Read at the moment of building: 120 unless setMaxBackgroundTimeWithinSession has changed it.
    info[OLSessionInfoKeySessionTimeout] = static_cast<double>(maxBackgroundTimeWithinSession());
    info[OLSessionInfoKeySDKVersion] = OLSDKVersion;
    info[OLSessionInfoKeySDKPlatform] = OLPlatformIOS;
    return Value(std::move(info));
}

platform::Value OLGeneralManager::sessionInfo() {
    // The time zone name and the signal belong to this method; a direct call of
    // sessionInfoForContext gives neither.
    Value info = sessionInfoForContext(0);
    auto name = platform::Device::current().timeZoneName();
    if (!name.empty()) info[OLSessionInfoKeyTimezoneName] = name;
    // Comes after the dictionary is complete. Signals add up, so a wait that begins after this
    // call still gets through. The test covers a semaphore already dropped through its setter.
    if (auto s = sessionInfoSemaphore()) s->signal();
    return info;
}

// --- Wrong API key -------------------------------------------------------------------------

bool OLGeneralManager::APIKeySeemsWrong() {
    // The flag belongs to the current API key: after another key is configured, another entry is
    // read and the old verdict stays with the old key. While no key is set, the bare prefix is the
    // name.
    return platform::UserDefaults::standard()->boolForKey(std::string(OLUserDefaultsWrongAPIKeyKey) +
                                                          OLId().value_or(""));
}

void OLGeneralManager::setAPIKeySeemsWrong() {
    auto defaults = platform::UserDefaults::standard();
    // The name must be composed exactly as in APIKeySeemsWrong and clearAPIKeySeemsWrong, or a
    // stored flag could be neither seen nor removed.
    defaults->setObject(true, std::string(OLUserDefaultsWrongAPIKeyKey) + OLId().value_or(""));
    defaults->synchronize();
}

void OLGeneralManager::clearAPIKeySeemsWrong() {
    // With no flag set for the current key, the call costs one read and neither writes nor
    // synchronizes the defaults.
    if (!APIKeySeemsWrong()) return;
    auto defaults = platform::UserDefaults::standard();
    defaults->removeObjectForKey(std::string(OLUserDefaultsWrongAPIKeyKey) + OLId().value_or(""));
    defaults->synchronize();
}

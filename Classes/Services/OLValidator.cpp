/*
 * Reports the state of the host's integration in a single alert. A check queued at configuration
 * waits on a serial queue for the server's answer, then moves to the main queue, where the status
 * texts are joined into one message. Connection and URL scheme decide the verdict in the title,
 * joined by Tune's two results when that SDK is present and past its first counted start. User
 * defaults carry the state between runs: the force key, plus the implemented and tested flags
 * behind the button marks. The buttons start test actions that set those tested flags, so a new
 * mark shows the next time the alert is built.
 */
#include "Services/OLValidator.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Model/OLCampaign.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/UrlLoading.h"
#include "Platform/UserDefaults.h"
#include "Platform/Uuid.h"
#include "Services/OLAPIManager.h"
#include "Services/OLAdaptiveSDKManager.h"
#include "Services/OLEntryHooks.h"
#include "Utils/OLDateFormatterCache.h"

using platform::Value;

const long long OLIndexForForcedCrash = 94242429;
// Only the presence of this key counts, so even a stored false forces the dialog.
const char* const OLValidatorForceDisplayKey = "OLVAlidatorForceDisplay";
const char* const OLUserDefaultsTestedAutoRichCampaignsKey = "OLUserDefaultsTestedAutoRichCampaignsKey";
const char* const OLUserDefaultsTestedManualRichCampaignsKey = "OLUserDefaultsTestedManualRichCampaignsKey";
const char* const OLUserDefaultsTestedCustomParamsKey = "OLUserDefaultsTestedCustomParamsKey";
const char* const OLUserDefaultsImplementedCustomParamsKey = "OLUserDefaultsImplementedCustomParamsKey";
const char* const OLUserDefaultsImplementedManualRichCampaignsKey = "OLUserDefaultsImplementedManualRichCampaignsKey";

std::string kOLValidatorTestPageURL() {
    return OLInfoSetting("OLValidatorTestPageURL", "https://www.ostrelsoft.com/sdk/validator-test-page");
}

namespace {

// updateMessage compares a status with exactly this text, so a status that merely contains it,
// such as "implemented 👍", does not count as passed.
const char* const kPass = "\xF0\x9F\x91\x8D";  // 👍
const char* const kDashes =
    "\n\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93"
    "\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93"
    "\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93";
const char* const kTuneYes = "\xEE\x80\x8E";  // U+E00E
const char* const kTuneNo = "\xEE\x90\xA1";   // U+E421
const double kAuthWait = 5;
const double kTestedDelay = 3;

// Atomic because the host's thread sets it while the auth queue reads it. Nothing here sets it
// back, so disabling lasts for the life of the process.
std::atomic<bool> gDisabled{false};

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The host's application delegate, behind the proxy when the proxy stands in front of it.
std::shared_ptr<OLOstrelsoftDelegate> hostDelegate() { return OLEntryHooks::hostApplicationDelegate(); }

bool hostImplements(OLOstrelsoftDelegate::HostOperation op) {
    auto host = hostDelegate();
    return host && host->respondsToHost(op);
}

// A missing or non-array Info.plist entry counts as the mode being off.
bool backgroundModeOn(const char* mode) {
    Value modes = platform::Bundle::main().objectForInfoDictionaryKey("UIBackgroundModes");
    if (!modes.isArray()) return false;
    for (const auto& m : *modes.array())
        if (m.stringOr() == mode) return true;
    return false;
}

// Records whether the method is present now; a change clears its tested flag.
void recordImplemented(const std::shared_ptr<platform::UserDefaults>& defaults, const char* implementedKey,
                       const char* testedKey, bool implemented) {
    // The null test matters for an absent method: boolOr(false) would equal it and nothing would
    // be recorded. Example: on the first run with the method present, implemented becomes true and
    // tested false; a later run with it still present writes nothing, so a tested mark survives;
    // once the method is removed, true differs from false and both flags are written as false.
    Value recorded = defaults->objectForKey(implementedKey);
    if (recorded.isNull() || recorded.boolOr(false) != implemented) {
        defaults->setObject(implemented, implementedKey);
        defaults->setObject(false, testedKey);
    }
}

// Serial, so one check ends before the next begins. The general manager is given one semaphore at
// a time, and overlapping checks would replace each other's.
platform::dispatch::Queue& authQueue() {
    // The shared_ptr sits on the heap and is not deleted, so no static destructor takes the queue
    // away at exit while a check may still be waiting on it.
    static auto* queue = new std::shared_ptr<platform::dispatch::Queue>(
        platform::dispatch::Queue::serial("OLValidatorAuthQueue"));
    return **queue;
}

}  // namespace

std::string OLValidator::deviceIdentifierText() {
    // The entry class's deviceUUID: the identifier as a UUID's upper-case text.
    auto deviceId = OLGeneralManager::sharedGeneralManager()->deviceId();
    if (auto uuid = platform::parseUUID(deviceId)) return *uuid;
    return deviceId;
}

void OLValidator::validateSetup() {
    // Everything runs on the queue, so the configuring thread is not held up by the wait below.
    authQueue().async([] {
        auto defaults = platform::UserDefaults::standard();
        bool forced = !defaults->objectForKey(OLValidatorForceDisplayKey).isNull();
        if (!OLGeneralManager::sharedGeneralManager()->isDebug() && !forced) return;
        if (gDisabled.load()) return;
        auto general = OLGeneralManager::sharedGeneralManager();
        auto semaphore = std::make_shared<platform::dispatch::Semaphore>(0);
        // Must be handed over before the wait starts, or an answer would have nothing to signal.
        // It is taken back afterwards, so a late answer does not find the semaphore of a finished
        // check.
        general->setValidatorApiKeySemaphore(semaphore);
        // The deployment answer signals it; the dialog comes anyway after the wait.
        semaphore->wait(kAuthWait);
        general->setValidatorApiKeySemaphore(nullptr);
        // Runs whether the semaphore was signalled or the wait ran out; the connection row tells
        // the two apart through APIKeyStatus.
        displayValidator();
    });
}

void OLValidator::disableValidator() { gDisabled.store(true); }

void OLValidator::displayValidator() {
    // A call from the auth queue returns at once and the alert follows later, while a call already
    // on the main thread builds it before returning.
    if (!platform::dispatch::isMainThread()) {
        platform::dispatch::Queue::main().async([] { displayValidatorOnMain(); });
        return;
    }
    displayValidatorOnMain();
}

std::string OLValidator::APIKeyStatus() {
    auto general = OLGeneralManager::sharedGeneralManager();
    // A known subdomain is the proof of a connection. The last text is the fallback for everything
    // else, not the result of a network probe, so it also appears when no answer has come yet.
    if (general->subdomain()) return kPass;
    if (general->APIKeySeemsWrong()) return "Wrong API Key";
    return "No internet access";
}

std::string OLValidator::URLSchemeStatus() {
    auto& bundle = platform::Bundle::main();
    std::string identifier = bundle.bundleIdentifier();
    Value types = bundle.objectForInfoDictionaryKey("CFBundleURLTypes");
    if (types.isArray()) {
        for (const auto& type : *types.array()) {
            const Value& schemes = type["CFBundleURLSchemes"];
            if (!schemes.isArray()) continue;
            // The match is exact and case-sensitive, and one hit in any URL type is enough: an app
            // with the identifier com.example.app passes only if some type lists the scheme
            // "com.example.app".
            for (const auto& scheme : *schemes.array())
                if (scheme.isString() && *scheme.string() == identifier) return kPass;
        }
    }
    return "not set";
}

std::string OLValidator::customParamsStatus() {
    return hostImplements(OLOstrelsoftDelegate::HostOperation::ShouldHandleParameters)
               ? std::string("implemented ") + kPass
               : "not handled";
}

std::string OLValidator::manualRichStatus() {
    return hostImplements(OLOstrelsoftDelegate::HostOperation::ShouldHandleWebViewUrl)
               ? std::string("implemented ") + kPass
               : "Automatic only";
}

std::string OLValidator::remoteNotificationAvailable() {
    return backgroundModeOn("remote-notification") ? "Activated" : "No activated";
}

std::string OLValidator::backgroundFetchAvailable() { return backgroundModeOn("fetch") ? "Activated" : "No activated"; }

bool OLValidator::updateMessage(std::string& message, const std::string& status, const std::string& key) {
    // Example: an empty message with key "URL Scheme" and status "not set" becomes "URL Scheme:
    // not set" and returns false; the next row then starts on a new line.
    message += (message.empty() ? "" : "\n") + key + ": " + status;
    return status == kPass;
}

std::string OLValidator::buttonTitle(const std::string& title, bool tested) {
    return title + "  " + (tested ? "\xE2\x9C\x85" : "\xE2\x9D\x94");  // ✅ / ❔
}

void OLValidator::displayValidatorOnMain() {
    OL_ASSERT_MAIN_THREAD();
    auto defaults = platform::UserDefaults::standard();
    // Forcing works for one display: the key is consumed here, before the alert is built, also
    // when displayValidator is called directly.
    defaults->removeObjectForKey(OLValidatorForceDisplayKey);
    defaults->synchronize();

    auto general = OLGeneralManager::sharedGeneralManager();
    // Upper-cased here because an identifier that is not a UUID comes back in its own case. The
    // mail sends it without this change.
    std::string message = "Device ID:\n" + upper(deviceIdentifierText());
    bool connected = updateMessage(message, APIKeyStatus(), "Connection with server");
    message += general->isDebug() ? "\n(currently sending in debug mode)" : "\n(currently sendind in release mode)";
    bool scheme = updateMessage(message, URLSchemeStatus(), "URL Scheme");
    // The results of the rows from here on are ignored: optional methods and capabilities inform
    // the reader but leave the verdict alone.
    message += std::string(kDashes) + "\nOptional delegate methods:";
    updateMessage(message, customParamsStatus(), "Custom params");
    updateMessage(message, manualRichStatus(), "Rich campaigns");
    message += std::string(kDashes) + "\nCapabilities Project:";
    updateMessage(message, remoteNotificationAvailable(), "Remote notification");
    updateMessage(message, backgroundFetchAvailable(), "Background Fetch");

    // The recorded state is whether the method is there, so adding or removing
    // it asks for its test again.
    recordImplemented(defaults, OLUserDefaultsImplementedCustomParamsKey, OLUserDefaultsTestedCustomParamsKey,
                      hostImplements(OLOstrelsoftDelegate::HostOperation::ShouldHandleParameters));
    recordImplemented(defaults, OLUserDefaultsImplementedManualRichCampaignsKey,
                      OLUserDefaultsTestedManualRichCampaignsKey,
                      hostImplements(OLOstrelsoftDelegate::HostOperation::ShouldHandleWebViewUrl));
    // The flags must be brought up to date before the button titles below read them, or a
    // just-changed method would still show its old mark.
    defaults->synchronize();

    bool complete = connected && scheme;
    auto adaptive = OLAdaptiveSDKManager::manager();
    if (adaptive->tuneIsInstalled()) {
        defaults->synchronize();
        // While the app count is 1, Tune's state is not queried and the verdict rests on
        // connection and scheme alone.
        if (defaults->integerForKey(OLUserDefaultsAppCountKey) == 1) {
            message += std::string(kDashes) +
                       "\nTune is linked to your project, If you want to check if it is correctly configured with "
                       "Ostrelmark, please restart your app";
        } else {
            bool configured = adaptive->tuneIsConfigured();
            bool correct = adaptive->tuneIsCorrectlyConfigured();
            message += std::string(kDashes) + "\nTune is linked to your project:\nTune is  configured:" +
                       (configured ? kTuneYes : kTuneNo) + "\nTune has the right userId: " +
                       (correct ? kTuneYes : kTuneNo);
            // Example: connection and scheme pass and Tune is configured, but its userId is wrong,
            // so the title says "incomplete".
            complete = complete && configured && correct;
        }
    }

    platform::AlertRequest alert;
    alert.title = std::string("Ostrelmark setup:\n") +
                  (complete ? "looks OK \xF0\x9F\x91\x8F" : "incomplete \xF0\x9F\x98\x95");  // 👏 / 😕
    alert.message = message;
    alert.cancelTitle = "dismiss";
    alert.otherTitles = {
        buttonTitle("test auto rich campaign", defaults->boolForKey(OLUserDefaultsTestedAutoRichCampaignsKey)),
        buttonTitle("test manual rich campaign", defaults->boolForKey(OLUserDefaultsTestedManualRichCampaignsKey)),
        buttonTitle("test custom params", defaults->boolForKey(OLUserDefaultsTestedCustomParamsKey)),
        "Send device ID by e-mail",
    };
    // The index is the position in otherTitles, so the cases must keep the same order as the
    // titles: 0 is the auto rich test, 3 the mail.
    alert.onOther = [](int index) {
        switch (index) {
            case 0: testAutoRich(); break;
            case 1: testManualRich(); break;
            case 2: testCustomParams(); break;
            case 3: sendDeviceIdMail(); break;
            default: break;
        }
    };
    alert.onCancel = [] {};
    platform::AlertPresenter::shared().show(std::move(alert));
}

void OLValidator::testRich(bool autoDisplay, const char* testedKey) {
    auto campaign = std::make_shared<OLCampaign>();
    // The date pattern goes down to milliseconds, so repeated tests get different identifiers.
    campaign->setIdentifier("TESTCMP-" + OLDateFormatterCache::dateFormatter().stringFromDate(platform::Clock::now()));
    auto contents = std::make_shared<OLCampaignContents>();
    contents->setInappContentUrl(kOLValidatorTestPageURL());
    contents->setInappContentAutoDisplay(autoDisplay);
    campaign->setContents(contents);
    // The rich-page presenter, once one is linked in.
    if (auto rich = OLCampaignManager::presenter(OLCampaignPresenterKind::Rich)) rich->showCampaign(campaign);
    // Copied into a string so the delayed block owns its key and does not depend on the caller's
    // pointer.
    std::string key = testedKey;
    platform::dispatch::Queue::main().after(kTestedDelay, [key] {
        platform::UserDefaults::standard()->setObject(true, key);
    });
}

void OLValidator::testAutoRich() { testRich(true, OLUserDefaultsTestedAutoRichCampaignsKey); }

void OLValidator::testManualRich() { testRich(false, OLUserDefaultsTestedManualRichCampaignsKey); }

// Calls the host twice, first with a null value and then with a one-entry dictionary, so both its
// empty and its filled paths run.
void OLValidator::testCustomParams() {
    auto host = hostDelegate();
    if (host && host->respondsToHost(OLOstrelsoftDelegate::HostOperation::ShouldHandleParameters)) {
        // The host may call what it is given: a completion that does nothing, never none.
        OL_LOG_DEV("Testing empty custom params");
        host->ostrelsoftShouldHandleParameters(Value(), std::nullopt, std::nullopt, [] {});
        OL_LOG_DEV("Testing random custom params");
        host->ostrelsoftShouldHandleParameters(Value(platform::Dictionary{{"abcdefghi", 42}}), std::nullopt,
                                               std::nullopt, [] {});
    }
    platform::UserDefaults::standard()->setObject(true, OLUserDefaultsTestedCustomParamsKey);
}

void OLValidator::sendDeviceIdMail() {
    // The identifier is percent-encoded because it need not be a UUID, and characters such as &
    // would otherwise end the body field.
    std::string url = "mailto:?subject=[Ostrelmark]%20DeviceID&body=" + platform::net::percentEncode(deviceIdentifierText());
    if (platform::Application::shared().canOpenURL(url)) OLGeneralManager::openUrl(url);
}

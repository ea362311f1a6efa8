// Remote notifications: registration and device tokens, and the arrival,
// foreground presentation and opening of the library's notifications (those
// whose payload has an "OL" dictionary). Every other notification goes to the
// host's delegates unchanged.
#include "App/OLOstrelsoft.h"

#include "App/OLProxyHooks.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLInBoxManager.h"
#include "Managers/OLLog.h"
#include "Model/OLCampaign.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Bundle.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/ModelMapper.h"
#include "Platform/UserDefaults.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLCallOnce.h"
#include "Utils/OLHelpers.h"

using platform::Dictionary;
using platform::Value;

// A payload handled here looks like {"aps": {"alert": "Hello"}, "OL": {"i": "42", "c": {"k": "v"},
// "d": 1}}: the system's part under "aps", the library's part under "OL".
const char* const OLServerKeyOstrelAppNotificationApsKey = "aps";
const char* const OLServerKeyOstrelAppNotificationAlertKey = "alert";
const char* const OLServerKeyOstrelAppNotificationDict = "OL";
const char* const OLServerKeyOstrelAppNotificationId = "i";
const char* const OLServerKeyOstrelAppNotificationCustomParams = "c";
const char* const OLServerKeyOstrelAppNotificationShowAlert = "d";
const char* const OLServerKeyOstrelAppNotificationURL = "dlu";
// The dotted names are paths made of the keys above: "OL.c" stands for the entry "c" inside the
// dictionary "OL".
const char* const OLServerKeyOstrelAppNotificationDictAndCustomParams = "OL.c";
const char* const OLServerKeyOstrelAppNotificationApsAndAlert = "aps.alert";
const char* const OLServerKeyOstrelAppNotificationDictAndURL = "OL.dlu";
const char* const OLServerKeyOstrelAppNotificationOstrelAndId = "OL.i";
// Passed as the action identifier when a notification arrives in the foreground. Unless the host
// registers a titled action of this very name, no title is found for it, and the log entry then
// keeps the plain notification identifier.
const char* const OLPushDisplayInForegroundIdentifier = "OLPushDisplayInForegroundIdentifier";

namespace {

using HostOperation = OLOstrelsoftDelegate::HostOperation;
using AppOperation = platform::ApplicationDelegate::Operation;

// The types the library registers: badge, sound and alert.
constexpr int kAllNotificationTypes =
    platform::UserNotificationTypeBadge | platform::UserNotificationTypeSound | platform::UserNotificationTypeAlert;
// Keys added to the custom parameters when an action is known.
const char* const kActionIdentifierKey = "actionIdentifier";
const char* const kActionTitleKey = "actionTitle";
const char* const kLocalizationTable = "InfoPlist";

// "d": a number or a text read as a boolean; anything else is false.
bool showAlertValue(const Value& v) {
    if (v.isNumber()) return v.boolOr(false);
    if (const auto* text = v.string()) return platform::model::boolValueOfText(*text);
    return false;
}

// The title of the action `identifier` among the application's registered
// categories: in each category the default context's actions first, then
// the minimal context's; only an action with a title counts.
std::optional<std::string> actionTitle(const std::string& identifier) {
    auto& app = platform::Application::shared();
    // Where the application cannot report its settings there are no categories to search, and the
    // action is treated as one without a title.
    if (!app.respondsToCurrentUserNotificationSettings()) return std::nullopt;
    // An action that matches but has no title does not end the search: a later context or category
    // may hold the same identifier with a title.
    for (const auto& category : app.currentUserNotificationSettings().categories)
        for (const auto* actions : {&category.defaultActions, &category.minimalActions})
            for (const auto& action : *actions)
                if (action.identifier == identifier && action.title) return action.title;
    return std::nullopt;
}

std::shared_ptr<OLRequestManager> requests() { return OLRequestManager::sharedRequestManager(); }

std::string localized(const char* key) { return platform::Bundle::main().localizedString(key, "", kLocalizationTable); }

// Opens a link on the main queue when some application handles it.
void openLinkOnMain(const std::string& url) {
    // The block owns a copy of the link, since it runs after the caller has returned. Whether an
    // application handles the link is asked only then, on the main queue.
    platform::dispatch::Queue::main().async([url] {
        if (platform::Application::shared().canOpenURL(url)) OLGeneralManager::openUrl(url);
    });
}

}  // namespace

// --- Registration ------------------------------------------------------------------------------

void OLOstrelsoft::registerForPush() {
    // The flag is read inside the block, not at the time of the call. It is set only when a device
    // token has arrived, so until then every call registers again, also after a failed attempt.
    platform::dispatch::Queue::main().async([] {
        if (!platform::UserDefaults::standard()->boolForKey(OLHasEverRegisteredForPush)) forceRegisterForPush();
    });
}

// Asks for the three notification types first, then for the device token, and lets the host add
// its categories last. The settings registered here carry no categories, and a later registration
// of settings replaces an earlier one on this platform, so the host's turn has to stay at the end.
void OLOstrelsoft::forceRegisterForPush() {
    auto& app = platform::Application::shared();
    if (app.respondsToRegisterForRemoteNotifications()) {
        app.registerUserNotificationSettings(platform::UserNotificationSettings{kAllNotificationTypes, {}});
        app.registerForRemoteNotifications();
    }
    // Logged outside the condition: the attempt is recorded even when the application cannot
    // register for remote notifications.
    requests()->saveLog(OLLog::logWithType(3, OLLogNameTriedRegistrationForRemoteNotificationThroughSDK));
    // The host registers its categories now, for instance through registerNotificationSettings.
    if (auto host = sharedOL()->getRespondDelegate(HostOperation::RegisterNotificationCategories))
        host->ostrelsoftRegisterNotificationCategories();
}

bool OLOstrelsoft::isRegisteredForPushNotifications() {
    // Answers from the types currently allowed, not from the OLHasEverRegisteredForPush flag: it
    // can be true before any token has arrived, and false again after the user has switched
    // notifications off.
    return platform::Application::shared().currentUserNotificationSettings().types != platform::UserNotificationTypeNone;
}

void OLOstrelsoft::registerNotificationSettings(const platform::UserNotificationSettings& settings) {
    platform::Application::shared().registerUserNotificationSettings(settings);
}

// Sends the token together with the device identifier and the types allowed at this moment, split
// into three flags. With badge and alert allowed but not sound, the flags are true, false, true.
// Where the settings cannot be read, nothing is sent.
void OLOstrelsoft::registerForNotificationWithDeviceToken(const platform::Data& token) {
    auto& app = platform::Application::shared();
    if (!app.respondsToCurrentUserNotificationSettings()) return;
    int types = app.currentUserNotificationSettings().types;
    requests()->registerForRemoteNotificationsWithToken(
        token, OLGeneralManager::sharedGeneralManager()->deviceId(), (types & platform::UserNotificationTypeBadge) != 0,
        (types & platform::UserNotificationTypeSound) != 0, (types & platform::UserNotificationTypeAlert) != 0);
}

void OLOstrelsoft::applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::Application& app,
                                                                               const platform::Data& deviceToken) {
    OL_LOG_DEBUG("notification device token: %@", "<" + OLRequestManager::tokenText(deviceToken) + ">");
    registerForNotificationWithDeviceToken(deviceToken);
    auto defaults = platform::UserDefaults::standard();
    // Only the first token writes the flag. From then on registerForPush does nothing, while
    // forceRegisterForPush still registers whenever it is called.
    if (!defaults->boolForKey(OLHasEverRegisteredForPush)) {
        defaults->setObject(Value(true), OLHasEverRegisteredForPush);
        defaults->synchronize();
    }
    // The library has finished with the token before the host hears of it, so a host that calls
    // registerForPush from its callback already finds the flag set.
    if (auto host = hostFor(AppOperation::DidRegisterForRemoteNotificationsWithDeviceToken))
        host->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, deviceToken);
}

// The flag stays as it is, so after a first registration that failed the next registerForPush
// tries again.
void OLOstrelsoft::applicationDidFailToRegisterForRemoteNotificationsWithError(platform::Application& app,
                                                                               const platform::Error& error) {
    OL_LOG_DEV("application:didFailToRegisterForRemoteNotificationsWithError: %@", error.description());
    if (auto host = hostFor(AppOperation::DidFailToRegisterForRemoteNotificationsWithError))
        host->applicationDidFailToRegisterForRemoteNotificationsWithError(app, error);
}

void OLOstrelsoft::applicationDidRegisterUserNotificationSettings(platform::Application& app,
                                                                  const platform::UserNotificationSettings& settings) {
    // respondsTo claims this callback only when the host implements it, so the other branch is met
    // when the method is called without asking first, or when the host changed in between.
    if (auto host = hostFor(AppOperation::DidRegisterUserNotificationSettings)) {
        OL_LOG_DEV("forwarding invocation of selector %@", "application:didRegisterUserNotificationSettings:");
        host->applicationDidRegisterUserNotificationSettings(app, settings);
    } else {
        OL_LOG_DEV("CANNOT forward invocation of selector %@", "application:didRegisterUserNotificationSettings:");
    }
}

// --- Arrival handling ------------------------------------------------------------------------

bool OLOstrelsoft::isOLNotification(const Value& payload) const {
    // The kind matters, not just the key: an "OL" entry that is a text or a number leaves the
    // notification to the host.
    return payload[OLServerKeyOstrelAppNotificationDict].isDictionary();
}

bool OLOstrelsoft::didReceiveNotification(const Value& payload) {
    // No action and nothing to complete: the form for callers without a completion handler of
    // their own.
    return didReceiveNotification(payload, std::nullopt, nullptr);
}

// True means the library took the notification and the caller must not pass it to the host. On
// false the completion handler has not been called and is not kept, so a caller that may get false
// must hold on to its own; the callbacks below do this by passing an empty handler, or by testing
// isOLNotification first.
bool OLOstrelsoft::didReceiveNotification(const Value& payload, const std::optional<std::string>& actionIdentifier,
                                          std::function<void()> completionHandler) {
    // 1. Only the library's notifications carry an "OL" dictionary.
    if (!isOLNotification(payload)) {
        OL_LOG_DEV("notification without an Ostrelsoft dictionary, not handled");
        return false;
    }
    Value dictionary = payload[OLServerKeyOstrelAppNotificationDict];
    // Values of the wrong kind count as absent: parameters that are not a
    // dictionary, an identifier that is not text.
    if (dictionary.contains(OLServerKeyOstrelAppNotificationCustomParams) &&
        !dictionary[OLServerKeyOstrelAppNotificationCustomParams].isDictionary())
        dictionary.erase(OLServerKeyOstrelAppNotificationCustomParams);
    // A missing identifier, or one that is not text, is carried on as the result of stringOr; the
    // last step runs only for an identifier that is not empty.
    const std::string identifier = dictionary[OLServerKeyOstrelAppNotificationId].stringOr();

    // 2-3. An action the host registered gives a title; then the details say
    // which one, and the parameters carry it too.
    std::optional<std::string> title;
    // An identifier without a registered title changes neither the log details nor the parameters,
    // but it is still handed to the campaign manager below.
    if (actionIdentifier) title = actionTitle(*actionIdentifier);
    Value details(identifier);
    if (actionIdentifier && title) {
        // For notification "42" and an action "reply" titled "Reply", the details become
        // {"identifier": "42", "alertIdentifier": "reply", "alertTitle": "Reply"}, and the
        // parameters gain "actionIdentifier": "reply" and "actionTitle": "Reply".
        details = Value(Dictionary{{"identifier", identifier}, {"alertIdentifier", *actionIdentifier}, {"alertTitle", *title}});
        Value params = dictionary[OLServerKeyOstrelAppNotificationCustomParams];
        // A notification sent without parameters gets a dictionary here, so the host still learns
        // which action was chosen.
        if (!params.isDictionary()) params = Value(Dictionary{});
        // These keys overwrite entries of the same name sent in the payload.
        params[kActionIdentifierKey] = *actionIdentifier;
        params[kActionTitleKey] = *title;
        // The extended parameters have to be stored back, because the campaign manager receives
        // the dictionary and not this variable.
        dictionary[OLServerKeyOstrelAppNotificationCustomParams] = params;
    }

    // 4. Opened from outside (inactive or in the background), or received while active.
    auto& app = platform::Application::shared();
    // Read once, so that the name of the log entry and the decision about the alert further down
    // rest on the same state. Inactive counts as opened from outside, just like background.
    bool active = app.state() == platform::ApplicationState::Active;
    const char* name = active ? OLLogNameReceivedRemoteNotification : OLLogNameApplicationOpenedFromPushMessage;
    auto log = OLLog::logWithType(3, name, details);
    if (log && log->isTooBig()) {
        // The event still counts; details no batch could carry stay behind.
        OL_LOG_DEBUG("notification details exceed allowed size, logged without them");
        // The replacement keeps the type and the name and gives up only the details.
        log = OLLog::logWithType(3, name, Value(""));
    }
    requests()->saveLog(log);

    // 5.
    requests()->checkForConversations();

    // 6. Parameters and deep link; the completion reaches the system once.
    OLCampaignManager::manager()->handleOLDictParams(dictionary, actionIdentifier, title,
                                                    OLCallOnce<>(std::move(completionHandler)));

    // 7. Below 10.0 the system shows nothing while the application is active.
    if (!platform::Device::current().systemVersionAtLeast("10.0") && active &&
        showAlertValue(dictionary[OLServerKeyOstrelAppNotificationShowAlert]))
        displayAlertFromNotificationDictionary(payload);

    // 8. The notification stands for the display of the triggered campaign it names.
    if (!identifier.empty()) {
        // An identifier that matches no campaign, or a campaign without a trigger configuration,
        // leaves the automatic campaigns as they are.
        auto campaign = OLCampaign::campaignWithId(identifier);
        if (campaign && campaign->triggersConf()) OLAutomaticCampaignManager::manager()->cancelCampaign(campaign);
    }
    return true;
}

void OLOstrelsoft::displayAlertFromNotificationDictionary(const Value& payload) {
    auto parsed = OLCampaign::parseCustomParameterForNotification(payload);
    auto info = parsed.find("notificationInfo");
    if (info == parsed.end()) return;
    Value params;
    if (auto p = parsed.find("openingParameter"); p != parsed.end() && p->second.isDictionary()) params = p->second;
    std::optional<std::string> link;
    if (auto l = parsed.find("urlInformation"); l != parsed.end() && l->second.isString()) link = *l->second.string();

    std::string title = localized("Notification");
    std::string message;
    const Value& alert = info->second[OLServerKeyOstrelAppNotificationApsKey][OLServerKeyOstrelAppNotificationAlertKey];
    if (const auto* text = alert.string()) {
        message = *text;
    } else if (alert.isDictionary()) {
        message = alert["body"].stringOr();
        if (const auto* t = alert["title"].string()) title = *t;
    }

    platform::AlertRequest request;
    request.title = title;
    request.message = message;
    request.cancelTitle = localized("Dismiss");
    if (!params.isNull() || link) {
        request.otherTitles = {localized("Show")};
        request.onOther = [params, link](int) {
            if (!params.isNull())
                if (auto host = sharedOL()->getRespondDelegate(HostOperation::ShouldHandleParameters))
                    host->ostrelsoftShouldHandleParameters(params, std::nullopt, std::nullopt, nullptr);
            if (!link || !isOpenableLink(*link)) return;
            std::string url = *link;
            if (auto host = sharedOL()->getRespondDelegate(HostOperation::NotificationHandleOpenURLWithCompletion))
                host->ostrelsoftNotificationHandleOpenURLWithCompletion([url] { openLinkOnMain(url); });
            else
                openLinkOnMain(url);
        };
    }
    platform::AlertPresenter::shared().show(std::move(request));
}

// For a start from a notification on systems below 10. A local notification is looked at first and
// its result is final, so the remote entry is read only when there is no local one.
bool OLOstrelsoft::shouldHandleLaunchOptions(const Value& options) {
    // From 10.0 the notification center's delegate hears of the notification.
    if (platform::Device::current().systemVersionAtLeast("10")) return false;
    if (auto local = platform::localNotificationFromValue(options[platform::kApplicationLaunchOptionsLocalNotificationKey]))
        return didReceiveNotification(local->userInfo);
    const Value& remote = options[platform::kApplicationLaunchOptionsRemoteNotificationKey];
    if (isOLNotification(remote)) return didReceiveNotification(remote);
    return false;
}

// --- The application delegate's notification callbacks -------------------------------------

void OLOstrelsoft::applicationDidReceiveRemoteNotification(platform::Application& app, const Value& userInfo) {
    OL_LOG_DEV("application:didReceiveRemoteNotification:");
    if (didReceiveNotification(userInfo)) return;
    if (auto host = hostFor(AppOperation::DidReceiveRemoteNotification))
        host->applicationDidReceiveRemoteNotification(app, userInfo);
}

// Whoever handles the notification, the system's completion has to be called. For the library's
// own it is called at once, a host with this form calls it through the wrapper, and in the
// remaining cases it is called at the end.
void OLOstrelsoft::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    platform::Application& app, const Value& userInfo, platform::FetchCompletionHandler completion) {
    OL_LOG_DEV("application:didReceiveRemoteNotification:fetchCompletionHandler:");
    // The empty handler stands in for the real one, which is answered just below; passing both
    // would complete the same fetch twice.
    if (didReceiveNotification(userInfo, std::nullopt, [] {})) {
        if (completion) completion(platform::BackgroundFetchResult::NewData);
        return;
    }
    if (auto host = hostFor(AppOperation::DidReceiveRemoteNotificationFetchCompletionHandler)) {
        auto self = shared_from_this();
        host->applicationDidReceiveRemoteNotificationFetchCompletionHandler(
            app, userInfo,
            OLCallOnce<platform::BackgroundFetchResult>([self, completion](platform::BackgroundFetchResult result) {
                // The system is answered first, then the session may be closed, because the host's
                // background work has ended. The wrapper lets a host that calls back twice get
                // through only once.
                if (completion) completion(result);
                self->closeSessionIfNeeded();
            }));
        return;
    }
    // A host with only the plain form still hears of its notification.
    if (auto host = hostFor(AppOperation::DidReceiveRemoteNotification))
        host->applicationDidReceiveRemoteNotification(app, userInfo);
    // The plain form has no completion to pass along, so the fetch is completed here whether or
    // not a host was found.
    if (completion) completion(platform::BackgroundFetchResult::NewData);
}

void OLOstrelsoft::applicationDidReceiveLocalNotification(platform::Application& app,
                                                          const platform::LocalNotification& notification) {
    OL_LOG_DEV("application:didReceiveLocalNotification:");
    // Local notifications follow the same rule as remote ones: an "OL" dictionary in their user
    // info makes them the library's.
    if (didReceiveNotification(notification.userInfo)) return;
    if (auto host = hostFor(AppOperation::DidReceiveLocalNotification))
        host->applicationDidReceiveLocalNotification(app, notification);
}

// The identifier goes along, so a titled action reaches the log and the parameters. respondsTo
// always claims this callback, so the completion has to be called here when neither the library
// nor the host takes the action.
void OLOstrelsoft::applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(
    platform::Application& app, const std::string& identifier, const Value& userInfo, std::function<void()> completion) {
    OL_LOG_DEV("application:handleActionWithIdentifier:forRemoteNotification:completionHandler:");
    if (didReceiveNotification(userInfo, identifier, [] {})) {
        if (completion) completion();
        return;
    }
    if (auto host = hostFor(AppOperation::HandleActionWithIdentifierForRemoteNotification)) {
        // From here the host owns the completion. It has been moved away, so the return must keep
        // the call at the end from using it.
        host->applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(app, identifier, userInfo,
                                                                                         std::move(completion));
        return;
    }
    if (completion) completion();
}

// Same path as for a remote notification, with the user info taken from the local one and the host
// asked for its local form.
void OLOstrelsoft::applicationHandleActionWithIdentifierForLocalNotificationCompletionHandler(
    platform::Application& app, const std::string& identifier, const platform::LocalNotification& notification,
    std::function<void()> completion) {
    OL_LOG_DEV("application:handleActionWithIdentifier:forLocalNotification:completionHandler:");
    if (didReceiveNotification(notification.userInfo, identifier, [] {})) {
        if (completion) completion();
        return;
    }
    if (auto host = hostFor(AppOperation::HandleActionWithIdentifierForLocalNotification)) {
        host->applicationHandleActionWithIdentifierForLocalNotificationCompletionHandler(app, identifier, notification,
                                                                                        std::move(completion));
        return;
    }
    if (completion) completion();
}

// --- The notification center's delegate callbacks ----------------------------------------------

void OLOstrelsoft::userNotificationCenterWillPresentNotificationWithCompletionHandler(
    platform::UserNotificationCenter& center, const platform::UserNotification& notification,
    std::function<void(int)> completion) {
    // For the library's notifications the badge and the inbox are brought up to date first, then
    // the system is told what to show, and only then does the common handling run. Others go to
    // the delegate that was set before the library's, if it has this callback.
    OL_LOG_DEV("userNotificationCenter:willPresentNotification:withCompletionHandler:");
    const Value& userInfo = notification.request.userInfo;
    if (isOLNotification(userInfo)) {
        OLProxyHooks::updateBadgeIfNedded(notification);
        OLInBoxManager::shouldSavePushWithNotification(notification);
        // Since didReceiveNotification shows no alert of its own from 10.0 on, this value alone
        // decides whether the notification is visible in the foreground.
        bool show = showAlertValue(userInfo[OLServerKeyOstrelAppNotificationDict][OLServerKeyOstrelAppNotificationShowAlert]);
        if (completion) completion(show ? platform::UserNotificationTypeAlert : platform::UserNotificationTypeNone);
        // The completion has already been used above, so the handling gets an empty one.
        didReceiveNotification(userInfo, std::string(OLPushDisplayInForegroundIdentifier), [] {});
        return;
    }
    auto previous = userNotificationDelegate();
    if (previous && previous->respondsTo(CenterOperation::WillPresentNotification)) {
        previous->userNotificationCenterWillPresentNotificationWithCompletionHandler(center, notification,
                                                                                    std::move(completion));
        return;
    }
    // With no earlier delegate to decide, a notification that is not the library's is shown as an
    // alert.
    if (completion) completion(platform::UserNotificationTypeAlert);
}

void OLOstrelsoft::userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(
    platform::UserNotificationCenter& center, const platform::UserNotificationResponse& response,
    std::function<void()> completion) {
    OL_LOG_DEV("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:");
    const Value& userInfo = response.notification.request.userInfo;
    if (isOLNotification(userInfo)) {
        // The real completion can be moved in here: isOLNotification has just been tested, so the
        // path that returns false without calling it cannot be taken.
        didReceiveNotification(userInfo, response.actionIdentifier, std::move(completion));
        OLInBoxManager::shouldSavePushWithNotification(response.notification);
        return;
    }
    // The inbox keeps only the library's: it decides.
    OLInBoxManager::shouldSavePushWithNotification(response.notification);
    auto previous = userNotificationDelegate();
    if (previous && previous->respondsTo(CenterOperation::DidReceiveNotificationResponse)) {
        previous->userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(center, response,
                                                                                           std::move(completion));
        return;
    }
    // No earlier delegate takes the response, so it is translated into the older application
    // callbacks: a plain tap becomes a received remote notification, any other identifier becomes
    // a handled action.
    auto& app = platform::Application::shared();
    if (response.actionIdentifier == platform::kUserNotificationDefaultActionIdentifier) {
        // The form with a fetch handler is preferred and the plain one is the substitute; only one
        // of them is called. The fetch handler is empty because the completion below answers the
        // system.
        if (auto host = hostFor(AppOperation::DidReceiveRemoteNotificationFetchCompletionHandler))
            host->applicationDidReceiveRemoteNotificationFetchCompletionHandler(app, userInfo,
                                                                                [](platform::BackgroundFetchResult) {});
        else if (auto plain = hostFor(AppOperation::DidReceiveRemoteNotification))
            plain->applicationDidReceiveRemoteNotification(app, userInfo);
    } else if (auto host = hostFor(AppOperation::HandleActionWithIdentifierForRemoteNotification)) {
        // The action form receives the completion itself, hence the return; the other branches
        // reach the call at the end.
        host->applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(app, response.actionIdentifier,
                                                                                         userInfo, std::move(completion));
        return;
    }
    if (completion) completion();
}

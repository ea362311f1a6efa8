// Remote notifications through the system's side of the simulated device:
// registration and the device token over loopback HTTP, the library's
// notifications opened, presented in the foreground and answered with an
// action, deep links, the notifications of others passed on, the cancel of
// the triggered campaign a notification stands for, launch options, and
// payloads of the wrong shape.
#include "NotificationsSupport.h"

#include "App/OLInbox.h"
#include "Platform/Bundle.h"
#include "Platform/testing/AlertPresenter.h"
#include "support/CaseName.h"
#include "support/RequestManagerView.h"

using namespace notiftest;
using enginetest::RecordingHost;
using enginetest::TestCampaign;

namespace {

// Shared campaign parameters for the payloads below. The action button test writes the same pair
// out by hand in its expected dictionary, so a change here has to be made there too.
const Value kParams = Value(Dictionary{{"screen", "cart"}});

// --- Registration and the device token ---------------------------------------------------------

TEST_F(ProxyTest, DeviceTokenReachesTheBackendWithTheAcceptedTypes) {
    host_->implements.insert(AppOp::DidRegisterForRemoteNotificationsWithDeviceToken);
    host_->hostImplements = {HostOp::RegisterNotificationCategories};
    // Sound is left out on purpose: with badge and alert allowed, the request body must say true,
    // false, true. Flags that were merely constant would fail one of the three checks.
    platform::testing::setUserAllowedNotificationTypes(platform::UserNotificationTypeBadge |
                                                       platform::UserNotificationTypeAlert);
    // Ten bytes, so the last group of the text form is incomplete. The bytes become lower-case hex
    // in groups of four with a space between them: 01234567, 89abcdef, then the two left over as
    // fedc.
    const platform::Data token{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc};
    platform::testing::setRemoteRegistrationToken(token);
    startWithHost();
    // The baseline before registration. Without it, the true expected after the token arrives
    // would not show that the token made the difference.
    EXPECT_FALSE(OLOstrelsoft::isRegisteredForPushNotifications());

    OLOstrelsoft::registerForPush();
    settle();
    auto sent = backend_->requests("notification");
    ASSERT_EQ(sent.size(), 1u);
    auto body = sent[0].json();
    EXPECT_EQ(body["deviceToken"], Value("01234567 89abcdef fedc"));
    EXPECT_EQ(body["acceptBadge"], Value(true));
    EXPECT_EQ(body["acceptSound"], Value(false));
    EXPECT_EQ(body["acceptAlert"], Value(true));
    EXPECT_EQ(body["deviceId"], Value(OLGeneralManager::sharedGeneralManager()->deviceId()));
    EXPECT_TRUE(OLOstrelsoft::isRegisteredForPushNotifications());
    // The lasting mark that a token once came. The failure test below checks the opposite, that a
    // refused registration leaves it false.
    EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey(OLHasEverRegisteredForPush));
    EXPECT_EQ(host_->tokens, std::vector<platform::Data>{token}) << "the host hears of its token after the library";
    EXPECT_EQ(host_->count("registerNotificationCategories"), 1);
    EXPECT_EQ(logNames({OLLogNameTriedRegistrationForRemoteNotificationThroughSDK}).size(), 1u);

    // Once a token came, only a forced registration registers (and logs) again.
    OLOstrelsoft::registerForPush();
    // The second plain call leaves the count of logged attempts at 1, and the forced one raises it
    // to 2. The counts are totals since the start of the test, not differences.
    settle();
    EXPECT_EQ(logNames({OLLogNameTriedRegistrationForRemoteNotificationThroughSDK}).size(), 1u);
    OLOstrelsoft::forceRegisterForPush();
    settle();
    EXPECT_EQ(logNames({OLLogNameTriedRegistrationForRemoteNotificationThroughSDK}).size(), 2u);
    // The forced registration sends the token again although it is the same one, so the backend
    // has two requests in all: the first and the forced one.
    EXPECT_EQ(backend_->requests("notification").size(), 2u);
}

// Gets a token first, then leaves for long enough to end the session. The three attempts expected
// at the end are the explicit one here plus two on the return, each of which registers again
// because a token is already known.
TEST_F(ProxyTest, NewSessionRegistersAgainOnceATokenCame) {
    startWithHost();
    OLOstrelsoft::registerForPush();
    settle();
    ASSERT_EQ(backend_->requests("notification").size(), 1u);
    // A stay past the maximum background time ends the session; the return starts a new one.
    platform::testing::enterBackground();
    advance(200);
    platform::testing::enterForeground();
    settle();
    // Both the new session's opening and the general manager's session start ask for it.
    EXPECT_EQ(logNames({OLLogNameTriedRegistrationForRemoteNotificationThroughSDK}).size(), 3u);
    // A lower bound, unlike the exact log count above: what matters is that at least one token
    // request followed the first, not whether both attempts of the new session led to one.
    EXPECT_GE(backend_->requests("notification").size(), 2u);
}

TEST_F(ProxyTest, RegistrationFailureReachesTheHostAndSendsNoToken) {
    host_->implements.insert(AppOp::DidFailToRegisterForRemoteNotificationsWithError);
    // Set before the registration is asked for, so that the simulated system answers with this
    // error instead of a token. Its text is what the host is expected to have recorded as its
    // identifier.
    platform::testing::setRemoteRegistrationFailure(platform::Error{"PushErrorDomain", 3010, "no push here", {}});
    startWithHost();
    OLOstrelsoft::forceRegisterForPush();
    settle();
    // Looks at the last call alone, since the host also records the launch calls that came before
    // the failure.
    EXPECT_EQ(host_->calls.back(), "didFailToRegisterForRemoteNotifications");
    EXPECT_EQ(host_->identifiers, std::vector<std::string>{"no push here"});
    EXPECT_EQ(backend_->requests("notification").size(), 0u);
    EXPECT_FALSE(platform::UserDefaults::standard()->boolForKey(OLHasEverRegisteredForPush));
}

// --- A library notification opened --------------------------------------------------------------

TEST_F(ProxyTest, LibraryNotificationOpenedFromTheNotificationCenter) {
    centerHost_ = std::make_shared<HostCenterDelegate>();
    // The host offers both forms that could take an opened notification, and the center has a host
    // delegate as well. The empty call lists at the end therefore mean that the library kept its
    // notification, not that nobody was there to receive it.
    host_->implements.insert({AppOp::DidReceiveRemoteNotificationFetchCompletionHandler,
                              AppOp::HandleActionWithIdentifierForRemoteNotification});
    auto own = std::make_shared<RecordingHost>();
    proxy()->setOstrelsoftDelegate(own);
    startWithHost();
    OLOstrelsoft::storeMessagesPush(true, false);
    // Starting up may ask for campaigns too, so the check below compares with this count and sees
    // just the request the notification caused.
    auto campaignsBefore = campaignsRequests();

    // The state that makes a notification count as opened. The foreground tests further down leave
    // the application active and expect the received log in place of the opened one.
    platform::testing::setApplicationState(platform::ApplicationState::Inactive);
    auto record = platform::testing::respondToNotification(
        platform::testing::remoteNotificationRequest(libraryPayload("msg-1", kParams)));
    settle();

    ASSERT_TRUE(record);
    EXPECT_TRUE(record->calledExactlyOnce());
    EXPECT_EQ(logDetails(OLLogNameApplicationOpenedFromPushMessage), std::vector<Value>{Value("msg-1")});
    // Opening and receiving are two separate logs, and a notification gets one of them. A tap must
    // not also count as a foreground arrival, which would report the same message twice.
    EXPECT_TRUE(logDetails(OLLogNameReceivedRemoteNotification).empty());
    EXPECT_EQ(campaignsRequests() - campaignsBefore, 1u) << "one campaigns check";
    // The campaign manager handed the parameters on, with the action the user took.
    EXPECT_EQ(own->calls, std::vector<Value>{kParams});
    EXPECT_EQ(own->actions, std::vector<std::string>{platform::kUserNotificationDefaultActionIdentifier});
    EXPECT_EQ(OLOstrelsoft::lastPushCampaignParams(), kParams);
    auto inbox = OLPush::all();
    ASSERT_TRUE(inbox);
    // An ASSERT, because the next line reads the first entry and would go out of range on an empty
    // inbox.
    ASSERT_EQ(inbox->size(), 1u);
    EXPECT_EQ((*inbox)[0]->rawData["OL"]["i"], Value("msg-1"));
    // The library's own notification stops there.
    EXPECT_TRUE(centerHost_->calls.empty());
    EXPECT_EQ(host_->count("didReceiveRemoteNotificationFetch") + host_->count("handleActionForRemoteNotification"), 0);
}

// Goes through a real background stay instead of setting the inactive state by hand. The tap
// itself has to bring the application to the front, which the last check confirms by the active
// state.
TEST_F(ProxyTest, TapFromTheBackgroundOpensTheAppAndLogsTheOpening) {
    startWithHost();
    platform::testing::enterBackground();
    settle();
    advance(30);
    auto record = platform::testing::tapNotification(libraryPayload("msg-2"));
    settle();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->calledExactlyOnce());
    EXPECT_EQ(logDetails(OLLogNameApplicationOpenedFromPushMessage), std::vector<Value>{Value("msg-2")});
    EXPECT_EQ(platform::Application::shared().state(), platform::ApplicationState::Active);
}

// --- Foreground arrival -------------------------------------------------------------------------

struct ForegroundCase {
    const char* what;
    Value show;  // "d"; null: absent
    // Whether the completion is expected to get the alert option. When false, it must still be
    // called, with 0.
    bool alert;
};

class ForegroundTest : public ProxyTest, public ::testing::WithParamInterface<ForegroundCase> {};

// The completion receives a mask of presentation options, so the result is either the alert bit or
// 0. The payload carries parameters and a link as well, to show that presenting a notification
// does not act on them as opening it would.
TEST_P(ForegroundTest, PresentedWithTheAlertOptionOnlyWhenAsked) {
    const auto& c = GetParam();
    auto own = std::make_shared<RecordingHost>();
    // The delegate would take a link if it were offered one. That makes the zero link calls at the
    // end meaningful, since a delegate that declines could hide an offer.
    own->opensLinks = true;
    proxy()->setOstrelsoftDelegate(own);
    startWithHost();
    auto record = platform::testing::presentNotification(platform::testing::remoteNotificationRequest(
        libraryPayload("msg-3", kParams, Value("https://shop.example/now"), c.show)));
    settle();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->results(), std::vector<long>{c.alert ? platform::UserNotificationTypeAlert : 0});
    EXPECT_EQ(logDetails(OLLogNameReceivedRemoteNotification), std::vector<Value>{Value("msg-3")});
    // Handled as shown in the foreground: no link opened, nothing asked of the host.
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_TRUE(own->calls.empty());
    EXPECT_EQ(own->linkCalls, 0);
}

// How "d" is read: true, the number 1 and the text YES ask for the alert; absent, false and the
// text 0 do not. An array or dictionary counts as false even with a true value inside it.
INSTANTIATE_TEST_SUITE_P(Show, ForegroundTest,
                         ::testing::Values(ForegroundCase{"Absent", Value(), false},
                                           ForegroundCase{"True", Value(true), true},
                                           ForegroundCase{"False", Value(false), false},
                                           ForegroundCase{"NumberOne", Value(1), true},
                                           ForegroundCase{"TextYes", Value("YES"), true},
                                           ForegroundCase{"TextZero", Value("0"), false},
                                           ForegroundCase{"Array", Value(platform::Array{Value(true)}), false},
                                           ForegroundCase{"Dictionary", Value(Dictionary{{"d", true}}), false}),
                         oltest::CaseName());

struct AlertCase {
    const char* what;
    Value show;
    Value alert;
    Value params;
    Value link;
    // When false, the test stops after finding no alert on screen, so title, message and buttons
    // of such a case are not compared and can stay empty.
    bool shown;
    std::string title;
    std::string message;
    std::vector<std::string> otherButtons;
};

class ForegroundAlertBelowTenTest : public ProxyTest, public ::testing::WithParamInterface<AlertCase> {};

// Below 10.0 there is no presentation option to hand back, so the library puts up an alert of its
// own. The test reads that alert, then taps its button and follows the parameters and the link
// from there.
TEST_P(ForegroundAlertBelowTenTest, ActiveApplicationShowsTheNotificationsAlert) {
    const auto& c = GetParam();
    platform::testing::setSystemVersion("9.3");
    host_->hostImplements = {HostOp::ShouldHandleParameters};
    startWithHost();
    auto record = platform::testing::deliverRemoteNotification(libraryPayload("msg-4", c.params, c.link, c.show, c.alert));
    settle();
    ASSERT_TRUE(record);
    // The completion gets 0 whether or not an alert is shown; here the alert on screen is the
    // outcome, not the result value.
    EXPECT_EQ(record->results(), std::vector<long>{0});
    EXPECT_EQ(logDetails(OLLogNameReceivedRemoteNotification), std::vector<Value>{Value("msg-4")});
    auto alert = platform::testing::alertOnScreen();
    // Stops the test on a mismatch, so the code below the early return can read the optional
    // without finding it empty.
    ASSERT_EQ(alert.has_value(), c.shown);
    if (!c.shown) return;
    EXPECT_EQ(alert->title, c.title);
    EXPECT_EQ(alert->message, c.message);
    EXPECT_EQ(alert->cancelTitle, std::optional<std::string>("Dismiss"));
    EXPECT_EQ(alert->otherTitles, c.otherButtons);
    // An alert with nothing to act on has just its cancel button, which leaves no button for the
    // tap below.
    if (c.otherButtons.empty()) return;
    // "Show": the parameters to the host (through the proxy), then the link.
    ASSERT_TRUE(platform::testing::tapButton(0));
    settle();
    // Parameters and link are independent. The case with a title dictionary has a link but no
    // parameters, so the host must be handed nothing while the link still opens.
    EXPECT_EQ(host_->parameters, c.params.isNull() ? std::vector<Value>{} : std::vector<Value>{c.params});
    EXPECT_EQ(openedURLs(), c.link.isNull() ? std::vector<std::string>{} : std::vector<std::string>{*c.link.string()});
}

// The dictionary form of an alert, which supplies its own title. A plain text alert has none and
// is expected under the title "Notification".
const Value kTitled = Value(Dictionary{{"title", "Flash sale"}, {"body", "Two hours only"}});

// "Show" appears when there are parameters or a link to follow; with neither, the alert has no
// extra button. The last two cases carry parameters but no true "d", so having something to show
// is not enough to bring up the alert.
INSTANTIATE_TEST_SUITE_P(
    Alerts, ForegroundAlertBelowTenTest,
    ::testing::Values(
        AlertCase{"ShowWithParametersAndLink", Value(true), Value("Spring sale"), kParams,
                  Value("https://shop.example/now"), true, "Notification", "Spring sale", {"Show"}},
        AlertCase{"TitleAndBodyFromTheAlertDictionary", Value("true"), kTitled, Value(), Value("https://shop.example/now"),
                  true, "Flash sale", "Two hours only", {"Show"}},
        AlertCase{"PlainAlertWithoutParametersOrLink", Value(1), Value("Spring sale"), Value(), Value(), true,
                  "Notification", "Spring sale", {}},
        AlertCase{"NotAskedToShow", Value(), Value("Spring sale"), kParams, Value(), false, "", "", {}},
        AlertCase{"AskedNotToShow", Value(false), Value("Spring sale"), kParams, Value(), false, "", "", {}}),
    oltest::CaseName());

// --- Action buttons --------------------------------------------------------------------------

struct ActionCase {
    const char* what;
    std::string systemVersion;
    std::string action;
    // Whether the action is expected to be resolved to an identifier and a title. An action
    // registered without a title counts as not known, just like one that was not registered.
    bool known;
};

class ActionButtonTest : public ProxyTest, public ::testing::WithParamInterface<ActionCase> {};

// The host registers its categories, a notification is answered with one of their actions, and the
// library looks the action up. A match changes both the log detail and the parameters handed on;
// without one, both stay as they came.
TEST_P(ActionButtonTest, RegisteredActionGivesItsIdentifierAndTitle) {
    const auto& c = GetParam();
    platform::testing::setSystemVersion(c.systemVersion);
    host_->hostImplements = {HostOp::RegisterNotificationCategories, HostOp::ShouldHandleParameters};
    // "later" stands in the second list alone, so finding it requires a search beyond the
    // category's first list. "silent" is registered but has no title, which gives the case where
    // an identifier matches and still cannot be reported.
    platform::NotificationCategory sale{"sale", {{"buy", "Buy now"}, {"silent", std::nullopt}}, {{"later", "Later"}}};
    host_->categoriesToRegister = platform::UserNotificationSettings{7, {sale}};
    startWithHost();
    // Registration is when the host is asked for its categories, so it has to come before the tap.
    // Otherwise "later" would be as unknown as "share".
    OLOstrelsoft::forceRegisterForPush();
    settle();

    platform::testing::setApplicationState(platform::ApplicationState::Inactive);
    auto record = platform::testing::tapNotification(libraryPayload("msg-5", kParams), c.action);
    settle();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->calledExactlyOnce());
    ASSERT_EQ(host_->parameters.size(), 1u);
    // The host hears which action was taken in all four cases, even when the library could not
    // resolve it.
    EXPECT_EQ(host_->identifiers.back(), c.action);
    // For a resolved action the log detail grows from plain text to a dictionary with the message,
    // the action and its title. The parameters keep their own entries and gain two: screen stays
    // cart, and actionIdentifier and actionTitle are added.
    if (c.known) {
        EXPECT_EQ(logDetails(OLLogNameApplicationOpenedFromPushMessage),
                  std::vector<Value>{Value(Dictionary{{"identifier", "msg-5"}, {"alertIdentifier", "later"},
                                                      {"alertTitle", "Later"}})});
        EXPECT_EQ(host_->parameters[0],
                  Value(Dictionary{{"screen", "cart"}, {"actionIdentifier", "later"}, {"actionTitle", "Later"}}));
    } else {
        // Unresolved, the detail falls back to the bare message identifier and no empty action
        // entries are added to the parameters.
        EXPECT_EQ(logDetails(OLLogNameApplicationOpenedFromPushMessage), std::vector<Value>{Value("msg-5")});
        EXPECT_EQ(host_->parameters[0], kParams);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionButtonTest,
                         ::testing::Values(ActionCase{"MinimalContextActionFromTen", "10.3", "later", true},
                                           ActionCase{"MinimalContextActionBelowTen", "9.3", "later", true},
                                           ActionCase{"ActionWithoutTitle", "9.3", "silent", false},
                                           ActionCase{"UnknownAction", "10.3", "share", false}),
                         oltest::CaseName());

// --- Deep links -----------------------------------------------------------------------------

struct LinkCase {
    const char* what;
    bool hostOpensLinks;  // on its application delegate, reached through the proxy
};

class DeepLinkTest : public ProxyTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DeepLinkTest, DeepLinkOpensOnceOrThroughTheHost) {
    // The difference between the two cases: with this form the host takes the link over, without
    // it the library opens the link itself.
    if (GetParam().hostOpensLinks) host_->hostImplements = {HostOp::NotificationHandleOpenURLWithCompletion};
    startWithHost();
    platform::testing::setApplicationState(platform::ApplicationState::Inactive);
    auto record = platform::testing::tapNotification(libraryPayload("msg-6", Value(), Value("https://shop.example/deal")));
    settle();
    ASSERT_TRUE(record && record->calledExactlyOnce());
    // The same single entry is expected in both cases. When the host takes the link, a second
    // entry would mean that the library had opened it as well.
    EXPECT_EQ(openedURLs(), std::vector<std::string>{"https://shop.example/deal"});
    EXPECT_EQ(host_->count("notificationHandleOpenURL"), GetParam().hostOpensLinks ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Links, DeepLinkTest,
                         ::testing::Values(LinkCase{"OpenedByTheLibrary", false},
                                           LinkCase{"HandedToTheHost", true}),
                         oltest::CaseName());

// A link of the host's own scheme (Info.plist "CFBundleURLTypes") reaches the
// host's delegate through the proxy, whether a notification's "dlu" or a
// native alert's button opens it.
struct OwnLinkCase {
    const char* what;
    bool fromButton;
};

class OwnSchemeLinkTest : public ProxyTest, public ::testing::WithParamInterface<OwnLinkCase> {};

TEST_P(OwnSchemeLinkTest, ArrivesAtTheHostsDelegate) {
    const std::string link = "hostapp://orders/7?ref=spring";
    // Declares the scheme of the link above as the application's own. The link and this entry have
    // to name the same scheme for the opening to come back to the host.
    platform::Bundle::main().setInfoValue(
        Value(platform::Array{Value(Dictionary{{"CFBundleURLSchemes", Value(platform::Array{"hostapp"})}})}),
        "CFBundleURLTypes");
    host_->implements.insert(AppOp::OpenURLOptions);
    // The notification case needs no campaigns, so the backend serves an empty dictionary; the
    // button case replaces it with one alert.
    Value served = Value(Dictionary{});
    // The raw string is closed and reopened around the link, so that both routes open the very
    // same address and can share the checks at the end.
    if (GetParam().fromButton)
        served = enginetest::json(R"({"alert-1": {"identifier": "alert-1", "type": "classic",
            "start_date": 1735689600, "end_date": 1893456000,
            "contents": {"message_title": "Your order", "dismiss_btn": "Later",
              "buttons": [{"identifier": "track", "text": "Track it", "action": "url", "url": ")" + link + R"("}]}}})");
    startServing(served);
    if (GetParam().fromButton) {
        // Guards the title check below, which reads the alert without testing it again.
        ASSERT_TRUE(onScreen());
        EXPECT_EQ(onScreen()->title, "Your order");
        ASSERT_TRUE(platform::testing::tapButton(0));
    } else {
        platform::testing::setApplicationState(platform::ApplicationState::Inactive);
        auto record = platform::testing::tapNotification(libraryPayload("msg-7", Value(), Value(link)));
        ASSERT_TRUE(record);
    }
    settle();
    EXPECT_EQ(openedURLs(), std::vector<std::string>{link});
    // Two views of one opening: the application opened the link once, and that opening arrived at
    // the host once. Together they rule out both a lost link and a double delivery.
    EXPECT_EQ(host_->count("openURLOptions"), 1);
    EXPECT_EQ(host_->identifiers, std::vector<std::string>{link});
}

INSTANTIATE_TEST_SUITE_P(Links, OwnSchemeLinkTest,
                         ::testing::Values(OwnLinkCase{"NotificationDeepLink", false},
                                           OwnLinkCase{"AlertButton", true}),
                         oltest::CaseName());

// --- Notifications of others ------------------------------------------------------------------

struct ForeignCase {
    const char* what;
    // Compared as text in the test body. A spelling that matches no branch there would deliver
    // nothing and leave the record empty, so new values need a branch of their own.
    std::string delivery;  // how the system delivers it
    std::set<AppOp> hostForms;
    bool centerHost;
    // Not in order of time: the application delegate's calls are listed first and the center
    // delegate's are appended after them.
    std::vector<std::string> hostCalls;  // application delegate, then center delegate
    // Empty for a completion that passes no value, as with actions and openings. It is not
    // compared for a plain local delivery, which has no completion record.
    std::vector<long> results;           // of the completion, when it takes one
};

class ForeignNotificationTest : public ProxyTest, public ::testing::WithParamInterface<ForeignCase> {};

// Sends a payload that is not the library's through one of seven deliveries and checks that it
// reaches the right host form unchanged, that the completion runs once, and that the library
// neither logs it nor asks for campaigns because of it.
TEST_P(ForeignNotificationTest, PassedOnOnceAndNeverLogged) {
    const auto& c = GetParam();
    host_->implements.insert(c.hostForms.begin(), c.hostForms.end());
    // Has to be in place before the start, when the test sets up the host and the library. Where
    // it stays null, the application delegate is the one left to receive the notification.
    if (c.centerHost) centerHost_ = std::make_shared<HostCenterDelegate>();
    startWithHost();
    auto campaignsBefore = campaignsRequests();
    const Value payload = foreignPayload();
    const platform::LocalNotification local{0, "Reminder", payload, 0};
    auto request = platform::testing::remoteNotificationRequest(payload);
    platform::testing::CompletionRecordPtr record;
    if (c.delivery == "remote") record = platform::testing::deliverRemoteNotification(payload);
    if (c.delivery == "remote action") record = platform::testing::handleRemoteNotificationAction("reply", payload);
    if (c.delivery == "local") platform::testing::deliverLocalNotification(local);
    if (c.delivery == "local action") record = platform::testing::handleLocalNotificationAction("reply", local);
    if (c.delivery == "present") record = platform::testing::presentNotification(request);
    if (c.delivery == "open") record = platform::testing::respondToNotification(request);
    if (c.delivery == "answer") record = platform::testing::respondToNotification(request, "reply");
    settle();

    // Works on a copy with the launch calls removed, since those come with every start and say
    // nothing about the notification.
    auto calls = host_->calls;
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& n) { return n == "didFinishLaunching" || n == "didBecomeActive"; }),
                calls.end());
    if (centerHost_) calls.insert(calls.end(), centerHost_->calls.begin(), centerHost_->calls.end());
    EXPECT_EQ(calls, c.hostCalls);
    for (auto& p : host_->payloads) EXPECT_EQ(p, payload);
    // Stays null for a local notification, which the system delivers without a completion.
    if (record) {
        EXPECT_TRUE(record->calledExactlyOnce());
        EXPECT_EQ(record->results(), c.results);
    }
    EXPECT_TRUE(arrivalLogs().empty());
    EXPECT_EQ(campaignsRequests(), campaignsBefore);
    EXPECT_FALSE(proxy()->isOLNotification(payload));
}

using FO = AppOp;
// When a host lacks a form, the next one down is used, and with none the completion still runs. A
// remote delivery then ends with 0, where the host's fetch form gives 1. If the center has a host
// delegate, an opening goes there alone, even though the application delegate has a fitting form
// too.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, ForeignNotificationTest,
    ::testing::Values(
        ForeignCase{"RemoteToTheHostsFetchForm", "remote", {FO::DidReceiveRemoteNotificationFetchCompletionHandler}, false,
                    {"didReceiveRemoteNotificationFetch"}, {1}},
        ForeignCase{"RemoteToTheHostsPlainFormWhenItLacksTheFetchForm", "remote", {FO::DidReceiveRemoteNotification},
                    false, {"didReceiveRemoteNotification"}, {0}},
        ForeignCase{"RemoteToAHostWithoutEither", "remote", {}, false, {}, {0}},
        ForeignCase{"RemoteActionToTheHost", "remote action", {FO::HandleActionWithIdentifierForRemoteNotification},
                    false, {"handleActionForRemoteNotification"}, {}},
        ForeignCase{"RemoteActionWithoutHost", "remote action", {}, false, {}, {}},
        ForeignCase{"LocalToTheHost", "local", {FO::DidReceiveLocalNotification}, false, {"didReceiveLocalNotification"},
                    {}},
        ForeignCase{"LocalActionToTheHost", "local action", {FO::HandleActionWithIdentifierForLocalNotification}, false,
                    {"handleActionForLocalNotification"}, {}},
        ForeignCase{"PresentedByTheCentersHost", "present", {}, true, {"willPresent"}, {platform::UserNotificationTypeSound}},
        ForeignCase{"PresentedWithTheAlertWithoutHost", "present", {}, false, {}, {platform::UserNotificationTypeAlert}},
        ForeignCase{"OpenedToTheCentersHost", "open", {FO::DidReceiveRemoteNotificationFetchCompletionHandler}, true,
                    {"didReceiveResponse UNNotificationDefaultActionIdentifier"}, {}},
        ForeignCase{"OpenedToTheApplicationsFetchForm", "open", {FO::DidReceiveRemoteNotificationFetchCompletionHandler},
                    false, {"didReceiveRemoteNotificationFetch"}, {}},
        ForeignCase{"OpenedToTheApplicationsPlainForm", "open", {FO::DidReceiveRemoteNotification}, false,
                    {"didReceiveRemoteNotification"}, {}},
        ForeignCase{"AnsweredToTheApplicationsActionForm", "answer", {FO::HandleActionWithIdentifierForRemoteNotification},
                    false, {"handleActionForRemoteNotification"}, {}},
        ForeignCase{"AnsweredWithoutHost", "answer", {}, false, {}, {}}),
    oltest::CaseName());

// --- The campaign a notification stands for ------------------------------------------------------

TEST_F(ProxyTest, NotificationNamingATriggeredCampaignCancelsIt) {
    // Three campaigns for three outcomes: the first is named by a notification and cancelled, the
    // second is not named and stays, and the third is named but has no triggers, so it stays as
    // well.
    TestCampaign triggered, other, plain;
    triggered.identifier = "camp-1";
    other.identifier = "camp-2";
    // Stored without trigger settings (a type no presenter shows): not the engine's to cancel.
    plain.identifier = "camp-plain";
    plain.type = "custom_kind";
    plain.triggers = false;
    startWithHost({triggered, other, plain});
    // Both have to be stored to begin with. Otherwise the later absence of the first would prove
    // nothing, and the third would not be tested as a stored campaign.
    ASSERT_TRUE(stored("camp-1"));
    ASSERT_TRUE(stored("camp-plain"));
    event("item_viewed");
    // Still stored after the event and before any notification, so the tap below is what removes
    // it.
    ASSERT_EQ(storedCount("camp-1"), 1);

    platform::testing::setApplicationState(platform::ApplicationState::Inactive);
    // One tap each for a campaign with triggers, one without, and an identifier no stored campaign
    // has. The last one must pass through without touching the others.
    for (const char* id : {"camp-1", "camp-plain", "unknown"})
        ASSERT_TRUE(platform::testing::tapNotification(libraryPayload(id, kParams)));
    settle();
    EXPECT_FALSE(stored("camp-1")) << "the notification was its display";
    // The cancelled campaign joins the shown list although no presenter displayed it. The other
    // two taps must add nothing to that list.
    EXPECT_EQ(shownList(), std::vector<std::string>{"camp-1"});
    EXPECT_TRUE(stored("camp-2"));
    EXPECT_TRUE(stored("camp-plain"));
    // The opening is logged for all three taps, whether or not the identifier matched a campaign.
    EXPECT_EQ(logDetails(OLLogNameApplicationOpenedFromPushMessage).size(), 3u);
}

// --- Launch options -----------------------------------------------------------------------------

struct LaunchCase {
    const char* what;
    std::string systemVersion;
    bool local;
    bool library;
    // How many openings are expected in the log. The check builds a list of that many equal
    // entries, so 0 stands for an empty log.
    std::size_t logs;
};

class LaunchOptionsTest : public ProxyTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchOptionsTest, NotificationThatLaunchedTheApplicationIsHandledOnceAtConfiguration) {
    const auto& c = GetParam();
    platform::testing::setSystemVersion(c.systemVersion);
    Value payload = c.library ? libraryPayload("msg-7") : foreignPayload();
    // The options must be in place before the library is configured, because they are read from
    // the application and passed to that call below.
    platform::testing::setLaunchOptions(c.local ? platform::testing::launchOptionsWithLocalNotification({0, "Hi", payload, 0})
                                                : platform::testing::launchOptionsWithRemoteNotification(payload));
    // Does by hand what the other tests leave to startWithHost(), as the launch options have to go
    // into the configuration call itself.
    platform::Application::shared().setDelegate(host_);
    ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false,
                                              platform::Application::shared().launchOptions()));
    settle();
    EXPECT_EQ(logDetails(OLLogNameApplicationOpenedFromPushMessage),
              std::vector<Value>(c.logs, Value("msg-7")));
    // Without launch options there is nothing to handle, and the proxy must say so instead of
    // claiming the launch.
    EXPECT_EQ(proxy()->shouldHandleLaunchOptions(Value()), false);
}

// Below 10.0 the launch options are the source of the opening log, for remote and local
// notifications alike. From 10.0 they must add none, since the notification center reports the
// response itself and using both would count one opening twice.
INSTANTIATE_TEST_SUITE_P(Launches, LaunchOptionsTest,
                         ::testing::Values(LaunchCase{"RemoteBelowTen", "9.3", false, true, 1},
                                           LaunchCase{"LocalBelowTen", "9.3", true, true, 1},
                                           LaunchCase{"OthersRemoteBelowTen", "9.3", false, false, 0},
                                           LaunchCase{"FromTenTheCenterTellsOfIt", "10.3", false, true, 0}),
                         oltest::CaseName());

// --- Payloads of the wrong shape --------------------------------------------------------------------

struct MalformedCase {
    const char* what;
    Value payload;
    bool library;
    // An identifier that cannot be used, because of its type or its size, is logged as empty text,
    // so the arrival is still recorded. For a payload that is not the library's, the value is not
    // looked at.
    Value details;          // of the arrival log
    bool hostParameters;    // the host is handed parameters when the notification is opened
    bool linkOpened;
};

class MalformedPayloadTest : public ProxyTest,
                             public ::testing::WithParamInterface<std::tuple<MalformedCase, std::string>> {};

// Wraps a library part in a payload with a well-formed "aps", so that a case varies one thing at a
// time. Passing a null value leaves "aps" out altogether, which is different from giving it the
// wrong type.
Value withOL(Dictionary ol, Value aps = Value(Dictionary{{"alert", "Hi"}})) {
    Dictionary p{{"OL", Value(std::move(ol))}};
    if (!aps.isNull()) p["aps"] = aps;
    return Value(std::move(p));
}

// Runs each of the 15 payloads through three deliveries, 45 tests in all. The checks split twice:
// first by whether the payload counts as the library's, then by whether it was opened or arrived
// in the foreground.
TEST_P(MalformedPayloadTest, NeitherCrashesNorLogsWrongly) {
    const auto& [c, how] = GetParam();
    // The delivery text alone picks the version: both of the other deliveries run below 10.0 and
    // differ in the application's state.
    platform::testing::setSystemVersion(how == "opened from ten" ? "10.3" : "9.3");
    host_->implements.insert(AppOp::DidReceiveRemoteNotificationFetchCompletionHandler);
    host_->hostImplements = {HostOp::ShouldHandleParameters};
    startWithHost();
    platform::testing::CompletionRecordPtr record;
    if (how == "active below ten") {
        record = platform::testing::deliverRemoteNotification(c.payload);
    } else {
        platform::testing::setApplicationState(platform::ApplicationState::Inactive);
        record = platform::testing::tapNotification(c.payload);
    }
    settle();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->calledExactlyOnce());
    // "OL" has to be a dictionary for the payload to count as the library's. As text or an array
    // it is treated like any other sender's notification: not logged, and handed to the host once.
    if (!c.library) {
        EXPECT_TRUE(arrivalLogs().empty());
        EXPECT_EQ(host_->payloads.size(), 1u) << "passed on to the host";
        return;
    }
    auto logs = arrivalLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], c.details);
    // Matters most for the huge identifier: 200000 characters in a log would defeat the size
    // limit, so that case expects empty text in their place.
    for (auto& log : OLRequestManagerTestView::acceptedLogs()) EXPECT_FALSE(log->isTooBig());
    EXPECT_TRUE(host_->payloads.empty()) << "the library's notification is not passed on";
    if (how == "active below ten") {
        // Only a "d" that reads true shows the alert: none of these does.
        EXPECT_FALSE(platform::testing::alertOnScreen());
        return;
    }
    // From 10.0 an opening comes with the default action, and an action always reaches the host.
    EXPECT_EQ(host_->parameters.size(), c.hostParameters || how == "opened from ten" ? 1u : 0u);
    // Whatever shape "c" had, the host must get a dictionary. Parameters given as text or an array
    // may not be passed on as they came.
    for (auto& p : host_->parameters) EXPECT_TRUE(p.isDictionary());
    // None of the present cases expects an opened link: a number and a text that is no URL are
    // both to be ignored without an error.
    EXPECT_EQ(openedURLs().size(), c.linkOpened ? 1u : 0u);
}

const std::string kHuge(200000, 'x');
// Large but well formed: 2000 keys with 50 characters each make 100000 characters of values alone.
// Unlike the huge identifier, these parameters are still handed to the host, and the log keeps its
// normal identifier.
Value hugeParams() {
    Dictionary d;
    for (int i = 0; i < 2000; ++i) d["k" + std::to_string(i)] = std::string(50, 'v');
    return Value(std::move(d));
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, MalformedPayloadTest,
    ::testing::Combine(
        ::testing::Values(
            MalformedCase{"OLIsText", Value(Dictionary{{"OL", "i"}}), false, Value(), false, false},
            MalformedCase{"OLIsAnArray", Value(Dictionary{{"OL", Value(platform::Array{Value("i")})}}), false, Value(),
                          false, false},
            MalformedCase{"IdentifierIsANumber", withOL({{"i", 42}}), true, Value(""), false, false},
            MalformedCase{"IdentifierIsADictionary", withOL({{"i", Value(Dictionary{{"x", 1}})}}), true, Value(""), false,
                          false},
            MalformedCase{"ParametersAreText", withOL({{"i", "m"}, {"c", "screen=cart"}}), true, Value("m"), false, false},
            MalformedCase{"ParametersAreAnArray", withOL({{"i", "m"}, {"c", Value(platform::Array{Value(1)})}}), true,
                          Value("m"), false, false},
            MalformedCase{"ShowAlertIsAnArray", withOL({{"i", "m"}, {"d", Value(platform::Array{Value(true)})}}), true,
                          Value("m"), false, false},
            MalformedCase{"ShowAlertIsADictionary", withOL({{"i", "m"}, {"d", Value(Dictionary{{"on", true}})}}), true,
                          Value("m"), false, false},
            MalformedCase{"LinkIsANumber", withOL({{"i", "m"}, {"dlu", 5}}), true, Value("m"), false, false},
            MalformedCase{"LinkIsNoURL", withOL({{"i", "m"}, {"dlu", "::not a url::"}}), true, Value("m"), false, false},
            MalformedCase{"NoAps", withOL({{"i", "m"}, {"c", kParams}}, Value()), true, Value("m"), true, false},
            MalformedCase{"ApsIsText", withOL({{"i", "m"}}, Value("alert")), true, Value("m"), false, false},
            MalformedCase{"AlertIsANumber", withOL({{"i", "m"}}, Value(Dictionary{{"alert", 5}})), true, Value("m"), false,
                          false},
            MalformedCase{"HugeIdentifier", withOL({{"i", kHuge}}), true, Value(""), false, false},
            MalformedCase{"HugeParameters", withOL({{"i", "m"}, {"c", hugeParams()}}), true, Value("m"), true, false}),
        ::testing::Values(std::string("opened from ten"), std::string("opened below ten"),
                          std::string("active below ten"))),
    [](const auto& info) {
        // Joins the payload's name with the delivery. The delivery text contains spaces, which
        // gtest does not accept in a test name, so it is converted first; the payload part alone
        // would repeat for all three deliveries.
        return std::string(std::get<0>(info.param).what) + "_" + oltest::testNameFrom(std::get<1>(info.param));
    });

}  // namespace

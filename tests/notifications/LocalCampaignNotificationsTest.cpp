// The notifications of local-notification campaigns as the system hands them
// to the proxy: they carry the library's "OL" dictionary, so arriving in the
// foreground and being opened are the library's notification handling (logs,
// parameters, deep link, the foreground alert of earlier systems), and they
// never reach the host's delegates.
#include "NotificationsSupport.h"

#include "App/OLInbox.h"
#include "support/CaseName.h"

using namespace notiftest;

namespace {

const Value kParams = Value(Dictionary{{"screen", "cart"}});
const char* const kLink = "https://shop.example/spring";

// A "local_notif" campaign scheduled on the first "item_viewed", with
// custom parameters, a deep link and a badge: one more than the icon's
// (through the app group) from 10.0, its own badge of 3 below.
Value localCampaign(const std::string& id, int delay, bool forceDisplay) {
    enginetest::TestCampaign base;
    base.identifier = id;
    base.type = "local_notif";
    base.delay = delay;
    base.conditionGroups = {{enginetest::condition("item_viewed", 1)}};
    Value c = base.toJSON();
    Dictionary library{{"c", kParams}, {"dlu", kLink}, {"badge_delta", 1}};
    c["contents"] = Value(Dictionary{
        {"message_title", "Spring sale"},
        {"aps", Value(Dictionary{{"alert", "Half price today"},
                                 {"badge", 3},
                                 {"other", Value(Dictionary{{"OL", Value(std::move(library))}})}})}});
    c["triggers_conf"]["force_display"] = forceDisplay;
    return c;
}

class LocalCampaignNotificationTest : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        centerHost_ = std::make_shared<HostCenterDelegate>();
        host_->implements.insert({AppOp::DidReceiveLocalNotification, AppOp::HandleActionWithIdentifierForLocalNotification});
        own_ = std::make_shared<enginetest::RecordingHost>();
        own_->opensLinks = true;
        proxy()->setOstrelsoftDelegate(own_);
    }
    // Configured in front of the host (the icon showing 2), then the campaign
    // is fetched and triggered.
    void scheduleCampaign(int delay, bool forceDisplay) {
        platform::Application::shared().setApplicationIconBadgeNumber(2);
        startServing(Value(Dictionary{{"local-1", localCampaign("local-1", delay, forceDisplay)}}), true, "group.test");
        event("item_viewed");
    }
    // The library's notification never goes on to the host.
    void expectNothingForwarded() {
        EXPECT_TRUE(centerHost_->calls.empty());
        EXPECT_EQ(host_->count("didReceiveLocalNotification") + host_->count("handleActionForLocalNotification"), 0);
    }
    std::shared_ptr<enginetest::RecordingHost> own_;
};

struct ForegroundCase {
    const char* what;
    bool forceDisplay;
};

class LocalForegroundTest : public LocalCampaignNotificationTest,
                            public ::testing::WithParamInterface<ForegroundCase> {};

TEST_P(LocalForegroundTest, ArrivingWhileActiveIsPresentedByTheProxy) {
    std::vector<std::optional<long>> badges;
    OLProxyHooks::setUpdateBadgeIfNedded([&](const platform::UserNotification& n) { badges.push_back(n.request.badge); });
    scheduleCampaign(0, GetParam().forceDisplay);
    ASSERT_EQ(platform::UserNotificationCenter::current().pendingRequests().size(), 1u);
    advance(1);
    OLProxyHooks::setUpdateBadgeIfNedded(nullptr);
    EXPECT_EQ(logDetails(OLLogNameReceivedRemoteNotification), std::vector<Value>{Value("local-1")});
    EXPECT_TRUE(logDetails(OLLogNameApplicationOpenedFromPushMessage).empty());
    // The badge is the one the content carries; the notification stands for
    // the triggered campaign's display, which is cancelled (a one-off is gone).
    EXPECT_EQ(badges, std::vector<std::optional<long>>{3});
    EXPECT_FALSE(stored("local-1"));
    // Shown (kept among the delivered) only when the campaign forces the display.
    auto delivered = platform::UserNotificationCenter::current().deliveredNotifications();
    ASSERT_EQ(delivered.size(), GetParam().forceDisplay ? 1u : 0u);
    if (!delivered.empty()) {
        EXPECT_EQ(delivered[0].request.userInfo["OL"]["i"], Value("local-1"));
    }
    // Handled as shown in the foreground: no link opened, nothing asked of the host.
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_TRUE(own_->calls.empty());
    expectNothingForwarded();
}

INSTANTIATE_TEST_SUITE_P(Display, LocalForegroundTest,
                         ::testing::Values(ForegroundCase{"Forced", true}, ForegroundCase{"NotForced", false}),
                         oltest::CaseName());

struct TapCase {
    const char* what;
    std::string systemVersion;
};

class LocalTapTest : public LocalCampaignNotificationTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(LocalTapTest, OpenedFromTheBackgroundIsTheLibrarysOpening) {
    platform::testing::setSystemVersion(GetParam().systemVersion);
    bool center = platform::UserNotificationCenter::isSupported();
    scheduleCampaign(60, false);
    platform::testing::enterBackground();
    advance(61);  // the trigger is the delay and a tenth of a second
    // Shown by the system while the application is away; the library hears nothing yet.
    EXPECT_TRUE(arrivalLogs().empty());
    auto& older = platform::ScheduledLocalNotifications::shared();
    auto delivered = platform::UserNotificationCenter::current().deliveredNotifications();
    ASSERT_EQ(center ? delivered.size() : older.delivered().size(), 1u);
    // The system put the content's badge on the icon.
    EXPECT_EQ(platform::Application::shared().applicationIconBadgeNumber(), 3);
    ASSERT_TRUE(stored("local-1"));

    // The inbox keeps the delivered notification itself (its delivery date and payload).
    OLOstrelsoft::storeMessagesPush(true, false);
    auto record = center ? platform::testing::tapDeliveredNotification("local-1")
                         : platform::testing::tapDeliveredLocalNotification(older.delivered()[0].id);
    settle();
    auto kept = OLPush::all();
    ASSERT_TRUE(kept);
    if (center) {
        ASSERT_TRUE(record && record->calledExactlyOnce());
        ASSERT_EQ(kept->size(), 1u);
        EXPECT_EQ((*kept)[0]->identifier, std::optional<std::string>("local-1"));
        EXPECT_EQ((*kept)[0]->dateReceived, std::optional<platform::Date>(delivered[0].date));
        EXPECT_EQ((*kept)[0]->body, std::optional<std::string>("Half price today"));
        EXPECT_EQ((*kept)[0]->rawData, delivered[0].request.userInfo);
    } else {
        EXPECT_TRUE(kept->empty()) << "no notification center below 10.0";
    }
    EXPECT_EQ(logDetails(OLLogNameApplicationOpenedFromPushMessage), std::vector<Value>{Value("local-1")});
    EXPECT_FALSE(stored("local-1")) << "the triggered campaign it stands for is cancelled";
    EXPECT_TRUE(logDetails(OLLogNameReceivedRemoteNotification).empty());
    // Its parameters reach the host and its deep link opens, through the host.
    EXPECT_EQ(own_->calls, std::vector<Value>{kParams});
    EXPECT_EQ(own_->linkCalls, 1);
    EXPECT_EQ(openedURLs(), std::vector<std::string>{kLink});
    EXPECT_EQ(OLOstrelsoft::lastPushCampaignParams(), kParams);
    EXPECT_TRUE(platform::UserNotificationCenter::current().deliveredNotifications().empty());
    EXPECT_TRUE(older.delivered().empty());
    expectNothingForwarded();
}

INSTANTIATE_TEST_SUITE_P(Systems, LocalTapTest,
                         ::testing::Values(TapCase{"NotificationCenter", "10.3"}, TapCase{"OlderSystem", "9.3"}),
                         oltest::CaseName());

TEST_F(LocalCampaignNotificationTest, OlderSystemShowsTheNotificationAlertWhileActive) {
    platform::testing::setSystemVersion("9.3");
    scheduleCampaign(0, true);
    advance(1);
    EXPECT_EQ(logDetails(OLLogNameReceivedRemoteNotification), std::vector<Value>{Value("local-1")});
    // The alert's message is the one the library dictionary carries.
    auto alert = onScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Notification");
    EXPECT_EQ(alert->message, "Half price today");
    EXPECT_EQ(alert->otherTitles, std::vector<std::string>{"Show"});
    EXPECT_TRUE(platform::ScheduledLocalNotifications::shared().delivered().empty());
    expectNothingForwarded();
}

}  // namespace

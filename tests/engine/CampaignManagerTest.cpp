// The base manager's other duties: an opened notification's parameters and
// deep link, rich pages behind their gate, the native queue's repeats, and
// the cancel of pending local notifications.
#include "EngineSupport.h"

#include "Platform/Device.h"
#include "Platform/UserNotifications.h"

using namespace enginetest;

namespace {

// --- Opened notification ----------------------------------------------------------------

struct OpenedCase {
    const char* what;
    Value olDictionary;
    std::optional<std::string> action;
    bool active;
    std::string systemVersion;
    bool hostOpensLinks;
    std::vector<std::string> openedURLs;
    std::vector<Value> displayedLogs;
    std::size_t hostParameterCalls;
    Value storedParams;  // under "OLCampaignParamsContentKey" afterwards
};
void PrintTo(const OpenedCase& c, std::ostream* os) { *os << c.what; }

const Value kParams = Value(Dictionary{{"promo", "spring"}});
Value payload(bool params, bool link) {
    Dictionary d{{"i", "msg-1"}};
    if (params) d["c"] = kParams;
    if (link) d["dlu"] = "https://shop.example/deal";
    return Value(std::move(d));
}

class OpenedNotificationTest : public EngineTest, public ::testing::WithParamInterface<OpenedCase> {};

TEST_P(OpenedNotificationTest, ParametersLinkAndCompletionOnce) {
    const auto& c = GetParam();
    start({});
    auto host = std::make_shared<RecordingHost>();
    host->opensLinks = c.hostOpensLinks;
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(host);
    platform::testing::setSystemVersion(c.systemVersion);
    platform::UserDefaults::standard()->setObject(Value("old"), OLCampaignParamsContentKey);
    platform::testing::setApplicationState(c.active ? platform::ApplicationState::Active
                                                      : platform::ApplicationState::Inactive);
    int completions = 0;
    base()->handleOLDictParams(c.olDictionary, c.action, std::nullopt, [&] { ++completions; });
    settle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(openedURLs(), c.openedURLs);
    EXPECT_EQ(logDetails(OLLogNameInAppDisplayed), c.displayedLogs);
    EXPECT_EQ(host->calls.size(), c.hostParameterCalls);
    EXPECT_EQ(host->linkCalls, c.hostOpensLinks && !c.openedURLs.empty() ? 1 : 0);
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(OLCampaignParamsContentKey), c.storedParams);
}

const std::vector<std::string> kDeal{"https://shop.example/deal"};
const std::vector<Value> kDealLog{Value("https://shop.example/deal")};

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenedNotificationTest,
    ::testing::Values(
        OpenedCase{"NothingToHandleRemovesTheStoredParameters", payload(false, false), std::nullopt, true, "10.3",
                   false, {}, {}, 0, Value()},
        OpenedCase{"InactiveHandsParametersToTheHost", payload(true, false), std::nullopt, false, "10.3", false, {}, {},
                   1, kParams},
        OpenedCase{"ActiveWithoutActionGivesTheHostNothing", payload(true, false), std::nullopt, true, "10.3", false,
                   {}, {}, 0, kParams},
        OpenedCase{"ActionReachesTheHostEvenWhenActive", payload(true, false), std::string("reply"), true, "10.3",
                   false, {}, {}, 1, kParams},
        OpenedCase{"DeepLinkOpensFromTen", payload(false, true), std::nullopt, true, "10.3", false, kDeal, kDealLog, 0,
                   Value()},
        OpenedCase{"DeepLinkThroughTheHostsCallback", payload(false, true), std::nullopt, false, "10.3", true, kDeal,
                   kDealLog, 0, Value()},
        OpenedCase{"ActiveBelowTenOpensNoLink", payload(false, true), std::nullopt, true, "9.3", false, {}, {}, 0,
                   Value()},
        OpenedCase{"ForegroundActionOpensNoLinkAndCallsNoHost", payload(true, true),
                   std::string("OLPushDisplayInForegroundIdentifier"), false, "10.3", false, {}, {}, 0, kParams}),
    [](const auto& info) { return std::string(info.param.what); });

// --- The native queue -------------------------------------------------------------------------

TEST_F(EngineTest, RepeatedNativeCampaignWaitsAgainOnlyWhenRecurrent) {
    start({});
    TestCampaign once, every;
    once.identifier = "once";
    every.identifier = "every";
    every.recurrent = true;
    auto classic = OLClassicCampaignManager::manager();
    auto a = once.campaign(), b = every.campaign();
    classic->handleStandardCampaign(a);  // on screen
    classic->handleStandardCampaign(a);  // already on screen, not recurrent: dropped
    classic->handleStandardCampaign(b);  // waits
    classic->handleStandardCampaign(b);  // recurrent: waits again
    EXPECT_EQ(base()->campaignsNativeOnHold().size(), 2u);
    int shown = 0;
    while (onScreen() && shown < 5) {
        ASSERT_TRUE(platform::testing::tapCancel());
        settle();
        ++shown;
    }
    // Taking the first waiting campaign removes every entry equal to it.
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(logDetails(OLLogNameInAppDisplayed), (std::vector<Value>{Value("once"), Value("every")}));
}

// --- Copies -------------------------------------------------------------------------------------

TEST(CampaignCopyTest, CopyOfACampaignIsEqualAndSharesNoRecord) {
    TestCampaign def;
    def.unlessEvents = {{"refund", ""}};
    auto source = def.campaign();
    auto copy = OLCampaignManager::copyOfCampaign(source);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(source));
    EXPECT_NE(copy->contents(), source->contents());
    EXPECT_NE((*copy->contents()->buttons())[0], (*source->contents()->buttons())[0]);
    auto& t = *copy->triggersConf()->triggers();
    auto& u = *source->triggersConf()->triggers();
    EXPECT_NE(t[0], u[0]);
    EXPECT_NE((*t[0]->eventsConf())[0], (*u[0]->eventsConf())[0]);
    EXPECT_NE((*t[0]->eventsConf())[0]->event(), (*u[0]->eventsConf())[0]->event());
    EXPECT_NE((*copy->triggersConf()->unlessEvents()->events())[0], (*source->triggersConf()->unlessEvents()->events())[0]);
    (*t[0]->eventsConf())[0]->setCount(7);
    EXPECT_EQ((*u[0]->eventsConf())[0]->count(), 0);
}

// --- Pending local notifications ------------------------------------------------------------------

struct LocalCase {
    const char* what;
    std::string systemVersion;
};
void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.what; }

class LocalNotificationCancelTest : public EngineTest, public ::testing::WithParamInterface<LocalCase> {};

TEST_P(LocalNotificationCancelTest, CancelRemovesThePendingNotificationOfTheCampaign) {
    start({});
    platform::testing::setSystemVersion(GetParam().systemVersion);
    TestCampaign def;
    def.identifier = "notif";
    def.type = "local_notif";
    def.recurrent = true;
    auto campaign = def.campaign();
    campaign->setHasScheduledMessage(true);
    ASSERT_FALSE(campaign->save());
    Value info(Dictionary{{"OL", Value(Dictionary{{"i", "notif"}})}});
    platform::UserNotificationCenter::current().addNotificationRequest({"notif", "Sale", "", info, 60});
    platform::UserNotificationCenter::current().addNotificationRequest({"other", "Other", "", Value(), 60});
    auto& legacy = platform::ScheduledLocalNotifications::shared();
    auto inAMinute = platform::Clock::now().addingTimeInterval(60);
    legacy.schedule({0, "Sale", info, 60, inAMinute});
    legacy.schedule({0, "Other", Value(), 60, inAMinute});

    engine()->cancelCampaign(campaign);
    settle();
    bool modern = GetParam().systemVersion == "10.3";
    EXPECT_EQ(platform::UserNotificationCenter::current().pendingRequests().size(), modern ? 1u : 2u);
    EXPECT_EQ(legacy.all().size(), modern ? 2u : 1u);
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached), std::vector<Value>{Value("notif")});
    auto stored = OLCampaign::campaignWithId("notif");
    ASSERT_TRUE(stored) << "recurrent: still stored";
    EXPECT_FALSE(stored->hasScheduledMessage());
}

INSTANTIATE_TEST_SUITE_P(Systems, LocalNotificationCancelTest,
                         ::testing::Values(LocalCase{"FromTen", "10.3"}, LocalCase{"BelowTen", "9.3"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

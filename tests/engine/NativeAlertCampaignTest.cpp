// A native alert campaign over the whole road: fetched from the loopback
// backend, stored, counted, shown on the simulated screen, a button tapped.
#include "EngineSupport.h"

using namespace enginetest;

namespace {

struct ButtonCase {
    const char* what;
    int index;
    const char* buttonId;
    // These are the URLs expected after the tap, in order. An empty list means the tap must open
    // no URL at all.
    std::vector<std::string> openedURLs;
    // Expected number of delegate calls. Zero also skips the payload check, since there is then no
    // first call to read.
    std::size_t parameterCalls;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ButtonCase. Failures then print the case name instead of raw bytes.
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.what; }

class NativeAlertButtonTest : public EngineTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(NativeAlertButtonTest, ShownOnTheThirdMatchingEventThenTheTappedButtonActs) {
    const auto& c = GetParam();
    auto host = std::make_shared<RecordingHost>();
    // The test keeps its own pointer to the host so it can read the recorded calls after the tap.
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(host);
    start({TestCampaign{}});
    // This has to stop the test on failure, because the next check indexes the first request.
    ASSERT_EQ(backend_->count("campaigns"), 1u);
    EXPECT_NE(backend_->requests("campaigns")[0].response.find("\"camp-1\""), std::string::npos)
        << "the backend records the answer it served";
    ASSERT_TRUE(stored("camp-1"));
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign), std::vector<Value>{Value("camp-1")});

    event("item_viewed");
    event("cart_opened");
    event("item_viewed");
    // Of the three events so far only the two item_viewed ones count. The cart_opened in between
    // leaves the count alone, so the threshold of 3 is still one event away.
    EXPECT_EQ(storedCount("camp-1"), 2);
    EXPECT_FALSE(onScreen()) << "shown before the third matching event";
    event("item_viewed");

    auto alert = onScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Spring sale");
    EXPECT_EQ(alert->message, "Everything at half price");
    EXPECT_EQ(alert->cancelTitle, std::optional<std::string>("No thanks"));
    // The cancel title is kept apart, so positions in this list are the indexes tapButton takes: 1
    // is "Open cart".
    EXPECT_EQ(alert->otherTitles, (std::vector<std::string>{"See offer", "Open cart", "Later"}));
    // A triggered campaign that is not recurrent leaves the store once on screen.
    EXPECT_FALSE(stored("camp-1"));

    ASSERT_TRUE(platform::testing::tapButton(c.index));
    settle();
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(openedURLs(), c.openedURLs);
    // Asserted rather than expected, because the block below reads the first entry of both calls
    // and actions.
    ASSERT_EQ(host->calls.size(), c.parameterCalls);
    if (c.parameterCalls) {
        EXPECT_EQ(host->calls[0], json(R"({"screen": "cart", "coupon": 10})"));
        EXPECT_EQ(host->actions[0], "");
    }
    EXPECT_EQ(campaignLogNames(), (std::vector<std::string>{OLLogNameDidReceiveTheCampaign, OLLogNameTriggersReached,
                                                             OLLogNameInAppDisplayed, OLLogNameInAppDismissed}));
    EXPECT_EQ(logDetails(OLLogNameInAppDisplayed), std::vector<Value>{Value("camp-1")});
    // The detail maps the campaign to the tapped button's identifier, for example camp-1 to
    // btn-url in the first case.
    EXPECT_EQ(logDetails(OLLogNameInAppDismissed), std::vector<Value>{Value(Dictionary{{"camp-1", c.buttonId}})});
    EXPECT_EQ(shownList(), std::vector<std::string>{"camp-1"});

    // More matching events show nothing again, and the next fetch skips it.
    event("item_viewed");
    // The backend's answer is unchanged and still carries camp-1, while the store no longer does.
    // The shown list is what keeps it from being taken in again.
    rm()->checkForConversations();
    event("item_viewed");
    // Dismissed alerts remain in shownAlerts, so a size of 1 proves there was no second display,
    // even a brief one.
    EXPECT_EQ(platform::testing::shownAlerts().size(), 1u);
    EXPECT_FALSE(stored("camp-1"));
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign).size(), 1u);
}

// Each case expects a different effect: one URL, one delegate call, or neither. The section button
// must therefore leave both records empty.
INSTANTIATE_TEST_SUITE_P(
    Buttons, NativeAlertButtonTest,
    ::testing::Values(ButtonCase{"Url", 0, "btn-url", {"https://shop.example/offer"}, 0},
                      ButtonCase{"Parameters", 1, "btn-params", {}, 1},
                      ButtonCase{"Section", 2, "btn-section", {}, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(EngineTest, DismissLogsTheCancelButtonAndTwoAlertsShowOneAfterTheOther) {
    TestCampaign a, b;
    a.identifier = "a";
    b.identifier = "b";
    // Both campaigns have a threshold of 1 on the same event, so a single log makes them due
    // together and forces one to wait.
    a.conditionGroups = b.conditionGroups = {{condition("item_viewed", 1)}};
    start({a, b});
    event("item_viewed");
    auto first = onScreen();
    ASSERT_TRUE(first);
    EXPECT_EQ(platform::testing::shownAlerts().size(), 1u) << "the second alert waits behind the first";
    ASSERT_TRUE(platform::testing::tapCancel());
    settle();
    auto second = onScreen();
    ASSERT_TRUE(second);
    // Comparing ids shows that this is a new alert and not the first one still on screen.
    EXPECT_NE(second->id, first->id);
    ASSERT_TRUE(platform::testing::tapCancel());
    settle();
    EXPECT_EQ(logDetails(OLLogNameInAppDismissed),
              (std::vector<Value>{Value(Dictionary{{"a", "OLCancelBtn"}}), Value(Dictionary{{"b", "OLCancelBtn"}})}));
    EXPECT_EQ(logDetails(OLLogNameInAppDisplayed), (std::vector<Value>{Value("a"), Value("b")}));
    EXPECT_EQ(shownList(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EngineTest, ButtonsKeepTheirPositionsWithoutTextsOrIdentifiers) {
    auto value = TestCampaign{}.toJSON();
    // With the trigger settings gone there is nothing to count, so an event of an unrelated name
    // is enough to bring up the alert below.
    value.erase("triggers_conf");
    // The reference points into value, so these erasures have to come before value is handed to
    // the backend.
    auto& buttons = *value["contents"]["buttons"].array();
    buttons[0].erase("text");
    buttons[1].erase("identifier");
    value["contents"].erase("message_title");
    start({});
    backend_->setCampaigns(Value(Dictionary{{"camp-1", value}}));
    rm()->checkForConversations();
    event("anything");

    auto alert = onScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "");
    // The button without a text keeps its place as an empty title. Dropping it would shift "Open
    // cart" to index 0, and the tap on index 1 would hit "Later".
    EXPECT_EQ(alert->otherTitles, (std::vector<std::string>{"", "Open cart", "Later"}));
    ASSERT_TRUE(platform::testing::tapButton(1));
    settle();
    // Button 1 lost its identifier, so the dismissal is logged with an empty one.
    EXPECT_EQ(logDetails(OLLogNameInAppDismissed), std::vector<Value>{Value(Dictionary{{"camp-1", ""}})});
    // Without trigger settings it stays stored; the shown list skips it from now on.
    EXPECT_TRUE(stored("camp-1"));
    EXPECT_EQ(shownList(), std::vector<std::string>{"camp-1"});
}

TEST_F(EngineTest, TestClassicCampaignShowsTheBuiltInAlert) {
    // The backend serves no campaign, so the alert can come only from the test call itself.
    start({});
    EXPECT_TRUE(OLOstrelsoft::testClassicCampaign());
    settle();
    auto alert = onScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Welcome to this app");
    EXPECT_EQ(alert->message, "We hope your new app will suit your needs. Let us know how it goes");
    EXPECT_EQ(alert->cancelTitle, std::optional<std::string>("OK"));
    EXPECT_EQ(alert->otherTitles, (std::vector<std::string>{"See website", "Section 0"}));
    ASSERT_TRUE(platform::testing::tapButton(0));
    settle();
    // Only the number of opened URLs is checked here, not the address.
    ASSERT_EQ(openedURLs().size(), 1u);
    EXPECT_EQ(logDetails(OLLogNameInAppDismissed),
              std::vector<Value>{Value(Dictionary{{"CAMPAIGNID", "CAMPAIGNID_btn1"}})});
}

}  // namespace

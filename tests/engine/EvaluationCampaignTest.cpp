// Rating prompt campaigns: fetched, triggered, shown as a chain of alerts on
// the simulated screen, each answer logged, the display ended once.
#include "EngineSupport.h"
#include "Managers/OLEvaluationCampaignManager.h"
#include "support/RequestManagerView.h"

using namespace enginetest;

namespace {

// A rating prompt in the backend's form, shown on the first "item_viewed".
Value ratingPrompt(const std::string& id, Dictionary contentsOverride = {}, int delay = 0) {
    // The complete set of texts. Keys with "global" belong to the first alert, "pos" to the one
    // after the positive answer and "neg" to the one after the negative answer.
    Dictionary contents{{"global_title", "Enjoying the app?"},  {"global_contents", "Tell us"},
                        {"global_dismiss", "Not now"},          {"global_pos", "Yes"},
                        {"global_neg", "No"},                   {"pos_title", "Rate us"},
                        {"pos_contents", "Five stars?"},        {"pos_dismiss", "Later"},
                        {"pos_rate", "Rate"},                   {"pos_rate_url", "https://store.example/rate/42"},
                        {"neg_title", "Sorry"},                 {"neg_contents", "We will do better"},
                        {"neg_dismiss", "OK"}};
    // A null override removes the key and any other value replaces it. {"pos_rate", Value()}
    // therefore serves a prompt without that key, not one with a null text.
    for (auto& [k, v] : contentsOverride) {
        if (v.isNull())
            contents.erase(k);
        else
            contents[k] = v;
    }
    TestCampaign base;
    base.identifier = id;
    base.type = "evaluation";
    base.delay = delay;
    base.conditionGroups = {{condition("item_viewed", 1)}};
    Value c = base.toJSON();
    // Replaces the contents as a whole, so nothing of the native alert's title or buttons is left;
    // the dates and triggers built by TestCampaign stay.
    c["contents"] = Value(std::move(contents));
    return c;
}

class EvaluationTest : public EngineTest {
protected:
    // Configures and launches with `campaigns` served by the backend.
    void startWith(std::vector<Value> campaigns) {
        // Does what start() does, but takes finished JSON, because a rating prompt cannot be
        // described by a TestCampaign. Each campaign is keyed by the identifier found inside it,
        // and a repeated one replaces the earlier.
        Dictionary answer;
        for (auto& c : campaigns) answer[c["identifier"].stringOr()] = c;
        backend_->setCampaigns(Value(std::move(answer)));
        ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
        platform::testing::launchApplication();
        settle();
    }
    // The logs of displays and answers, in order.
    std::vector<std::string> answerLogs() {
        // Each entry is the log's name, a space and its details, for instance
        // "OLLogNameInAppDisplayed rate-1", so one comparison covers order, kind and campaign.
        std::vector<std::string> out;
        for (auto& log : OLRequestManagerTestView::acceptedLogs()) {
            auto name = log->name().value_or("");
            // rfind with position 0 is a prefix test. It keeps the display and answer logs and
            // drops the others, such as the test's own events; a log without a name counts as ""
            // and is dropped too.
            if (name.rfind("OLLogNameInApp", 0) == 0) out.push_back(name + " " + log->details().description());
        }
        return out;
    }
};

// One route through the prompt. `taps` are made in order and must end the chain, since the test
// expects an empty screen after the last one.
struct PathCase {
    const char* what;
    std::vector<int> taps;  // -1 for the cancel button of the alert on screen
    std::vector<std::string> logs;
    // With an empty list the test does not look at the second alert's buttons. The "Negative"
    // route leaves it empty and relies on its second tap, which must succeed.
    std::vector<std::string> secondTitles;  // second alert's other buttons; empty when none shows
    std::vector<std::string> opened;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

class EvaluationPathTest : public EvaluationTest, public ::testing::WithParamInterface<PathCase> {};

// Starts each route from the same first alert, follows the taps, then compares logs, opened links
// and the shown list with the row.
TEST_P(EvaluationPathTest, EachAnswerIsLoggedAndTheDisplayEndsOnce) {
    const auto& c = GetParam();
    startWith({ratingPrompt("rate-1")});
    event("item_viewed");
    auto first = onScreen();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Enjoying the app?");
    EXPECT_EQ(first->message, "Tell us");
    EXPECT_EQ(first->cancelTitle, std::optional<std::string>("Not now"));
    EXPECT_EQ(first->otherTitles, (std::vector<std::string>{"Yes", "No"}));

    for (std::size_t i = 0; i < c.taps.size(); ++i) {
        // A negative number taps the cancel button, which is not counted among the other buttons:
        // 0 is "Yes" and 1 is "No" on the first alert.
        ASSERT_TRUE(c.taps[i] < 0 ? platform::testing::tapCancel() : platform::testing::tapButton(c.taps[i])) << i;
        settle();
        // Only the first tap can lead to a second alert. At this moment the display must still be
        // open, so the campaign may not be in the shown list yet.
        if (i == 0 && !c.secondTitles.empty()) {
            auto second = onScreen();
            ASSERT_TRUE(second);
            EXPECT_EQ(second->otherTitles, c.secondTitles);
            EXPECT_TRUE(shownList().empty()) << "the chain has not ended yet";
        }
    }
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(answerLogs(), c.logs);
    EXPECT_EQ(openedURLs(), c.opened);
    EXPECT_EQ(shownList(), std::vector<std::string>{"rate-1"}) << "the end of display ran once";
    EXPECT_TRUE(base()->canDisplayNativeCampaigns());
    EXPECT_TRUE(stored("rate-1")) << "its store entry stays; the shown list keeps it from showing again";
    // The same event that showed the prompt is logged again, and nothing may appear although the
    // campaign is still stored.
    event("item_viewed");
    EXPECT_FALSE(onScreen());
}

// In "PositiveThenLater", tap 0 answers "Yes" and logs the positive press, then -1 taps "Later"
// and logs the dismissal. No link is opened, because only the rate button leads to one.
INSTANTIATE_TEST_SUITE_P(
    Paths, EvaluationPathTest,
    ::testing::Values(
        PathCase{"PositiveThenRate",
                 {0, 0},
                 {"OLLogNameInAppDisplayed rate-1", "OLLogNameInAppEvaluationPosPressed rate-1",
                  "OLLogNameInAppEvaluationRatePressed rate-1"},
                 {"Rate"},
                 {"https://store.example/rate/42"}},
        PathCase{"PositiveThenLater",
                 {0, -1},
                 {"OLLogNameInAppDisplayed rate-1", "OLLogNameInAppEvaluationPosPressed rate-1",
                  "OLLogNameInAppDismissed rate-1"},
                 {"Rate"},
                 {}},
        PathCase{"Negative",
                 {1, -1},
                 {"OLLogNameInAppDisplayed rate-1", "OLLogNameInAppEvaluationNegPressed rate-1",
                  "OLLogNameInAppDismissed rate-1"},
                 {},
                 {}},
        PathCase{"Cancel", {-1}, {"OLLogNameInAppDisplayed rate-1", "OLLogNameInAppDismissed rate-1"}, {}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

// The buttons are told apart by position, so a missing text must leave an empty button in place.
// If it were dropped, "No" would move to position 0 and be taken for the positive answer.
TEST_F(EvaluationTest, ButtonsKeepTheirPositionsWhenTextsAreMissing) {
    startWith({ratingPrompt("rate-1", {{"global_pos", Value()}, {"pos_rate", Value()}, {"global_title", Value()}})});
    event("item_viewed");
    auto first = onScreen();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "");
    EXPECT_EQ(first->otherTitles, (std::vector<std::string>{"", "No"})) << "the negative answer stays second";
    ASSERT_TRUE(platform::testing::tapButton(0));
    settle();
    auto second = onScreen();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, "Rate us") << "the positive answer still leads to the rate alert";
    EXPECT_EQ(second->otherTitles, std::vector<std::string>{""}) << "the rate button is still there";
    ASSERT_TRUE(platform::testing::tapButton(0));
    settle();
    EXPECT_EQ(openedURLs(), std::vector<std::string>{"https://store.example/rate/42"});
}

// The two campaigns wait for different events, so the test decides when the native alert falls
// due: after the first rating alert has been answered and while the second is on screen.
TEST_F(EvaluationTest, ANativeAlertDueDuringTheChainWaitsForItsEnd) {
    TestCampaign classic;
    classic.identifier = "classic-1";
    classic.conditionGroups = {{condition("cart_opened", 1)}};
    startWith({ratingPrompt("rate-1"), classic.toJSON()});
    event("item_viewed");
    // Button 1 is "No", which leads to the "Sorry" alert and keeps the chain open.
    ASSERT_TRUE(platform::testing::tapButton(1));
    settle();
    event("cart_opened");
    auto second = onScreen();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->title, "Sorry") << "the classic alert does not come between the rating alerts";
    ASSERT_TRUE(platform::testing::tapCancel());
    settle();
    auto next = onScreen();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title, "Spring sale");
    // The three are the first rating alert, "Sorry" and then "Spring sale"; a further alert, even
    // one already closed, would raise the count.
    EXPECT_EQ(platform::testing::shownAlerts().size(), 3u);
}

TEST_F(EvaluationTest, ADelayedPromptShowsAfterItsDelayAndTheDeveloperAidShowsTheBuiltInOne) {
    startWith({ratingPrompt("rate-1", {}, 5)});
    event("item_viewed");
    EXPECT_FALSE(onScreen());
    auto scheduled = OLCampaign::campaignWithId("rate-1");
    ASSERT_TRUE(scheduled);
    EXPECT_TRUE(scheduled->hasScheduledMessage());
    EXPECT_EQ(engine()->campaignTimers("rate-1").size(), 1u);
    // The delay of 5 seconds is checked from both sides: nothing at 4.9, and the alert once
    // another 0.1 has passed.
    advance(4.9);
    EXPECT_FALSE(onScreen());
    advance(0.1);
    ASSERT_TRUE(onScreen());
    ASSERT_TRUE(platform::testing::tapCancel());
    settle();

    // The result says nothing about whether a prompt was shown, so the test looks at the screen
    // after settling.
    EXPECT_FALSE(OLOstrelsoft::testEvaluationBooster()) << "the presenter always answers false";
    settle();
    auto alert = onScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "eva title");
    EXPECT_EQ(alert->otherTitles, (std::vector<std::string>{"eva pos", "eva neg"}));
    ASSERT_TRUE(platform::testing::tapButton(0));
    settle();
    ASSERT_TRUE(onScreen());
    EXPECT_EQ(onScreen()->otherTitles, std::vector<std::string>{"eva pos rate"});
    ASSERT_TRUE(platform::testing::tapButton(0));
    settle();
    // The size is asserted first because the next line reads element 0. Only the start of the link
    // is compared there.
    ASSERT_EQ(openedURLs().size(), 1u);
    EXPECT_EQ(openedURLs()[0].rfind("itms-apps://", 0), 0u);
    // Both displays ended, in this order: the first by its cancel button, the second by its rate
    // button.
    EXPECT_EQ(shownList(), (std::vector<std::string>{"rate-1", "EVALUATIONID"}));
}

}  // namespace

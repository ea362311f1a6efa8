// Routing of due campaigns: the shown list, the date window, the pause gate,
// presenters by type; the campaigns intake; deferral behind the background gate.
#include "EngineSupport.h"

#include "Managers/OLGeneralManager.h"

using namespace enginetest;

namespace {

// --- The date window ----------------------------------------------------------------------

struct WindowCase {
    // The text is both the failure printout and, through the naming lambda below, the test name,
    // so it must be unique in the list and hold only letters, digits or underscores.
    const char* what;
    // The dates are seconds on the test clock and the instants are date texts. Where a side has
    // both, the instant decides.
    Value startDate, endDate, startInstant, endInstant;
    // Sets two expectations at once: a campaign that is not shown must also be gone from the
    // store.
    bool shown;
};
// GoogleTest finds this function by argument-dependent lookup; without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.what; }

class WindowTest : public EngineTest, public ::testing::WithParamInterface<WindowCase> {};

// The clock stands at kClockStart (2026-01-01 00:00:00 in the device's zone, UTC).
TEST_P(WindowTest, OnlyStrictlyInsideTheWindowIsShownOutsideIsDeleted) {
    const auto& c = GetParam();
    start({});
    TestCampaign def;
    // The campaign waits for no event; the direct call of manageCampaign below routes it, so the
    // window alone decides the outcome.
    def.triggers = false;
    def.startDate = c.startDate;
    def.endDate = c.endDate;
    def.startInstant = c.startInstant;
    def.endInstant = c.endInstant;
    auto campaign = def.campaign();
    // A false result means that the save succeeded. The campaign has to be in the store first, or
    // its absence at the end would not prove that routing deleted it.
    ASSERT_FALSE(campaign->save());
    base()->manageCampaign(campaign);
    settle();
    EXPECT_EQ(onScreen().has_value(), c.shown);
    EXPECT_EQ(stored("camp-1"), c.shown);
}

// One second on either side of the clock is the smallest step these whole-second values allow, so
// the cases below test the edges exactly.
const Value kNow = Value(kClockStart);
const Value kBefore = Value(kClockStart - 1);
const Value kAfter = Value(kClockStart + 1);

// Both ends are exclusive: a start or an end equal to the clock gives no display. In
// EndInstantReplacesTheEndDate both dates lie one second in the past, which would close the
// window, but the instant 00:00:01 is one second ahead, so the campaign is shown. In
// UnreadableInstantLeavesThatSideOpen the start date is still ahead, yet "soon" does not fall back
// to it: the start counts as open, and the end is a day away.
INSTANTIATE_TEST_SUITE_P(
    Edges, WindowTest,
    ::testing::Values(
        WindowCase{"Inside", kBefore, kAfter, Value(), Value(), true},
        WindowCase{"AtTheStart", kNow, kAfter, Value(), Value(), false},
        WindowCase{"AtTheEnd", kBefore, kNow, Value(), Value(), false},
        WindowCase{"BeforeTheStart", kAfter, Value(kClockStart + 9), Value(), Value(), false},
        WindowCase{"StartInstantReplacesAnOpenStartDate", kBefore, kAfter, "2026-01-01 00:00:00", Value(), false},
        WindowCase{"EndInstantReplacesTheEndDate", kBefore, kBefore, Value(), "2026-01-01 00:00:01", true},
        WindowCase{"NoDatesAtAll", Value(), Value(), Value(), Value(), true},
        WindowCase{"UnreadableInstantLeavesThatSideOpen", kAfter, kAfter, "soon", "2026-01-02 00:00:00", true}),
    [](const auto& info) { return std::string(info.param.what); });

// --- Shown list and presenters -------------------------------------------------------------

TEST_F(EngineTest, ShownCampaignIsDeletedWhenRoutedAndNothingIsDisplayed) {
    start({});
    auto campaign = TestCampaign{}.campaign();
    ASSERT_FALSE(campaign->save());
    // Marking twice adds two entries, since the list does not filter duplicates. Routing has to
    // cope with that: an identifier that occurs at least once is enough to delete the campaign.
    base()->markCampaignAsShown(campaign);
    base()->markCampaignAsShown(campaign);
    EXPECT_EQ(shownList(), (std::vector<std::string>{"camp-1", "camp-1"})) << "the list grows and may repeat";
    base()->manageCampaign(campaign);
    settle();
    // The row was saved above, so its absence shows that routing removed it and did not merely
    // skip the display.
    EXPECT_FALSE(stored("camp-1"));
    EXPECT_FALSE(onScreen());
}

// Needs no engine fixture, because the mapping from type to presenter is a static function that is
// called directly.
TEST(PresenterKindTest, TypesAreTestedExactlyInRoutingOrder) {
    using K = OLCampaignPresenterKind;
    // In the first member nullopt stands for a campaign without a type, in the second for a type
    // without a presenter. Upper and lower case matter: "classic" has a presenter and "Classic"
    // has none.
    const std::vector<std::pair<std::optional<std::string>, std::optional<K>>> cases{
        {"classic", K::Classic},         {"newclassic", K::Classic},     {"Classic", std::nullopt},
        {"evaluation", K::Evaluation},   {"Evaluation", std::nullopt},   {"rich", K::Rich},
        {"local_notif", K::LocalNotification}, {"oliatemplate", K::InAppTemplate}, {"other", std::nullopt},
        {std::nullopt, std::nullopt}};
    for (auto& [type, kind] : cases) EXPECT_EQ(OLCampaignManager::presenterKindForType(type), kind) << type.value_or("none");
}

TEST_F(EngineTest, CampaignOfATypeWithoutPresenterStaysStored) {
    start({});
    TestCampaign def;
    def.triggers = false;
    // The capital letter is enough to leave the campaign without a presenter. Unlike a closed
    // window or an entry in the shown list, this does not delete it.
    def.type = "Classic";
    auto campaign = def.campaign();
    ASSERT_FALSE(campaign->save());
    base()->manageCampaign(campaign);
    settle();
    EXPECT_TRUE(stored("camp-1"));
    EXPECT_FALSE(onScreen());
}

// --- Pause and resume ----------------------------------------------------------------------------

TEST_F(EngineTest, PauseHoldsTwoRoutesOfACampaignAsOneAndResumeRoutesItOnce) {
    start({});
    OLOstrelsoft::pauseRichCampaignDisplay();  // the same gate as pauseCampaignDisplay
    EXPECT_FALSE(base()->canDisplayCampaigns());
    TestCampaign def;
    def.triggers = false;
    auto campaign = def.campaign();
    ASSERT_FALSE(campaign->save());
    base()->manageCampaign(campaign);
    // The second route gets its object from a new call of def.campaign(), so the hold set must
    // recognise the campaign by its content and not by the object passed in.
    base()->manageCampaign(def.campaign());
    settle();
    EXPECT_EQ(base()->campaignsOnHold().size(), 1u);
    EXPECT_FALSE(onScreen());
    OLOstrelsoft::resumeCampaignDisplay();
    settle();
    EXPECT_TRUE(base()->campaignsOnHold().empty());
    EXPECT_TRUE(onScreen());
    // Alerts come one after the other, so a second one could be waiting behind the first. The
    // total is therefore checked after the first has been dismissed.
    ASSERT_TRUE(platform::testing::tapCancel());
    settle();
    EXPECT_EQ(platform::testing::shownAlerts().size(), 1u);
}

TEST_F(EngineTest, ResumedCampaignWhoseWindowClosedMeanwhileIsDeleted) {
    start({});
    OLOstrelsoft::pauseCampaignDisplay();
    TestCampaign def;
    def.triggers = false;
    // The window is still open when the campaign is routed at second 0, so it goes on hold. The
    // clock then moves to second 120, past the end at 60, and resuming has to test the window
    // again instead of showing what was once accepted.
    def.endDate = Value(kClockStart + 60);
    auto campaign = def.campaign();
    ASSERT_FALSE(campaign->save());
    base()->manageCampaign(campaign);
    advance(120);
    OLOstrelsoft::resumeCampaignDisplay();
    settle();
    EXPECT_FALSE(onScreen());
    EXPECT_FALSE(stored("camp-1"));
}

TEST_F(EngineTest, PauseHoldsTriggeredCampaignsTooRecurrentOnesIncluded) {
    TestCampaign once, recurrent;
    once.identifier = "once";
    recurrent.identifier = "every";
    recurrent.recurrent = true;
    // Both campaigns get the same condition with threshold 1, so the single event below triggers
    // both while the gate is closed.
    once.conditionGroups = recurrent.conditionGroups = {{condition("item_viewed", 1)}};
    start({once, recurrent});
    OLOstrelsoft::pauseCampaignDisplay();
    event("item_viewed");
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(base()->campaignsOnHold().size(), 2u);
    // The recurrent one was re-armed meanwhile; it is still shown on resume.
    EXPECT_FALSE(OLCampaign::campaignWithId("every")->isTriggered());
    OLOstrelsoft::resumeCampaignDisplay();
    settle();
    std::vector<std::string> titles;
    // Each pass dismisses one alert to make room for the next; the loop fails if fewer than two
    // were released.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(onScreen()) << "alert " << i;
        ASSERT_TRUE(platform::testing::tapCancel());
        settle();
    }
    // Fixes the order of release: "every" comes before "once", although "once" stands first in the
    // start list.
    EXPECT_EQ(logDetails(OLLogNameInAppDisplayed), (std::vector<Value>{Value("every"), Value("once")}));
    // A display puts the campaign without recurrence on the shown list. The recurrent one stays
    // off it, as an entry there would block its later displays.
    EXPECT_EQ(shownList(), std::vector<std::string>{"once"});
    EXPECT_TRUE(stored("every"));
}

// Presenters that delay a display with a timer of their own.
class DelayedResumeTest : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DelayedResumeTest, DelayedCampaignThatALaterFetchDeletedIsNotStoredAgainOnResume) {
    start({});
    OLOstrelsoft::pauseCampaignDisplay();
    TestCampaign def;
    def.type = GetParam();
    def.triggers = false;
    def.delay = 5;
    Value value = def.toJSON();
    value["contents"]["inapp_content_url"] = "https://shop.example/page";
    value["contents"]["inapp_content_auto_display"] = true;
    backend_->setCampaigns(Value(Dictionary{{"camp-1", value}}));
    // Makes the next log ask the backend for campaigns again, so the "tap" event that follows
    // carries out the fetch.
    rm()->checkForConversations();
    event("tap");
    // A campaign received during a pause is both stored and held, and the two places are
    // independent. The rest of the test depends on that.
    ASSERT_TRUE(stored("camp-1"));
    EXPECT_EQ(base()->campaignsOnHold().size(), 1u);
    // The next fetch no longer has it: it leaves the store, but still waits in the hold set.
    backend_->setCampaigns(Value(Dictionary{}));
    rm()->checkForConversations();
    event("tap");
    ASSERT_FALSE(stored("camp-1"));
    OLOstrelsoft::resumeCampaignDisplay();
    settle();
    EXPECT_FALSE(stored("camp-1"));
    // Storing a received campaign writes this log, so a single entry, from the first fetch, shows
    // that scheduling the delayed display did not save the campaign again.
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign).size(), 1u);
    EXPECT_EQ(engine()->campaignTimers("camp-1").size(), 1u) << "the display itself was scheduled";
}

INSTANTIATE_TEST_SUITE_P(Presenters, DelayedResumeTest, ::testing::Values("classic", "evaluation", "rich"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(EngineTest, RecurrentCampaignDeletedByItsRoutingIsNotStoredAgainByItsReArm) {
    TestCampaign def;
    def.recurrent = true;
    // The window ends at second 60 and the event comes at 120. The trigger is still counted and
    // logged, because the window is tested by the routing that follows; that routing deletes the
    // campaign, and the re-arm must then leave the store alone.
    def.endDate = Value(kClockStart + 60);
    def.conditionGroups = {{condition("item_viewed", 1)}};
    start({def});
    advance(120);  // the window closes
    event("item_viewed");
    EXPECT_EQ(logDetails(OLLogNameTriggersReached), std::vector<Value>{Value("camp-1")});
    EXPECT_FALSE(stored("camp-1"));
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign).size(), 1u);
    EXPECT_FALSE(onScreen());
}

// --- The campaigns intake ----------------------------------------------------------------------------

TEST_F(EngineTest, IntakeKeepsStoredTriggeredCampaignsAndDeletesWhatTheBackendNoLongerSends) {
    TestCampaign a, b;
    a.identifier = "a";
    b.identifier = "b";
    start({a, b});
    // Two events leave the count one short of the default threshold of 3, so the campaign stays
    // untriggered with a count worth keeping.
    event("item_viewed");
    event("item_viewed");
    EXPECT_EQ(storedCount("a"), 2);

    // A changed definition of a stored campaign with triggers is not applied.
    a.conditionGroups = {{condition("item_viewed", 9)}};
    backend_->setCampaigns(answerOf({a, b}));
    rm()->checkForConversations();
    event("tap");
    // One request came from start() and one from this fetch. Without this check the unchanged
    // count and threshold could simply mean that nothing was fetched.
    EXPECT_EQ(backend_->count("campaigns"), 2u);
    EXPECT_EQ(storedCount("a"), 2);
    EXPECT_EQ(storedCondition("a")->threshold(), 3);
    // One entry for each campaign from the first fetch; receiving them again adds none.
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign).size(), 2u);

    // An empty answer is still a valid answer: every stored campaign it leaves out is deleted.
    backend_->setCampaigns(Value(Dictionary{}));
    rm()->checkForConversations();
    event("tap");
    EXPECT_FALSE(stored("a"));
    EXPECT_FALSE(stored("b"));
}

TEST_F(EngineTest, IntakeSkipsCampaignsWithoutIdentifierAndShownOnes) {
    start({});
    // The last check reads the library's own log lines, so debug output is switched on before the
    // fetch.
    OLOstrelsoft::setDebugState(true);
    auto nameless = TestCampaign{}.toJSON();
    // The campaign keeps its key "x" in the answer, and this key must not stand in for the missing
    // identifier.
    nameless.erase("identifier");
    TestCampaign shown;
    shown.identifier = "shown";
    shown.triggers = false;
    base()->markCampaignAsShown(shown.campaign());
    backend_->setCampaigns(Value(Dictionary{{"x", nameless}, {"shown", shown.toJSON()}}));
    rm()->checkForConversations();
    event("tap");
    EXPECT_EQ(backend_->count("campaigns"), 2u);
    auto all = OLCampaign::allCampaigns();
    // Tells a failed read, which gives no list, from a store that was read and is empty.
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
    EXPECT_TRUE(logDetails(OLLogNameDidReceiveTheCampaign).empty());
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(oltest::logLinesContaining("skipping a received campaign without an identifier").size(), 1u);
}

// --- The background gate ------------------------------------------------------------------------------

TEST_F(EngineTest, CampaignsTriggeredInTheBackgroundAreShownOnTheReturnInTriggerOrder) {
    TestCampaign once, recurrent;
    once.identifier = "once";
    recurrent.identifier = "every";
    recurrent.recurrent = true;
    // Different thresholds fix the trigger order: the first event reaches 1 for "once", the second
    // reaches 2 for "every".
    once.conditionGroups = {{condition("item_viewed", 1)}};
    recurrent.conditionGroups = {{condition("item_viewed", 2)}};
    start({once, recurrent});
    platform::testing::enterBackground();
    settle();
    event("item_viewed");
    event("item_viewed");
    EXPECT_FALSE(onScreen());
    // Only the display waits for the return: the triggers are logged now.
    EXPECT_EQ(logDetails(OLLogNameTriggersReached), (std::vector<Value>{Value("once"), Value("every")}));

    platform::testing::enterForeground();
    settle();
    // The gate object exists only for the stay in the background; once the return has released the
    // waiting displays, none may be left.
    EXPECT_FALSE(OLGeneralManager::sharedGeneralManager()->contextualBackgroundCampaignSemaphore());
    // Still two, so the return shows what was already triggered and does not trigger it anew.
    EXPECT_EQ(logDetails(OLLogNameTriggersReached).size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(onScreen()) << "alert " << i;
        ASSERT_TRUE(platform::testing::tapCancel());
        settle();
    }
    EXPECT_EQ(logDetails(OLLogNameInAppDisplayed), (std::vector<Value>{Value("once"), Value("every")}));
    // The recurrent one was re-armed after its display and triggers again.
    EXPECT_EQ(storedCount("every"), 0);
    event("item_viewed");
    event("item_viewed");
    EXPECT_TRUE(onScreen());
}

TEST_F(EngineTest, RecurrentCampaignTriggeredTwiceInOneBackgroundStayIsReArmedEachTimeAndShownTwiceOnTheReturn) {
    TestCampaign def;
    def.recurrent = true;
    def.conditionGroups = {{condition("item_viewed", 1)}};
    start({def});
    platform::testing::enterBackground();
    settle();
    event("item_viewed");
    EXPECT_EQ(logDetails(OLLogNameTriggersReached), std::vector<Value>{Value("camp-1")});
    // Re-armed at once: a process that ends before the return leaves it armed.
    auto record = OLCampaign::campaignWithId("camp-1");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isTriggered());
    EXPECT_EQ(storedCount("camp-1"), 0);
    // So a second matching log of the same stay triggers it again.
    event("item_viewed");
    EXPECT_EQ(logDetails(OLLogNameTriggersReached), (std::vector<Value>{Value("camp-1"), Value("camp-1")}));
    EXPECT_FALSE(onScreen());
    EXPECT_TRUE(logDetails(OLLogNameInAppDisplayed).empty());

    platform::testing::enterForeground();
    settle();
    // Two triggers in one stay give two separate alerts. The check after the loop makes sure that
    // there is no third.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(onScreen()) << "alert " << i;
        ASSERT_TRUE(platform::testing::tapCancel());
        settle();
    }
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(logDetails(OLLogNameInAppDisplayed), (std::vector<Value>{Value("camp-1"), Value("camp-1")}));
    EXPECT_TRUE(stored("camp-1"));
    EXPECT_TRUE(shownList().empty());
}

TEST_F(EngineTest, CampaignTriggeredOnTheWayBackIsShownAtOnce) {
    TestCampaign def;
    def.conditionGroups = {{condition("item_viewed", 1)}};
    start({def});
    platform::testing::enterBackground();
    settle();
    // Back in the foreground, not active yet: the gate is open.
    platform::testing::setApplicationState(platform::ApplicationState::Inactive);
    OLGeneralManager::sharedGeneralManager()->willEnterForeground();
    settle();
    // The library still reports the background here, so a display at this point shows that the
    // gate decides and not this flag.
    ASSERT_TRUE(OLGeneralManager::sharedGeneralManager()->isInBackground());
    event("item_viewed");
    EXPECT_TRUE(onScreen());
}

TEST_F(EngineTest, LaunchStraightIntoTheBackgroundRoutesAtOnce) {
    TestCampaign def;
    def.conditionGroups = {{condition("item_viewed", 1)}};
    // The answer must be in place before the library is configured, since this test sets up the
    // launch itself instead of calling start().
    backend_->setCampaigns(answerOf({def}));
    // In the background before the library is configured: no gate was made.
    platform::testing::enterBackground();
    ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
    event("first");  // the session's first log asks for the campaigns
    ASSERT_TRUE(stored("camp-1"));
    event("item_viewed");
    EXPECT_TRUE(onScreen());
}

}  // namespace

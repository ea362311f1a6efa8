// The trigger engine: counting and folding, detail matching, launch counts,
// delays and unless-events, cancels, and the counting shortcuts.
#include <sqlite3.h>

#include <limits>

#include "EngineSupport.h"
#include "Platform/testing/Reachability.h"
#include "support/DatabaseView.h"
#include "support/TriggerEngineView.h"

using namespace enginetest;

namespace {

// A campaign type without a presenter: triggered campaigns stay stored.
const char* const kNoPresenter = "nothing";

// --- And/or folding with short-circuit ------------------------------------------------

struct FoldCase {
    const char* what;
    // Joins the results of the groups, while groupLogic joins the conditions inside one group and
    // has one entry per group. The cases with single-condition groups leave groupLogic empty, as
    // there is nothing to join.
    std::string triggersLogic;
    std::vector<std::vector<Condition>> groups;
    std::vector<std::string> groupLogic;
    bool triggered;
    // (trigger, condition) of the probe, and whether it was evaluated (then saved as triggered).
    std::pair<std::size_t, std::size_t> probe;
    // Evaluation leaves a lasting trace: the probe holds whenever it is looked at and is then
    // saved as triggered, so an unset flag means it was skipped.
    bool probeEvaluated;
};
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.what; }

// "a" counts the one logged event; the probe ("b" < 5) holds as soon as it is evaluated.
Condition counted(int threshold) { return condition("a", threshold, ">=", "ca"); }
// No test of this suite logs "b", so the count stays 0 and 0 < 5 holds.
Condition probe() { return condition("b", 5, "<", "cb"); }

class FoldTest : public EngineTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(FoldTest, LaterMembersAreEvaluatedOnlyWhenTheyCanDecide) {
    const auto& c = GetParam();
    TestCampaign def;
    // A displayed campaign could leave the store; this type keeps the row, so its saved flags can
    // be read after the trigger.
    def.type = kNoPresenter;
    def.triggersLogic = c.triggersLogic;
    def.conditionGroups = c.groups;
    def.groupLogic = c.groupLogic;
    start({def});
    event("a");
    auto stored = OLCampaign::campaignWithId("camp-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->isTriggered(), c.triggered);
    // Reads the probe back from the store, by group index and then by condition index.
    auto p = storedCondition("camp-1", c.probe.first, c.probe.second);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->triggered(), c.probeEvaluated);
    EXPECT_EQ(logDetails(OLLogNameTriggersReached).size(), c.triggered ? 1u : 0u);
}

// In OrStopsAtTheFirstYes the count 1 reaches threshold 1, so the group is decided and the probe
// stays untouched. In OrGoesOnAfterNo the count 1 misses threshold 2, so the probe is evaluated
// and decides. The "AND" case also shows that letter case is ignored: read as or-logic, it would
// go on to the probe and trigger the campaign.
INSTANTIATE_TEST_SUITE_P(
    Logic, FoldTest,
    ::testing::Values(
        FoldCase{"OrStopsAtTheFirstYes", "and", {{counted(1), probe()}}, {"or"}, true, {0, 1}, false},
        FoldCase{"AndStopsAtTheFirstNo", "and", {{counted(2), probe()}}, {"AND"}, false, {0, 1}, false},
        FoldCase{"AndGoesOnAfterYes", "and", {{counted(1), probe()}}, {"and"}, true, {0, 1}, true},
        FoldCase{"OrGoesOnAfterNo", "and", {{counted(2), probe()}}, {"Or"}, true, {0, 1}, true},
        FoldCase{"OrOverTriggersStopsAtTheFirstYes", "or", {{counted(1)}, {probe()}}, {}, true, {1, 0}, false},
        FoldCase{"AndOverTriggersStopsAtTheFirstNo", "and", {{counted(2)}, {probe()}}, {}, false, {1, 0}, false},
        // Any text other than "and" means or-logic.
        FoldCase{"OtherLogicTextIsOr", "xor", {{counted(2)}, {probe()}}, {}, true, {1, 0}, true}),
    [](const auto& info) { return std::string(info.param.what); });

// The second argument selects and-logic. With no members, "and" gives true, as nothing failed, and
// "or" gives false, as nothing held.
TEST(FoldingTest, EmptyListsFoldToTheirNeutralValue) {
    EXPECT_TRUE(OLAutomaticCampaignManager::checkStatusFromTriggered({}, true));
    EXPECT_FALSE(OLAutomaticCampaignManager::checkStatusFromTriggered({}, false));
}

// --- Matching a log's details ----------------------------------------------------------

struct DetailCase {
    const char* what;
    Value detailString, detailHash;  // of the condition's event
    Value logDetails;
    // States whether the one logged event raises the condition's count from 0 to 1.
    bool counts;
};
void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.what; }

class DetailMatchTest : public EngineTest, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(DetailMatchTest, DetailsDecideWhetherAMatchingNameCounts) {
    const auto& c = GetParam();
    TestCampaign def;
    def.type = kNoPresenter;
    // Threshold 10 is out of reach of a single event, so the test sees the bare count without a
    // trigger.
    auto cond = condition("viewed", 10);
    cond.detailString = c.detailString;
    cond.detailHash = c.detailHash;
    def.conditionGroups = {{cond}};
    start({def});
    event("viewed", c.logDetails);
    EXPECT_EQ(storedCount("camp-1"), c.counts ? 1 : 0);
}

// Serves both as a condition's dictionary and as a log's details, so the cases that use it on both
// sides compare equal content.
const Value kHome = Value(Dictionary{{"screen", "home"}, {"tab", 2}});

// A log is refused only when it and the condition carry the same kind of detail and the two
// differ. "boots" against "shoes" does not count, but "boots" against a condition that has only a
// dictionary does, and so does a dictionary against a condition that has only a text.
INSTANTIATE_TEST_SUITE_P(
    Details, DetailMatchTest,
    ::testing::Values(DetailCase{"SameText", "shoes", Value(), "shoes", true},
                      DetailCase{"OtherText", "shoes", Value(), "boots", false},
                      DetailCase{"NoDetailsCountForEveryCondition", "shoes", kHome, Value(), true},
                      DetailCase{"EmptyTextIsNoDetails", "shoes", Value(), "", true},
                      DetailCase{"TextAgainstAConditionWithoutText", Value(), kHome, "boots", true},
                      DetailCase{"SameDictionary", Value(), kHome, kHome, true},
                      DetailCase{"OtherDictionary", Value(), kHome, Value(Dictionary{{"screen", "cart"}}), false},
                      DetailCase{"DictionaryAgainstAConditionWithoutOne", "shoes", Value(), kHome, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(EngineTest, NameAndTypeMustBothMatch) {
    TestCampaign def;
    def.type = kNoPresenter;
    auto asError = condition("viewed", 10, ">=", "e");
    // The condition has the same name as the first but another log type, so it separates matching
    // by name from matching by type.
    asError.type = 1;
    // All three conditions stand in one group and get their own identifiers, so their counts can
    // be told apart. Threshold 10 keeps them from triggering.
    def.conditionGroups = {{condition("viewed", 10), asError, condition("Viewed", 10, ">=", "v")}};
    start({def});
    event("viewed");
    ASSERT_TRUE(OLOstrelsoft::logErrorWithName(Value("viewed"), Value()));
    settle();
    EXPECT_EQ(storedCondition("camp-1", 0, 0)->count(), 1);  // the event only
    EXPECT_EQ(storedCondition("camp-1", 0, 1)->count(), 1);  // the error only
    EXPECT_EQ(storedCondition("camp-1", 0, 2)->count(), 0);  // names are case-sensitive
}

TEST_F(EngineTest, CountReceivedAtTheTopOfItsRangeStaysThere) {
    // The largest 64-bit signed value, 9223372036854775807; adding one to it would overflow, so
    // the count has to stop there.
    const Value top(std::numeric_limits<std::int64_t>::max());
    TestCampaign holds, equal;
    holds.identifier = "holds";
    holds.type = kNoPresenter;
    auto atLeast = condition("viewed", 1, ">=", "ge");
    // The campaign arrives with this count already set, which spares the test from logging its way
    // up to the limit.
    atLeast.count = top;
    holds.conditionGroups = {{atLeast}};
    equal.identifier = "equal";
    equal.type = kNoPresenter;
    // This condition cannot hold, since the count is far from 5. The campaign therefore stays
    // untriggered, and its count can be read after each event.
    auto exactly = condition("viewed", 5, "=", "eq");
    exactly.count = top;
    equal.conditionGroups = {{exactly}};
    start({holds, equal});
    event("viewed");
    // Wrapping would make the count the most negative value: the condition would never hold again.
    auto triggered = OLCampaign::campaignWithId("holds");
    ASSERT_TRUE(triggered);
    EXPECT_TRUE(triggered->isTriggered());
    EXPECT_EQ(logDetails(OLLogNameTriggersReached), std::vector<Value>{Value("holds")});
    EXPECT_EQ(storedCount("equal"), std::numeric_limits<std::int64_t>::max());
    // A second event at the limit must leave the count where it is too.
    event("viewed");
    EXPECT_EQ(storedCount("equal"), std::numeric_limits<std::int64_t>::max());
}

TEST_F(EngineTest, LibraryLogsCountOnlyWhenTheyStartASessionOrEnterOrLeaveAnArea) {
    // One condition per library log, none reachable (threshold 1000): counts only.
    const std::vector<std::pair<const char*, std::int64_t>> logs{
        {OLLogNameStartSession, 0},          {OLLogNameUserEnteredArea, 3}, {OLLogNameUserExitedArea, 3},
        {OLLogNameDidReceiveTheCampaign, 3}, {OLLogNameTriggersReached, 3}, {OLLogNameInAppDisplayed, 3},
        {OLLogNameInAppDismissed, 3},        {OLLogNameConnectionStatus, 3}};
    TestCampaign watcher;
    watcher.identifier = "watcher";
    watcher.type = kNoPresenter;
    // One empty group, which the loop fills with one condition for each log; the index of a
    // condition equals the index of its log.
    watcher.conditionGroups = {{}};
    for (std::size_t i = 0; i < logs.size(); ++i) {
        auto c = condition(logs[i].first, 1000, ">=", "c" + std::to_string(i));
        c.type = logs[i].second;
        watcher.conditionGroups[0].push_back(c);
    }
    // Its display supplies the trigger, displayed and dismissed logs that the watcher must ignore.
    TestCampaign alert;
    alert.identifier = "alert";
    alert.conditionGroups = {{condition("item_viewed", 1)}};
    start({watcher, alert});
    std::vector<std::int64_t> before;
    // The start of the session may already have counted something, so the test compares
    // differences with these values and not absolute counts.
    for (std::size_t i = 0; i < logs.size(); ++i) before.push_back(storedCount("watcher", 0, i));

    // A display (triggered, shown, dismissed), a received campaign, a change of
    // connection, an area entered and left, and a new session.
    event("item_viewed");
    ASSERT_TRUE(onScreen());
    ASSERT_TRUE(platform::testing::tapCancel());
    settle();
    TestCampaign fresh;
    fresh.identifier = "fresh";
    fresh.type = kNoPresenter;
    fresh.triggers = false;
    // The watcher has to be in the answer again, because the intake deletes stored campaigns that
    // the backend no longer sends, and its counts would go with it.
    backend_->setCampaigns(answerOf({watcher, fresh}));
    rm()->checkForConversations();
    event("tap");
    platform::testing::setNetworkStatus(platform::NetworkStatus::NotReachable);
    advance(1.5);
    platform::testing::setNetworkStatus(platform::NetworkStatus::ReachableViaWiFi);
    advance(1.5);
    // The two region calls produce one log for entering and one for leaving, each expected to
    // raise its own condition by one.
    engine()->didEnterInRegionId("r1");
    engine()->didExitInRegionId("r1");
    settle();
    platform::testing::enterBackground();
    settle();
    advance(300);  // the background timer ends the session; the return starts one
    platform::testing::enterForeground();
    settle();

    for (std::size_t i = 0; i < logs.size(); ++i) {
        bool counts = i < 3;
        EXPECT_EQ(storedCount("watcher", 0, i) - before[i], counts ? 1 : 0) << logs[i].first;
        // Each of the others was saved meanwhile, and still counted nothing.
        if (!counts) {
            // Without this check, a difference of zero could also mean that the log was never
            // written.
            EXPECT_FALSE(logDetails(logs[i].first).empty()) << logs[i].first << " was saved";
        }
    }
}

// --- Launch counts and re-evaluations ----------------------------------------------------

TEST_F(EngineTest, LaunchCountConditionIsEvaluatedWithoutALogAfterTheFetch) {
    // The launch happened before the campaign arrived; the fetch re-evaluates.
    TestCampaign def;
    // No event named "launch" is logged here. The count of such a condition comes from the
    // launches so far, so the first launch satisfies threshold 1.
    def.conditionGroups = {{condition("launch", 1, ">=", "app_launch_count")}};
    start({def});
    auto alert = onScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Spring sale");
}

TEST_F(EngineTest, LaunchCountGrowsWithANewSessionAndBecomingActiveReEvaluates) {
    TestCampaign def;
    // The first launch gives a count of 1, which misses threshold 2; the second session below
    // brings it to 2.
    def.conditionGroups = {{condition("launch", 2, ">=", "app_launch_count")}};
    start({def});
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(storedCount("camp-1"), 0) << "a launch count is not saved by the evaluation itself";
    platform::testing::enterBackground();
    settle();
    advance(300);  // the background timer ends the session; the return starts one
    platform::testing::enterForeground();
    settle();
    ASSERT_TRUE(onScreen());
}

// --- Delays, unless-events and cancels ----------------------------------------------------------

TEST_F(EngineTest, DelayedAlertAppearsAfterItsDelay) {
    TestCampaign def;
    def.delay = 5;
    def.conditionGroups = {{condition("item_viewed", 1)}};
    start({def});
    event("item_viewed");
    EXPECT_TRUE(OLCampaign::campaignWithId("camp-1")->hasScheduledMessage());
    // The delay is 5 seconds: at 4.9 the alert must not be there yet, and the last 0.1 reaches the
    // due time exactly.
    advance(4.9);
    EXPECT_FALSE(onScreen());
    advance(0.1);
    EXPECT_TRUE(onScreen());
}

TEST_F(EngineTest, UnlessEventInsideTheDelayStopsTheDisplayForGood) {
    TestCampaign def;
    def.delay = 5;
    def.conditionGroups = {{condition("item_viewed", 1)}};
    def.unlessEvents = {{"refund", ""}};
    start({def});
    event("item_viewed");
    // Two of the five seconds have passed, so the display is still pending when the unless-event
    // arrives.
    advance(2);
    event("refund");
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached), std::vector<Value>{Value("camp-1")});
    // Deleted, in the shown list, and not stored again by the cancel.
    EXPECT_FALSE(stored("camp-1"));
    EXPECT_EQ(shownList(), std::vector<std::string>{"camp-1"});
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign).size(), 1u);
    // The stopped timer stays in the engine's table but is no longer valid, so the size of the
    // table alone does not tell whether a display is pending.
    EXPECT_TRUE(engine()->campaignTimers("camp-1").size() == 1 && !engine()->campaignTimers("camp-1")[0]->isValid());

    // Passes the time at which the stopped display was due. The second "refund" then finds nothing
    // to cancel, so it must not write another log.
    advance(10);
    event("refund");
    // The next event fetches the campaigns again. The shown list has to keep the cancelled
    // campaign out, or it would be stored and triggered afresh.
    rm()->checkForConversations();
    event("item_viewed");
    advance(10);
    EXPECT_TRUE(platform::testing::shownAlerts().empty());
    EXPECT_FALSE(stored("camp-1"));
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached).size(), 1u);
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign).size(), 1u);
}

TEST_F(EngineTest, UnlessEventWithoutAPendingDisplayCancelsNothing) {
    TestCampaign def;
    def.type = kNoPresenter;
    // One of the two needed events leaves the campaign untriggered, so "refund" has nothing to
    // stop and the campaign must survive it.
    def.conditionGroups = {{condition("item_viewed", 2)}};
    def.unlessEvents = {{"refund", ""}};
    start({def});
    event("item_viewed");
    event("refund");
    EXPECT_TRUE(stored("camp-1"));
    EXPECT_TRUE(shownList().empty());
    EXPECT_TRUE(logDetails(OLLogNameUnlessConditionsReached).empty());
}

TEST_F(EngineTest, CancelStopsEveryPendingTimerOfTheCampaign) {
    TestCampaign def;
    def.recurrent = true;
    start({def});
    auto campaign = OLCampaign::campaignWithId("camp-1");
    ASSERT_TRUE(campaign);
    // The flag is set and saved by hand, because the timers below are entered directly and no
    // delayed display has set it.
    campaign->setHasScheduledMessage(true);
    ASSERT_FALSE(campaign->save());
    int fired = 0;
    std::vector<std::shared_ptr<platform::OneShotTimer>> timers;
    // Two timers at different times show that a cancel goes through the whole list and does not
    // stop at the first or the latest one.
    for (double delay : {5.0, 8.0}) {
        timers.push_back(platform::OneShotTimer::scheduledTimer(delay, {}, [&](platform::OneShotTimer&) { ++fired; }));
        engine()->addCampaignTimer("camp-1", timers.back());
    }
    // Called directly, without an unless-event, so the test covers the cancel alone.
    engine()->cancelCampaign(campaign);
    settle();
    // Passes both due times, 5 and 8 seconds, so a timer left running would have raised the
    // counter.
    advance(10);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(timers[0]->isValid());
    EXPECT_FALSE(timers[1]->isValid());
    // One cancel writes one log, however many timers it stops.
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached).size(), 1u);
    // Recurrent: re-armed and still stored, with no display pending.
    auto after = OLCampaign::campaignWithId("camp-1");
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->hasScheduledMessage());
    EXPECT_TRUE(shownList().empty());
}

TEST_F(EngineTest, RecurrentDelayedCampaignTriggeredAgainStopsItsEarlierTimer) {
    TestCampaign def;
    def.recurrent = true;
    def.delay = 5;
    def.conditionGroups = {{condition("item_viewed", 1)}};
    start({def});
    event("item_viewed");
    // The first display is due at second 5 and the second, triggered at second 2, at second 7. The
    // checks below fall at second 6, when a surviving first timer would already have shown its
    // alert, and at second 8.
    advance(2);
    event("item_viewed");
    // The second display replaces the first, which is reported as stopped.
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached), std::vector<Value>{Value("camp-1")});
    advance(4);
    EXPECT_FALSE(onScreen()) << "the first display was stopped";
    advance(2);
    ASSERT_TRUE(onScreen());
    ASSERT_TRUE(platform::testing::tapCancel());
    settle();
    // Leaves room for a leftover timer to fire, so the total of one alert is final.
    advance(10);
    EXPECT_EQ(platform::testing::shownAlerts().size(), 1u);
    EXPECT_TRUE(shownList().empty());
}

TEST_F(EngineTest, ConditionWithoutAnEventCountsOnEveryReEvaluation) {
    auto value = TestCampaign{}.toJSON();
    value["type"] = "nothing";
    // The condition has no event entry, so there is no name to compare with a log. Threshold 9 is
    // high enough to keep it counting without a trigger in this test.
    value["triggers_conf"]["triggers"] = json(R"([{"events_conf": [{"identifier": "x", "threshold": 9, "operator": ">="}]}])");
    backend_->setCampaigns(Value(Dictionary{{"camp-1", value}}));
    ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
    platform::testing::launchApplication();
    settle();
    // Taken as the base for the later checks, because the number of re-evaluations during the
    // launch is left open; one is the least expected.
    auto after = storedCount("camp-1");
    EXPECT_GE(after, 1) << "the fetch's re-evaluation counts it";
    event("anything");
    EXPECT_EQ(storedCount("camp-1"), after) << "a log with a name does not";
    platform::testing::enterBackground();
    settle();
    platform::testing::enterForeground();
    settle();
    EXPECT_GT(storedCount("camp-1"), after) << "becoming active re-evaluates";
}

// The moment the scheduled flag reaches the store, the timer is in the table.
TEST_F(EngineTest, DelayTimerIsEnteredBeforeTheScheduledFlagIsSaved) {
    TestCampaign def;
    def.delay = 5;
    def.conditionGroups = {{condition("item_viewed", 1)}};
    start({def});
    std::vector<bool> timerEnteredAtFlagWrite;
    // SQLite takes a plain function pointer and a void pointer, and a lambda with captures does
    // not convert to one, so the callback reaches the result vector through this struct.
    struct Watch {
        std::vector<bool>* out;
    } watch{&timerEnteredAtFlagWrite};
    OLDatabaseManager::executeInDatabase([&](platform::Database& db) {
        sqlite3_update_hook(
            db.handle(),
            [](void* p, int op, const char*, const char* table, sqlite3_int64) {
                // The hook runs for every row change on this connection; inserts, deletes and rows
                // of other tables are left out.
                if (op != SQLITE_UPDATE || std::string(table) != "Campaigns") return;
                // An update hook must not modify the connection that called it, so the callback
                // asks the engine for its timers and runs no statement of its own.
                auto timers = OLAutomaticCampaignManager::manager()->campaignTimers("camp-1");
                static_cast<Watch*>(p)->out->push_back(!timers.empty() && timers.back()->isValid());
            },
            &watch);
    });
    event("item_viewed");
    // The hook holds a pointer to a local variable, so it must be removed before the test can
    // return. That is why no ASSERT comes between setting and removing it.
    OLDatabaseManager::executeInDatabase([](platform::Database& db) { sqlite3_update_hook(db.handle(), nullptr, nullptr); });
    // Two updates of the campaign row: triggered (no timer yet), then the scheduled flag.
    ASSERT_EQ(timerEnteredAtFlagWrite.size(), 2u);
    EXPECT_FALSE(timerEnteredAtFlagWrite[0]);
    EXPECT_TRUE(timerEnteredAtFlagWrite[1]);
    EXPECT_TRUE(OLCampaign::campaignWithId("camp-1")->hasScheduledMessage());
}

TEST_F(EngineTest, RegionEventNeverCancelsACampaignWithoutUnlessEvents) {
    TestCampaign withUnless, without;
    withUnless.identifier = "with";
    without.identifier = "without";
    // Apart from the identifier, the two campaigns are set up alike here, so the unless-event
    // added below is the only other difference between them.
    for (auto* s : {&withUnless, &without}) {
        s->type = kNoPresenter;
        s->conditionGroups = {{condition("go", 1)}};
    }
    withUnless.unlessEvents = {{"EnterArea", "r1"}};
    start({withUnless, without});
    event("go");
    // Both are triggered and still stored, as their type has no presenter. A triggered campaign
    // can therefore be cancelled without a delay timer.
    ASSERT_TRUE(OLCampaign::campaignWithId("with")->isTriggered());
    ASSERT_TRUE(OLCampaign::campaignWithId("without")->isTriggered());

    engine()->didEnterInRegionId("r1");
    settle();
    EXPECT_EQ(logDetails(OLLogNameUserEnteredArea), std::vector<Value>{Value("r1")});
    // The cancel treats a campaign without recurrence as done: it leaves the store and enters the
    // shown list.
    EXPECT_FALSE(stored("with"));
    EXPECT_TRUE(stored("without"));
    EXPECT_EQ(shownList(), std::vector<std::string>{"with"});
}

// --- Counting shortcuts ------------------------------------------------------------------

// A store of ten campaigns with conditions on several names, one recurrent.
std::vector<TestCampaign> mixedCampaigns() {
    std::vector<TestCampaign> out;
    for (int i = 0; i < 10; ++i) {
        TestCampaign s;
        s.identifier = "m" + std::to_string(i);
        s.type = kNoPresenter;
        s.recurrent = i == 3;
        // The first condition varies by index: odd campaigns count "view" and even ones "buy",
        // with thresholds from 2 to 4. For example, m3 needs two views and a share, and m2 needs
        // four buys and a share.
        s.conditionGroups = {{condition(i % 2 ? "view" : "buy", 2 + i % 3), condition("share", 1, ">=", "s")}};
        // Campaigns 0, 4 and 8 use or-logic, so for them a single "share" is enough; the others
        // need both conditions.
        s.groupLogic = {i % 4 == 0 ? "or" : "and"};
        if (i % 3 == 0) s.unlessEvents = {{"refund", ""}};
        out.push_back(s);
    }
    return out;
}

// Every row of every table of the store.
std::vector<std::string> storeState() {
    std::vector<std::string> out;
    OLDatabaseManager::executeInDatabase([&](platform::Database& db) {
        for (const auto& t : OLDatabaseManager::tables()) {
            auto rs = db.executeQuery("SELECT * FROM " + t.name + " ORDER BY rowid");
            while (rs && rs->next()) out.push_back(t.name + " " + Value(rs->resultDictionary()).description());
        }
    });
    return out;
}

TEST_F(EngineTest, CountingShortcutsGiveTheSameCountsAndSavesAsThePlainEvaluation) {
    start({});
    // The names "scroll" and "tap" appear in no condition and so exercise the path that skips
    // work. There are three "buy" events in all, so m2 with its threshold of 4 stays untriggered,
    // and the result mixes triggered and untriggered campaigns.
    const std::vector<std::string> script{"scroll", "view", "scroll", "buy", "tap", "view", "share", "view",
                                          "scroll", "buy", "buy", "view", "tap"};
    std::vector<std::vector<std::string>> states, logs;
    // Runs the same script twice from the same starting store, first with the engine's own
    // counting and then with the plain evaluation.
    for (bool shortcuts : {true, false}) {
        OLDatabaseManager::executeInDatabase([](platform::Database& db) {
            for (const auto& t : OLDatabaseManager::tables()) db.executeUpdate("DELETE FROM " + t.name);
        });
        // The rows were deleted behind the engine's back, so the campaigns it holds in memory must
        // be dropped too, or the second pass would start from the state of the first.
        engine()->setAllCampaigns(std::nullopt);
        for (auto& s : mixedCampaigns()) ASSERT_FALSE(s.campaign()->save());
        settle();
        // Remembers where this pass begins, so that the logs of the first pass are not compared as
        // part of the second.
        auto before = campaignLogNames().size();
        for (auto& name : script) {
            // The engine's own counting of the event, or the plain evaluation of the same log.
            if (shortcuts) {
                event(name);
            } else {
                // Type 2 is the type under which event() logs, so both passes evaluate equal logs.
                OLTriggerEngineTestView::evaluatePlainly(OLLog::logWithType(2, Value(name)));
                settle();
            }
        }
        states.push_back(storeState());
        auto all = campaignLogNames();
        logs.emplace_back(all.begin() + static_cast<long>(before), all.end());
    }
    EXPECT_EQ(states[0], states[1]);
    EXPECT_EQ(logs[0], logs[1]);
    // Two empty lists would also be equal; this makes sure that the script caused campaign logs at
    // all.
    EXPECT_FALSE(logs[0].empty());

    // With the store unchanged, a log that no condition names reads nothing.
    event("scroll");
    // Taken after a first "scroll", which gives the engine the chance to load what it keeps in
    // memory; the second one must then run no statement.
    auto statements = OLDatabaseTestView::statementCount();
    event("scroll");
    EXPECT_EQ(OLDatabaseTestView::statementCount(), statements);
    event("view");
    // The counterpart: "view" is named by conditions, so it has to reach the database. This also
    // shows that the statement counter works.
    EXPECT_GT(OLDatabaseTestView::statementCount(), statements);
}

}  // namespace

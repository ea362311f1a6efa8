// Background stays on the manual clock: short, long with the timer, long with
// the process suspended (the timer never fires), and the opt-out check.
#include <gtest/gtest.h>

#include "Managers/OLLog.h"
#include "SessionsSupport.h"
#include "support/CaseName.h"
#include "Platform/UserDefaults.h"
#include "Utils/OLDateFormatterCache.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/UserDefaults.h"

using namespace sessiontest;

namespace {

std::string dateText(platform::Date d) { return OLDateFormatterCache::dateFormatter().stringFromDate(d); }

class BackgroundStayTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        auto& app = platform::Application::shared();
        app.setDelegate(delegate_);
        // The system grants more background time than any stay here lasts.
        platform::testing::setBackgroundTimeAllowance(1000);
        configure();
        settle();
        OLOstrelsoft::logEventWithName("work", platform::Value());
        settle();
    }
    // Goes to the background and notes the date of the background log.
    void enterBackground() {
        platform::testing::enterBackground();
        settle();
        backgroundDate_ = platform::Clock::now();
    }
    void enterForeground() {
        platform::testing::enterForeground();
        settle();
    }
    void expectTasksEnded() {
        EXPECT_TRUE(platform::testing::openBackgroundTasks().empty());
        EXPECT_EQ(platform::testing::invalidBackgroundTaskEndCount(), 0);
    }
    // The first session after a stay that ended it.
    void expectEndedFirstSession(const Value& s, double background) {
        EXPECT_EQ(logNames(s), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground, "work",
                                                         OLLogNameEnterBackground, OLLogNameEndSession}));
        EXPECT_TRUE(s["sessionEnded"].boolOr(false));
        EXPECT_EQ(logs(s).back()["date"], Value(dateText(backgroundDate_)));
        EXPECT_DOUBLE_EQ(s["timeSpentBackground"].doubleOr(-1), background);
        EXPECT_EQ(s["lastUserActivityDate"], Value(dateText(backgroundDate_)));
    }

    std::shared_ptr<LifeCycleDelegate> delegate_ = std::make_shared<LifeCycleDelegate>();
    platform::Date backgroundDate_;
};

TEST_F(BackgroundStayTest, ShortStayContinuesTheSession) {
    auto rm = OLRequestManager::sharedRequestManager();
    enterBackground();
    EXPECT_TRUE(OLGeneralManager::sharedGeneralManager()->isInBackground());
    advance(60);
    rm->setSentConversationRequest(true);
    enterForeground();
    // The return asked for campaigns (one already waits, so none is added).
    EXPECT_FALSE(rm->sentConversationRequest());

    Value list = sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground, "work",
                                                           OLLogNameEnterBackground, OLLogNameEnterForeground}));
    EXPECT_FALSE(list[0]["sessionEnded"].boolOr(true));
    EXPECT_DOUBLE_EQ(list[0]["timeSpentBackground"].doubleOr(-1), 60);
    EXPECT_EQ(queue(list[0], OLRequestTypeRequestConversations).size(), 1u);
    EXPECT_EQ(platform::UserDefaults::standard()->integerForKey(OLUserDefaultsAppCountKey), 1);
    EXPECT_FALSE(OLGeneralManager::sharedGeneralManager()->isInBackground());
    expectTasksEnded();
}

TEST_F(BackgroundStayTest, LongStayEndedByTheTimer) {
    auto general = OLGeneralManager::sharedGeneralManager();
    enterBackground();
    advance(119);
    EXPECT_EQ(sessions()[0]["sessionEnded"], Value(false));
    EXPECT_TRUE(general->sessionStartTime());
    advance(81);  // the timer fired at 120 s
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_FALSE(general->sessionStartTime());
    expectTasksEnded();
    enterForeground();

    Value list = sessions();
    // No phantom session: the timer's end went into the session the application left.
    ASSERT_EQ(list.size(), 2u);
    expectEndedFirstSession(list[0], 120);
    EXPECT_EQ(logNames(list[1]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
    EXPECT_EQ(logs(list[1])[0]["date"], Value(dateText(platform::Clock::now())));
    EXPECT_FALSE(list[1]["sessionEnded"].boolOr(true));
    EXPECT_EQ(platform::UserDefaults::standard()->integerForKey(OLUserDefaultsAppCountKey), 2);
    EXPECT_TRUE(general->sessionStartTime());
    expectTasksEnded();
}

TEST_F(BackgroundStayTest, LongStayWhileSuspendedEndsOnReturn) {
    enterBackground();
    // Suspended: the clock moves, no timer fires.
    platform::testing::advanceClockWithoutTimers(300);
    enterForeground();

    Value list = sessions();
    ASSERT_EQ(list.size(), 2u);
    expectEndedFirstSession(list[0], 300);
    EXPECT_EQ(logNames(list[1]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
    EXPECT_EQ(queue(list[1], OLRequestTypeRequestConversations).size(), 1u);
    EXPECT_EQ(platform::UserDefaults::standard()->integerForKey(OLUserDefaultsAppCountKey), 2);
    EXPECT_FALSE(OLGeneralManager::sharedGeneralManager()->timerBackground());
    expectTasksEnded();
    // Later stays work the same way.
    enterBackground();
    advance(10);
    enterForeground();
    EXPECT_EQ(sessions().size(), 2u);
    expectTasksEnded();
}

TEST_F(BackgroundStayTest, MaximumBackgroundTimeIsTheHostsSetting) {
    OLOstrelsoft::setMaxBackgroundTimeWithinSession(300);
    EXPECT_EQ(OLGeneralManager::sharedGeneralManager()->sessionInfo()["sessionTimeout"], Value(300.0));
    enterBackground();
    advance(299);
    EXPECT_FALSE(sessions()[0]["sessionEnded"].boolOr(true));
    advance(1);
    EXPECT_TRUE(sessions()[0]["sessionEnded"].boolOr(false));
    expectTasksEnded();
}

TEST_F(BackgroundStayTest, AReturnWithinTheHostsMaximumKeepsTheSession) {
    auto rm = OLRequestManager::sharedRequestManager();
    OLOstrelsoft::setMaxBackgroundTimeWithinSession(300);
    enterBackground();
    // Past the request manager's fixed 120 s, within the host's 300.
    advance(200);
    rm->setSentConversationRequest(true);
    // The return's own work is done while the application is still in the
    // background (the main thread is busy before it becomes active).
    auto general = OLGeneralManager::sharedGeneralManager();
    general->willEnterForeground();
    settle();
    EXPECT_FALSE(rm->sentConversationRequest());
    EXPECT_EQ(sessions().size(), 1u);
    platform::testing::setApplicationState(platform::ApplicationState::Active);
    general->isReallyEnterForeground();
    settle();

    Value list = sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground, "work",
                                                           OLLogNameEnterBackground, OLLogNameEnterForeground}));
    EXPECT_FALSE(list[0]["sessionEnded"].boolOr(true));
    EXPECT_DOUBLE_EQ(list[0]["timeSpentBackground"].doubleOr(-1), 200);
    EXPECT_EQ(queue(list[0], OLRequestTypeRequestConversations).size(), 1u);
    EXPECT_EQ(platform::UserDefaults::standard()->integerForKey(OLUserDefaultsAppCountKey), 1);
    expectTasksEnded();

    // The next stay is judged afresh: a log 121 s into it, in the background, splits the session.
    enterBackground();
    advance(121);
    OLOstrelsoft::logEventWithName("late", platform::Value());
    settle();
    list = sessions();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(logNames(list[0]).back(), OLLogNameEndSession);
    EXPECT_EQ(logNames(list[1]), (std::vector<std::string>{OLLogNameStartSession, "late"}));
}

TEST_F(BackgroundStayTest, BackgroundCampaignGateReleasesEveryWaiterOnReturn) {
    enterBackground();
    auto gate = OLGeneralManager::sharedGeneralManager()->contextualBackgroundCampaignSemaphore();
    ASSERT_TRUE(gate);
    EXPECT_FALSE(gate->isOpen());
    enterForeground();
    EXPECT_TRUE(gate->wait(0));
    EXPECT_TRUE(gate->wait(0));
}

// --- The opt-out check.

struct OptOutCase {
    const char* what;
    platform::Value settingsSwitch;  // "ol_enable_logging"; null: the host offers none
    platform::Value recorded;        // "OLUserDefaultsLoggedOptOutKey" before
    bool recordedAfter;
    std::vector<std::string> firstSessionLogs;  // after configuration, a custom event and a push token
    std::size_t sessionCount;
};
void PrintTo(const OptOutCase& c, std::ostream* os) { *os << c.what; }

class OptOutTest : public oltest::SandboxTest, public ::testing::WithParamInterface<OptOutCase> {};

TEST_P(OptOutTest, SettingsSwitchAndRecordedOptOut) {
    const auto& c = GetParam();
    if (!c.settingsSwitch.isNull()) platform::testing::writeUserDefaultsExternally("", "ol_enable_logging", c.settingsSwitch);
    if (!c.recorded.isNull()) platform::testing::writeUserDefaultsExternally("", OLUserDefaultsLoggedOptOutKey, c.recorded);
    configure();
    settle();
    OLOstrelsoft::logEventWithName("event", platform::Value());
    OLRequestManager::sharedRequestManager()->registerForRemoteNotificationsWithToken({1, 2, 3, 4}, "ID", true, true,
                                                                                     true);
    settle();
    EXPECT_EQ(platform::UserDefaults::standard()->boolForKey(OLUserDefaultsLoggedOptOutKey), c.recordedAfter);
    Value list = sessions();
    ASSERT_EQ(list.size(), c.sessionCount) << c.what;
    EXPECT_EQ(logNames(list[0]), c.firstSessionLogs) << c.what;
    // The opt-out does not stop token registration.
    EXPECT_EQ(queue(list[list.size() - 1], OLRequestTypeSendToken).size(), 1u) << c.what;
    // A session holding no log only carries the token: ended, so that no
    // relaunch closes it with logs that could never be sent.
    for (const auto& s : *list.array()) {
        if (logNames(s).empty()) {
            EXPECT_TRUE(s["sessionEnded"].boolOr(false)) << c.what;
        }
    }
    EXPECT_EQ(requestFile(), list);
}

const OptOutCase kOptOutCases[] = {
    {"no switch", platform::Value(), platform::Value(), false,
     {OLLogNameStartSession, OLLogNameEnterForeground, "event"}, 1},
    {"switch on", true, platform::Value(), false, {OLLogNameStartSession, OLLogNameEnterForeground, "event"}, 1},
    // The opt-out and end logs still go in; the event does not. The token
    // goes to the newest session of the application, opening none.
    {"switched off now", false, platform::Value(), true,
     {OLLogNameStartSession, OLLogNameEnterForeground, OLLogNameUserOptedOut, OLLogNameEndSession}, 1},
    // Opted out at the session start: nothing opened until the opt-in log.
    {"switched back on", true, true, false, {OLLogNameStartSession, OLLogNameUserOptedIn, "event"}, 1},
    // Opted out since an earlier launch: no session, so a bare one carries the token.
    {"still off", false, true, true, {}, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, OptOutTest, ::testing::ValuesIn(kOptOutCases), oltest::CaseName());

TEST_F(BackgroundStayTest, OptingOutOnReturnOpensNothingLater) {
    platform::testing::writeUserDefaultsExternally("", "ol_enable_logging", false);
    enterBackground();
    auto firstStay = backgroundDate_;
    platform::testing::advanceClockWithoutTimers(300);
    enterForeground();  // the check runs on the way back
    enterBackground();
    advance(200);
    enterForeground();
    OLOstrelsoft::logEventWithName("ignored", platform::Value());
    settle();
    Value list = sessions();
    // The opt-out log came after more than 120 s in the background: it closed
    // the session the application left and went into a new one, which the
    // opt-out then ended. Nothing opened afterwards.
    ASSERT_EQ(list.size(), 2u);
    backgroundDate_ = firstStay;
    expectEndedFirstSession(list[0], 300);
    EXPECT_EQ(logNames(list[1]),
              (std::vector<std::string>{OLLogNameStartSession, OLLogNameUserOptedOut, OLLogNameEndSession}));
    EXPECT_TRUE(list[1]["sessionEnded"].boolOr(false));
    expectTasksEnded();
}

}  // namespace

// Log intake: the 120-second rule, the first log of an install, other
// contexts, the unconfigured manager and configuration while active.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Platform/AlertPresenter.h"
#include "Platform/Keychain.h"
#include "Managers/OLLog.h"
#include "Model/OLSession.h"
#include "SessionsSupport.h"
#include "support/CaseName.h"
#include "Platform/UserDefaults.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLJSONLib.h"
#include "Platform/Window.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Keychain.h"

using namespace sessiontest;
using platform::Dictionary;

namespace {

// Sessions hold their dates as text, so expected dates go through the same formatter before they
// are compared.
std::string dateText(platform::Date d) { return OLDateFormatterCache::dateFormatter().stringFromDate(d); }

class IntakeTest : public oltest::SandboxTest {};

// One gap between two logs: the background flag during the gap, its length in seconds, and whether
// the second log must open a new session. The text names the case in test output.
struct SplitCase {
    const char* what;
    bool background;
    double gap;
    bool splits;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's text in place of its
// raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class SplitRuleTest : public oltest::SandboxTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitRuleTest, LogAfterAGapStaysOrOpensANewSession) {
    const auto& c = GetParam();
    configure();
    settle();
    auto rm = OLRequestManager::sharedRequestManager();
    rm->saveLog(OLLog::logWithName("first"));
    settle();
    // Noted before the clock moves: when the session splits, its end log must carry this date and
    // not the date of the second log.
    auto firstDate = platform::Clock::now();
    // Only the flag is set; the application does not really go to the background. That is why no
    // background log is expected in either outcome below.
    OLGeneralManager::sharedGeneralManager()->setIsInBackground(c.background);
    advance(c.gap);
    rm->saveLog(OLLog::logWithName("second"));
    settle();

    Value list = sessions();
    ASSERT_EQ(list.size(), c.splits ? 2u : 1u) << c.what;
    const Value& s1 = list[0];
    if (!c.splits) {
        EXPECT_EQ(logNames(s1), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground, "first",
                                                          "second"}));
        // The fallback is the opposite of what is expected, so a session without this field fails
        // too.
        EXPECT_FALSE(s1["sessionEnded"].boolOr(true));
        return;
    }
    // The old session ends with its own last log date; the log opens a new one.
    EXPECT_EQ(logNames(s1), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground, "first",
                                                      OLLogNameEndSession}));
    EXPECT_TRUE(s1["sessionEnded"].boolOr(false));
    EXPECT_EQ(logs(s1).back()["date"], Value(dateText(firstDate)));
    const Value& s2 = list[1];
    EXPECT_EQ(logNames(s2), (std::vector<std::string>{OLLogNameStartSession, "second"}));
    EXPECT_EQ(logs(s2)[0]["date"], Value(dateText(platform::Clock::now())));
    // The split must also have reached the disk: the request file holds the same sessions as the
    // manager.
    EXPECT_EQ(requestFile(), list);
}

// The first two cases pin the limit from both sides: in the background 120 s still continues the
// session and 121 s splits it. The third shows that in the foreground even a far longer gap does
// not split.
INSTANTIATE_TEST_SUITE_P(Gaps, SplitRuleTest,
                         ::testing::Values(SplitCase{"background 121 s", true, 121, true},
                                           SplitCase{"background 120 s", true, 120, false},
                                           SplitCase{"foreground 10000 s", false, 10000, false}),
                         oltest::CaseName());

TEST_F(IntakeTest, FirstLogOfAFreshInstall) {
    platform::testing::setApplicationState(platform::ApplicationState::Inactive);
    // While the application is inactive, configuring logs no entry to the foreground. The event is
    // therefore what opens the session, and its name comes right after the start log.
    configure(/*active=*/false);
    settle();
    // These five seconds set the event apart from the configuration, so a date taken at
    // configuration time would not match eventDate.
    advance(5);
    auto eventDate = platform::Clock::now();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName("purchase", Value(Dictionary{{"sku", "A1"}})));
    settle();

    Value file = requestFile();
    ASSERT_EQ(file.size(), 1u);
    const Value& s = file[0];
    EXPECT_EQ(logNames(s), (std::vector<std::string>{OLLogNameStartSession, "purchase"}));
    // The first log date is the event's, not the start log's.
    EXPECT_EQ(s["firstLogDate"], Value(dateText(eventDate)));
    EXPECT_EQ(s["lastLogDate"], Value(dateText(eventDate)));
    // Session time starts with the event that opened the session, so both logs stand at 0 and the
    // five seconds before them do not count.
    EXPECT_EQ(logs(s)[0]["sessionUpTime"], Value(0.0));
    EXPECT_EQ(logs(s)[1]["sessionUpTime"], Value(0.0));
    // The two fallbacks differ (0 and -2), so the comparison cannot succeed when both values are
    // missing.
    EXPECT_DOUBLE_EQ(s["upTime"].doubleOr(0), logs(s)[1]["upTime"].doubleOr(-2));

    // The size is asserted before element 0 is read, here and for the next two queues, because an
    // empty queue has no first request to look at.
    ASSERT_EQ(queue(s, OLRequestTypeRequestSubdomain).size(), 1u);
    EXPECT_EQ(queue(s, OLRequestTypeRequestSubdomain)[0]["data"], Value(Dictionary{{"OLID", "KEY"}}));
    ASSERT_EQ(queue(s, OLRequestTypeRequestSessionId).size(), 1u);
    const Value& info = queue(s, OLRequestTypeRequestSessionId)[0]["data"];
    auto deviceId = OLGeneralManager::sharedGeneralManager()->deviceId();
    EXPECT_EQ(info["deviceId"], Value(deviceId));
    EXPECT_EQ(info["sdkVersion"], Value("5.3.0"));
    ASSERT_EQ(queue(s, OLRequestTypeRequestConversations).size(), 1u);
    EXPECT_EQ(queue(s, OLRequestTypeRequestConversations)[0]["data"],
              Value(Dictionary{{"OLID", "KEY"}, {"deviceId", deviceId}, {"lang", "en-US"}}));
    EXPECT_TRUE(queue(s, OLRequestTypeSendToken).empty());

    // The session start counted one launch, and the identity went to the keychain.
    EXPECT_EQ(platform::UserDefaults::standard()->integerForKey(OLUserDefaultsAppCountKey), 1);
    EXPECT_EQ(platform::testing::keychainItems().size(), 1u);

    // A second log in the foreground asks for nothing more.
    OLOstrelsoft::logEventWithName("again", Value());
    settle();
    // Read again from disk, since the value above still shows the file as it was before the second
    // log.
    const Value s2 = requestFile()[0];
    EXPECT_EQ(queue(s2, OLRequestTypeRequestSubdomain).size(), 1u);
    EXPECT_EQ(queue(s2, OLRequestTypeRequestSessionId).size(), 1u);
    EXPECT_EQ(queue(s2, OLRequestTypeRequestConversations).size(), 1u);
}

TEST_F(IntakeTest, ConfiguringWhileActiveClearsTheBackgroundFlagOnce) {
    auto general = OLGeneralManager::sharedGeneralManager();
    // The flag starts out set. Were it already clear, the check after configuration would prove
    // nothing.
    ASSERT_TRUE(general->isInBackground());
    configure(/*active=*/true);
    settle();
    EXPECT_FALSE(general->isInBackground());
    // The system's own "became active" that follows adds nothing.
    general->isReallyEnterForeground();
    settle();
    Value list = sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
    // The foreground log itself is expected to say false, although the manager no longer counts as
    // in the background by the time the test looks.
    EXPECT_EQ(logs(list[0])[1]["inForeground"], Value(false));
}

TEST_F(IntakeTest, UnconfiguredManagerKeepsTheFileAndConfiguresOnceTheKeyIsSet) {
    // Last run's unsent session.
    auto old = OLSession::initWithRequestTypes({OLRequestTypeSendLog});
    // The stored session lies wholly in the past: its first log 90 s ago, its last 60 s ago.
    old->setLastLogDate(platform::Clock::now().addingTimeInterval(-60));
    old->setFirstLogDate(platform::Clock::now().addingTimeInterval(-90));
    // The request file is an array of sessions, so even a single one is wrapped.
    auto stored = OLJSONLib::JSONStringWithOptions(Value(platform::Array{Value(old)}), 0);
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(requestFilePath(), *stored));

    auto rm = OLRequestManager::sharedRequestManager();
    rm->saveLog(OLLog::logWithName("too early"));
    rm->saveLog(OLLog::logWithName("still too early"));
    settle();
    EXPECT_FALSE(rm->managerIsConfigured());
    // The early logs must not cause a write: the file stays byte for byte as stored, and its
    // session is not loaded yet, so the manager reports none.
    EXPECT_EQ(platform::Sandbox::readFile(requestFilePath()), stored);
    EXPECT_EQ(sessions().size(), 0u);
    auto alerts = platform::testing::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Fatal Error");
    // The alert offers no button at all, neither a cancel title nor any other.
    EXPECT_TRUE(alerts[0].otherTitles.empty());
    EXPECT_FALSE(alerts[0].cancelTitle);
    // Two early logs give two console lines but one alert, so the alert is shown once while the
    // message is repeated for each log.
    EXPECT_EQ(oltest::logLinesContaining("ERROR! Trying to use OLSDK without initializing it").size(), 2u);

    configure();
    settle();
    EXPECT_TRUE(rm->managerIsConfigured());
    Value list = sessions();
    ASSERT_EQ(list.size(), 2u);
    // Configuration loads the stored session and closes it with the terminated and end logs. The
    // two early logs turn up in neither session: they were dropped, not kept for later.
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameApplicationTerminated, OLLogNameEndSession}));
    EXPECT_EQ(logNames(list[1]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
    EXPECT_EQ(platform::testing::shownAlerts().size(), 1u);
}

// What the trigger engine is told of, every observer hears: each accepted log
// in filing order with its session's context (the manager's own session logs
// and an unconfigured manager's logs among them, a dropped one not), and the
// campaigns request marked sent.
TEST_F(IntakeTest, ObserversHearEveryAcceptedLogInFilingOrder) {
    // Records each log as its context, a space and its name, such as "1 watch tap", so that one
    // list comparison checks order, context and name together. The callbacks may run on another
    // thread than the test, hence the lock around the list and the atomic counter.
    struct Heard : OLRequestManagerObserver {
        void logAccepted(const OLLog::Ptr& log, std::int64_t context) override {
            std::lock_guard lock(mutex);
            logs.push_back(std::to_string(context) + " " + log->name().value_or(""));
        }
        void conversationRequestSent() override { sent.fetch_add(1); }
        // Returns a copy made under the lock, so the test can compare it while further callbacks
        // arrive.
        std::vector<std::string> heard() {
            std::lock_guard lock(mutex);
            return logs;
        }
        std::mutex mutex;
        std::vector<std::string> logs;
        std::atomic<int> sent{0};
    };
    auto heard = std::make_shared<Heard>();
    // Registered before the first log is saved; the list below begins with a log from before
    // configuration.
    OLRequestManager::addObserver(heard);
    // Last run's session, left open.
    auto old = OLSession::initWithRequestTypes({OLRequestTypeSendLog});
    old->setLastLogDate(platform::Clock::now().addingTimeInterval(-60));
    auto stored = OLJSONLib::JSONStringWithOptions(Value(platform::Array{Value(old)}), 0);
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(requestFilePath(), *stored));

    auto rm = OLRequestManager::sharedRequestManager();
    rm->saveLog(OLLog::logWithName("before configuration"));
    settle();
    configure();
    settle();
    rm->saveLog(OLLog::logWithName("phone tap"));
    rm->saveLog(OLLog::logWithName("watch tap"), 1, Value(Dictionary{{"watchModel", "Watch2,3"}}));
    settle();
    // The opt-out is written straight to the user defaults, without the opt-out check, so no
    // opt-out log is expected. The log that follows is dropped and must be missing from the list.
    platform::UserDefaults::standard()->setObject(true, OLUserDefaultsLoggedOptOutKey);
    rm->saveLog(OLLog::logWithName("opted out"));
    settle();
    const std::string app = "0 ";
    // The order follows the test's steps: the early log, the two logs closing last run's session,
    // the two opening the new one, then the phone's tap in context 0 and the Watch's in context 1.
    EXPECT_EQ(heard->heard(), (std::vector<std::string>{app + "before configuration",
                                                        app + OLLogNameApplicationTerminated, app + OLLogNameEndSession,
                                                        app + OLLogNameStartSession, app + OLLogNameEnterForeground,
                                                        app + "phone tap", "1 watch tap"}));

    // Clearing the mark must tell observers nothing; only setting it counts. The counter is read
    // without settle(), so the test relies on observers being called before the setter returns.
    rm->setSentConversationRequest(false);
    EXPECT_EQ(heard->sent.load(), 0);
    rm->setSentConversationRequest(true);
    EXPECT_EQ(heard->sent.load(), 1);
}

TEST_F(IntakeTest, WatchLogsGoToASessionOfTheirOwnContext) {
    configure();
    settle();
    auto rm = OLRequestManager::sharedRequestManager();
    rm->saveLog(OLLog::logWithName("watch tap"), 1, Value(Dictionary{{"watchModel", "Watch2,3"}}));
    rm->saveLog(OLLog::logWithName("phone tap"));
    settle();
    Value list = sessions();
    // The Watch log was saved first but its session comes second, because configuring had already
    // opened the application's session. The Watch session also gets no start log: its only log is
    // the tap.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(logNames(list[0]),
              (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground, "phone tap"}));
    EXPECT_EQ(list[1]["context"], Value(1));
    EXPECT_EQ(logNames(list[1]), (std::vector<std::string>{"watch tap"}));
    const Value& info = queue(list[1], OLRequestTypeRequestSessionId).at(0)["data"];
    EXPECT_EQ(info["watchModel"], Value("Watch2,3"));
    // The Watch shares the device identifier once one exists.
    EXPECT_EQ(info["deviceId"], Value(OLGeneralManager::sharedGeneralManager()->deviceId()));
    EXPECT_FALSE(list[1]["pendingDeviceId"].boolOr(true));
    EXPECT_FALSE(info.contains("timezoneName"));
}

TEST_F(IntakeTest, PushTokenIsQueuedAsGroupsOfEightHexDigits) {
    configure();
    settle();
    // Nine bytes, one more than two full groups: four bytes make eight digits, so the last byte
    // forms a short group "a0" without padding. The bytes 01 to 04 show that leading zeros are
    // kept.
    platform::Data token{0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04, 0xa0};
    // Only the sound flag is false, so mixing it up with the alert or badge flag would show in the
    // request.
    OLRequestManager::sharedRequestManager()->registerForRemoteNotificationsWithToken(token, "DEV-ID", true, false,
                                                                                     true);
    settle();
    Value file = requestFile();
    const auto& q = queue(file[0], OLRequestTypeSendToken);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]["data"], Value(Dictionary{{OLRequestDataKeyToken, "deadbeef 01020304 a0"},
                                             {OLRequestDataKeyDeviceId, "DEV-ID"},
                                             {OLRequestDataKeyAcceptAlert, true},
                                             {OLRequestDataKeyAcceptSound, false},
                                             {OLRequestDataKeyAcceptBadge, true},
                                             {"sdkPlatform", "iOS"}}));
}

TEST_F(IntakeTest, ScreenSizeIsReadWhenAskedFor) {
    auto general = OLGeneralManager::sharedGeneralManager();
    // Reading the size before the window has bounds gives zero, and that first answer must not be
    // remembered: the second read has to see the new bounds.
    EXPECT_EQ(general->srceenSize(), (platform::Size{0, 0}));
    platform::KeyWindow::setBounds(platform::Size{414, 896});
    EXPECT_EQ(general->srceenSize(), (platform::Size{414, 896}));
}

// Logs handed over one after the other are filed together, yet every other
// call in between keeps its place: from one thread, without waiting, logs, a
// session end, more logs and a Watch log land where their order says.
TEST_F(IntakeTest, CallsKeepTheirOrderAroundLogsFiledTogether) {
    configure();
    settle();
    auto rm = OLRequestManager::sharedRequestManager();
    // Nothing waits between these calls, so the 50 logs can still be pending when the session end
    // is asked for. The end must not overtake any of them.
    for (int i = 0; i < 50; ++i) rm->saveLog(OLLog::logWithName(Value("before " + std::to_string(i))));
    rm->endSession();
    rm->saveLog(OLLog::logWithName("after"));
    // A log of the other context between "after" and "last" must not split the application's
    // session or draw "last" into its own.
    rm->saveLog(OLLog::logWithName("watch"), 1, Value());
    rm->saveLog(OLLog::logWithName("last"));
    settle();

    Value list = sessions();
    ASSERT_EQ(list.size(), 3u);
    auto first = logNames(list[0]);
    // The start and foreground logs, the 50 events and the end log make 53. Event i therefore sits
    // at index 2 + i, from 2 to 51, with the end log at 52. Asserting the size first keeps those
    // indexes in range.
    ASSERT_EQ(first.size(), 2u + 50u + 1u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(first[2 + i], "before " + std::to_string(i));
    EXPECT_EQ(first.back(), OLLogNameEndSession);
    EXPECT_EQ(logNames(list[1]), (std::vector<std::string>{OLLogNameStartSession, "after", "last"}));
    EXPECT_EQ(list[2]["context"].intOr(0), 1);
    EXPECT_EQ(logNames(list[2]), (std::vector<std::string>{"watch"}));
}

}  // namespace

#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "DeliveryFixture.h"
#include "Platform/Json.h"
#include "Managers/OLLog.h"
#include "Platform/Sandbox.h"
#include "Services/OLDeliveryRequests.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLJSONLib.h"
#include "support/RequestManagerView.h"
#include "support/Spawn.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Reachability.h"
#include "Platform/testing/SystemLog.h"
#include "Platform/testing/UrlLoading.h"
#include "Platform/testing/UserDefaults.h"

using namespace platform;
using olbackend::reply;

namespace {

class SendLoopTest : public oltest::BackendTest {
protected:
    static std::shared_ptr<OLRequestManager> rm() { return OLRequestManager::sharedRequestManager(); }
    static std::shared_ptr<OLGeneralManager> gm() { return OLGeneralManager::sharedGeneralManager(); }

    void configure(const std::string& key = "key") {
        platform::testing::launchApplication();
        ASSERT_TRUE(OLOstrelsoft::configureWithId(key, std::nullopt, false, false, Value()));
        drain();
    }
    // Lets every pass run to its end, moving the clock over retry waits.
    void drain() {
        for (int i = 0; i < 30; ++i) advance(61);
        settle();
    }
    // Names of the custom events the backend received, in arrival order.
    std::vector<std::string> receivedEvents() const {
        std::vector<std::string> out;
        for (auto& log : backend_->receivedLogs())
            if (log["logType"].intOr(-1) == 2) out.push_back(log["logName"].stringOr());
        return out;
    }
    static std::size_t queuedLogs() { return OLRequestManagerTestView::queuedLogCount(); }
    static std::string padded(std::size_t bytes) { return std::string(bytes, 'x'); }
    void expectOversizedLogDropped(std::size_t detailsBytes);
    void expectBackgroundTasksBalanced() {
        EXPECT_TRUE(platform::testing::openBackgroundTasks().empty());
        EXPECT_EQ(platform::testing::invalidBackgroundTaskEndCount(), 0);
    }
};

TEST_F(SendLoopTest, DeliversInPriorityOrderAndEmptiesTheQueues) {
    // The launch's requests are over before a, b and c are queued, so the first four endpoints
    // checked below come from the launch itself.
    configure();
    for (auto name : {"a", "b", "c"}) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value(name), Value()));
    drain();

    std::vector<std::string> endpoints;
    for (auto& r : backend_->requests()) endpoints.push_back(r.endpoint);
    // Has to be an ASSERT, since the lines below index the first four entries.
    ASSERT_GE(endpoints.size(), 4u);
    EXPECT_EQ(endpoints[0], "deployment");
    EXPECT_EQ(endpoints[1], "campaigns");
    EXPECT_EQ(endpoints[2], "sessionId");
    EXPECT_EQ(endpoints[3], "logs");
    EXPECT_EQ(gm()->subdomain().value_or(""), "acme");
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queuedLogs(), 0u);
    // Every logs body names the session identifier the backend gave.
    for (auto& r : backend_->requests("logs"))
        EXPECT_EQ((*r.json()["sessions"].array())[0]["sessionId"].stringOr(), "session-1");
    EXPECT_FALSE(OLRequestManagerTestView::sendPassRunning());
    expectBackgroundTasksBalanced();
}

// Without configure(), an event is still accepted, but neither it nor an explicit
// runRequestQueue() may cause traffic. The request counter is compared with its value at the
// start, so it need not begin at zero.
TEST_F(SendLoopTest, NothingLeavesBeforeConfiguration) {
    long before = platform::testing::sentRequestCount();
    EXPECT_TRUE(OLOstrelsoft::logEventWithName(Value("early"), Value()));
    rm()->runRequestQueue();
    drain();
    EXPECT_EQ(platform::testing::sentRequestCount(), before);
    EXPECT_TRUE(backend_->requests().empty());
}

TEST_F(SendLoopTest, LogsAreBatchedUnderTheLimitInQueueOrder) {
    configure();
    drain();
    // Queue everything first (offline), then let one pass deliver it.
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    drain();
    // The drain before this lets the change to offline be handled first, so the records hold only
    // what is sent after the network returns.
    backend_->clearRecords();
    // The probe is measured and not queued. Its JSON size less the 1000 bytes of padding is what a
    // log costs beyond its details; the names n0 to n5 are equally long, so the figure fits them
    // too.
    auto probe = OLLog::logWithType(2, Value("n0"), Value(padded(1000)));
    std::size_t overhead = probe->JSONDataSize() - 1000;
    // n1 and n2 fit together with room for the small library logs before
    // them; n3 does not fit after them.
    std::size_t budget = OLMaxRequestSizeInBytes - 1000;
    // Each of n1 and n2 comes to about budget / 2 once the overhead is added back, together at
    // most the limit less 1000. With n3, over 2000 bytes, the sum would be at least 1000 above the
    // limit, so n3 has to open a new batch.
    std::size_t half = budget / 2 - overhead;
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n1"), Value(padded(half))));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n2"), Value(padded(half))));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n3"), Value(padded(2000))));
    // A log above the limit (as a crash log with its report can be) goes alone.
    rm()->saveLog(OLLog::logWithType(0, Value("n4"), Value(padded(OLMaxRequestSizeInBytes + 5000))));
    // Queued behind the oversized log to show that the queue continues after it. As batches[2]
    // must hold n4 alone, n5 has to arrive in a later batch.
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n5"), Value()));
    drain();
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    drain();

    std::vector<std::vector<std::string>> batches;
    for (auto& r : backend_->requests("logs")) {
        std::vector<std::string> names;
        std::size_t total = 0, count = 0;
        auto body = r.json();
        auto logs = (*body["sessions"].array())[0]["logs"];
        for (auto& log : *logs.array()) {
            auto n = log["logName"].stringOr();
            // Keeps the test's own two-character names and skips the library's logs, which may
            // share a batch with them.
            if (n.size() == 2 && n[0] == 'n') names.push_back(n);
            total += platform::json::write(log)->size();
            ++count;
        }
        // A batch of one is exempt, because n4 alone exceeds the limit and is still sent.
        if (count > 1) {
            EXPECT_LT(total, OLMaxRequestSizeInBytes);
        }
        // Batches holding only library logs are skipped, so the indexes below count just those
        // with an n log.
        if (!names.empty()) batches.push_back(names);
    }
    ASSERT_GE(batches.size(), 3u);
    std::vector<std::string> all;
    for (auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(all, (std::vector<std::string>{"n1", "n2", "n3", "n4", "n5"}));
    EXPECT_EQ(batches[0], (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(batches[1], (std::vector<std::string>{"n3"}));
    EXPECT_EQ(batches[2], (std::vector<std::string>{"n4"}));
    EXPECT_EQ(queuedLogs(), 0u);
}

TEST_F(SendLoopTest, ThreeFailedTriesEndThePassAndTheLogsWait) {
    configure();
    drain();
    backend_->clearRecords();
    // Set after clearRecords(), so the count below covers only failed exchanges for this event's
    // pass.
    backend_->setStandingReply("logs", reply(503));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("kept"), Value()));
    drain();
    // Three tries of the session, each a bounded number of exchanges.
    EXPECT_EQ(backend_->count("logs"), static_cast<std::size_t>(3 * OLAPIMaxTriesPerRequest));
    EXPECT_FALSE(OLRequestManagerTestView::sendPassRunning());
    EXPECT_GE(queuedLogs(), 1u);
    EXPECT_TRUE(receivedEvents().empty());

    backend_->clearReplies();
    // The new event starts another pass. The log left from the failed one is still ahead of it in
    // the queue, hence "kept" before "next".
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("next"), Value()));
    drain();
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"kept", "next"}));
    EXPECT_EQ(queuedLogs(), 0u);
    expectBackgroundTasksBalanced();
}

TEST_F(SendLoopTest, OfflineLogsAreDeliveredOnceWhenTheNetworkReturns) {
    configure();
    drain();
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    drain();
    // The "None" status log survives this call: it was created offline and is still queued, so it
    // reaches the backend only later and is counted below.
    backend_->clearRecords();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("off" + std::to_string(i)), Value()));
    drain();
    EXPECT_TRUE(backend_->requests().empty());

    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    drain();
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"off0", "off1", "off2", "off3", "off4"}));
    // The connection changes were logged and delivered too.
    std::vector<std::string> statuses;
    for (auto& log : backend_->receivedLogs())
        if (log["logName"].stringOr() == OLLogNameConnectionStatus) statuses.push_back(log["logDetails"].stringOr());
    // Exactly two entries: one change to offline and one back, neither repeated nor lost.
    EXPECT_EQ(statuses, (std::vector<std::string>{"None", "Wifi"}));
    EXPECT_EQ(queuedLogs(), 0u);
}

TEST_F(SendLoopTest, WrongKeyFlagOnlyOnRefusalAndClearedByAcceptance) {
    backend_->setValidApiKeys({"good"});
    // The refusal of "bad" must set the flag, leave the subdomain unset and hold back the logs,
    // which stay queued for the second half of the test.
    configure("bad");
    EXPECT_TRUE(gm()->APIKeySeemsWrong());
    EXPECT_FALSE(gm()->subdomain());
    EXPECT_EQ(backend_->count("logs"), 0u);

    // With the list emptied, the same key is accepted. The next event starts a pass that clears
    // the flag and delivers.
    backend_->setValidApiKeys({});
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("after"), Value()));
    drain();
    EXPECT_FALSE(gm()->APIKeySeemsWrong());
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"after"}));
}

TEST_F(SendLoopTest, TransportErrorsAndBadSubdomainsDoNotMarkTheKey) {
    // Stopped before configure(), so the first request gets no answer at all, which must not count
    // as a refusal of the key.
    backend_->stop();
    configure("key");
    EXPECT_FALSE(gm()->APIKeySeemsWrong());
    ASSERT_TRUE(backend_->start());  // a new port: point the client at it
    api()->setAPIEnvironment("", backend_->apiDomain(), "http");
    // The account answer now carries a subdomain with dots and a slash. The client must not keep
    // it, and without a subdomain no endpoint but "deployment" may be contacted.
    backend_->setAccountSubdomain("evil.example.com/");
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("x"), Value()));
    drain();
    EXPECT_FALSE(gm()->subdomain());
    EXPECT_FALSE(gm()->APIKeySeemsWrong());
    for (auto& r : backend_->requests()) EXPECT_EQ(r.endpoint, "deployment");
}

TEST_F(SendLoopTest, SessionIdAnswerWithoutIdentifierIsAFailure) {
    // Both answers have status 200 and success true, yet neither gives an identifier. They are
    // used up in order, after which the backend's normal answer, "session-1", applies; the first
    // logs body must already carry it.
    backend_->enqueueReplies("sessionId", {reply(200, R"({"success":true,"result":{"sessionId":""}})"),
                                           reply(200, R"({"success":true,"result":{}})")});
    configure();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("e"), Value()));
    drain();
    auto logs = backend_->requests("logs");
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ((*logs[0].json()["sessions"].array())[0]["sessionId"].stringOr(), "session-1");
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"e"}));
}

TEST_F(SendLoopTest, ATokenQueuedDuringASendIsNotLost) {
    configure();
    drain();
    auto hold = std::make_shared<olbackend::Hold>();
    backend_->enqueueReplies("notification", {olbackend::held(hold, reply(200, R"({"success":true,"result":null})"))});
    rm()->registerForRemoteNotificationsWithToken(Data{0xaa, 0xbb, 0xcc, 0xdd}, "dev", true, true, true);
    // The first token is on the wire and its answer held: queue the second now.
    ASSERT_TRUE(hold->waitUntilReached());
    rm()->registerForRemoteNotificationsWithToken(Data{0x11, 0x22, 0x33, 0x44}, "dev", true, true, true);
    auto during = OLRequestManagerTestView::sessionsSnapshot();
    const Value& tokens = during[during.size() - 1]["requests"][OLRequestTypeSendToken];
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[1]["data"][OLRequestDataKeyToken], Value("11223344"));
    EXPECT_TRUE(OLRequestManagerTestView::sendPassRunning());
    hold->release();
    drain();
    std::vector<std::string> sent;
    for (auto& r : backend_->requests("notification")) sent.push_back(r.json()["deviceToken"].stringOr());
    EXPECT_EQ(sent, (std::vector<std::string>{"aabbccdd", "11223344"}));
    EXPECT_EQ(OLRequestManagerTestView::sessionsSnapshot()[0]["requests"][OLRequestTypeSendToken].size(), 0u);
}

// A log too big for any batch, alone in its session's log queue: refused three
// times by the backend, it is dropped and the logs behind it go.
void SendLoopTest::expectOversizedLogDropped(std::size_t detailsBytes) {
    configure();
    drain();
    // No answer at all (the backend is down) says nothing about the log: it stays.
    backend_->stop();
    rm()->saveLog(OLLog::logWithType(0, Value("oversized"), Value(padded(detailsBytes))));
    drain();
    EXPECT_EQ(queuedLogs(), 1u);
    ASSERT_TRUE(backend_->start());
    api()->setAPIEnvironment("", backend_->apiDomain(), "http");
    backend_->clearRecords();
    // The backend takes no body that big; batches of normal size it takes.
    backend_->setMaxBodyBytes("logs", OLMaxRequestSizeInBytes + 1000);
    platform::testing::clearSystemLog();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("after"), Value()));
    drain();
    std::size_t refused = 0;
    for (auto& r : backend_->requests("logs")) refused += r.status == 413;
    // Three refused tries, each of the client's bounded exchanges.
    EXPECT_EQ(refused, static_cast<std::size_t>(OLMaxRefusalsOfOversizedLog * OLAPIMaxTriesPerRequest));
    EXPECT_EQ(oltest::logLinesContaining("dropping the log \"oversized\"").size(), 1u);
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"after"}));
    EXPECT_EQ(queuedLogs(), 0u);
    EXPECT_FALSE(OLRequestManagerTestView::sendPassRunning());
    expectBackgroundTasksBalanced();
}

// Its text is past what a queue keeps as text (64 KiB): the queue keeps the request whole.
TEST_F(SendLoopTest, ALoneOversizedLogRefusedThreeTimesIsDroppedAndTheRestGoes) {
    expectOversizedLogDropped(OLMaxRequestSizeInBytes + 5000);
}

// Over the batch limit but kept as its text.
TEST_F(SendLoopTest, ALoneOversizedLogKeptAsTextIsDroppedTheSameWay) {
    expectOversizedLogDropped(OLMaxRequestSizeInBytes + 2000);
}

TEST_F(SendLoopTest, RefusedBatchesOfNormalSizeAreNeverDropped) {
    configure();
    drain();
    // The refusal is in the body: status 200 but success false. It must count as a failure, so the
    // log stays queued.
    backend_->setStandingReply("logs", reply(200, R"({"success":false,"result":null})"));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("kept"), Value()));
    for (int pass = 0; pass < 3; ++pass) {
        rm()->runRequestQueue();
        drain();
    }
    // Three passes of three tries give 3 * 3 = 9; the pass started by the event itself may add
    // more, hence a lower bound.
    EXPECT_GE(backend_->count("logs"), 9u);
    EXPECT_GE(queuedLogs(), 1u);
    backend_->clearReplies();
    rm()->runRequestQueue();
    drain();
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"kept"}));
}

TEST_F(SendLoopTest, UnknownQueueTypesInTheFileDoNotKeepTheLoopGoing) {
    // An ended session whose only queue is of a type no sender knows.
    std::string file = R"([{"sessionEnded":true,"sendingAttempts":0,"timeSpentBackground":0,"context":0,)"
                       R"("pendingDeviceId":false,"sessionId":"old","requests":{"OLRequestTypeBogus":)"
                       R"([{"type":"OLRequestTypeBogus","data":{}}]}}])";
    ASSERT_TRUE(Sandbox::writeFileAtomically(gm()->serializationFileName(), file));
    configure();
    drain();
    EXPECT_FALSE(OLRequestManagerTestView::sendPassRunning());
    auto snapshot = OLRequestManagerTestView::sessionsSnapshot();
    for (auto& s : *snapshot.array()) EXPECT_NE(s["sessionId"].stringOr(), "old");
    expectBackgroundTasksBalanced();
}

TEST_F(SendLoopTest, ExpiryEndsTheTaskOnceAndRecordsTheShutDown) {
    configure();
    drain();
    backend_->setStandingReply("logs", reply(503));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("e"), Value()));
    // Only settles, since drain() would move the clock and let the pass run out. The background
    // task is thus still open when it is expired on the next line.
    settle();  // the pass waits between tries
    platform::testing::expireBackgroundTasks();
    drain();
    backend_->clearReplies();
    // Starts a fresh pass once the backend answers normally again; it also carries the log that
    // records the shut-down. The balance check then shows that the expired task was not ended a
    // second time.
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("f"), Value()));
    drain();
    expectBackgroundTasksBalanced();
    bool shutDownLogged = false;
    for (auto& log : backend_->receivedLogs())
        if (log["logName"].stringOr() == OLLogNameHadToShutDownBackgroundSending) shutDownLogged = true;
    EXPECT_TRUE(shutDownLogged);
}

// A stored session as an ended process left it: its logs, its identifier or
// none, and the try count of a step it did not finish.
void storeSession(const std::vector<std::string>& logNames, std::optional<std::string> sessionId, bool ended,
                  std::uint64_t sendingAttempts) {
    auto session = OLSession::initWithRequestTypes(OLRequestManager::sharedRequestManager()->requestQueuePriority());
    // Dated 600 seconds back, so the session and its logs predate the launch under test.
    auto date = Clock::now().addingTimeInterval(-600);
    session->setFirstLogDate(date);
    session->setLastLogDate(date);
    session->setUpTime(1.0);
    session->setSessionId(std::move(sessionId));
    session->setSessionEnded(ended);
    session->setSendingAttempts(sendingAttempts);
    for (const auto& name : logNames) {
        // The start log gets type 0 and other names type 2, so receivedEvents() lists the stored
        // events without the start log.
        auto log = OLLog::logWithType(name == OLLogNameStartSession ? 0 : 2, Value(name), Value(), date);
        session->ensureQueueForType(OLRequestTypeSendLog)
            .push_back(OLRequest::make(OLRequestTypeSendLog, Value(Dictionary{{OLRequestDataKeyLog, Value(log)}})));
    }
    auto text = OLJSONLib::JSONStringWithOptions(Value(Array{Value(session)}), 0);
    ASSERT_TRUE(text);
    ASSERT_TRUE(Sandbox::writeFileAtomically(OLGeneralManager::sharedGeneralManager()->serializationFileName(), *text));
}

TEST_F(SendLoopTest, AStoredTryCountDoesNotFailTheFirstPass) {
    storeSession({"stored"}, "old", /*ended=*/true, /*sendingAttempts=*/3);
    // Opted out, this launch files nothing: the token alone starts the one pass.
    platform::testing::writeUserDefaultsExternally("", OLUserDefaultsLoggedOptOutKey, true);
    gm()->setSubdomain("acme");
    configure();
    drain();
    EXPECT_TRUE(backend_->requests().empty());
    rm()->registerForRemoteNotificationsWithToken(Data{1, 2, 3, 4}, "dev", true, true, true);
    drain();
    EXPECT_EQ(backend_->count("notification"), 1u);
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"stored"}));
    auto snapshot = OLRequestManagerTestView::sessionsSnapshot();
    for (auto& s : *snapshot.array()) EXPECT_NE(s["sessionId"].stringOr(), "old");
}

TEST_F(SendLoopTest, ARevivedSessionWithoutIdentifierOrItsRequestGetsOne) {
    // Killed after the first write of a launch: the start log and an event,
    // but the identifier request queued meanwhile never reached the file.
    storeSession({OLLogNameStartSession, "before the kill"}, std::nullopt, /*ended=*/false, 0);
    configure();
    drain();
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"before the kill"}));
    EXPECT_EQ(backend_->count("sessionId"), 2u);  // the revived session's and this launch's
    // Delivered and ended, the revived session is gone; only this launch's remains.
    auto snapshot = OLRequestManagerTestView::sessionsSnapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0]["requests"][OLRequestTypeSendLog].size(), 0u);
}

// The next launch runs in a fresh process of the host program on the same sandbox.
TEST_F(SendLoopTest, RelaunchDeliversTheQueuedLogs) {
    // Offline before configure(), so even the launch's first request stays unsent and the
    // backend's records remain empty until the child process runs.
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    configure();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("q" + std::to_string(i)), Value()));
    drain();
    // An ASSERT, because a relaunch with nothing queued would prove nothing.
    ASSERT_GE(queuedLogs(), 3u);
    EXPECT_TRUE(backend_->requests().empty());

    oltest::ChildOptions output;
    output.outputFile = sandbox_.string() + "/second-run.txt";
    // The backend stays in this process, so the child is given its address and the child's
    // deliveries appear in the records read below.
    auto second = oltest::runChild(
        {oltest::siblingProgram("ol-delivery-host"), "relaunch", sandbox_.string(), backend_->apiDomain()}, output);
    // The host exits with 0 when its queue is empty, 1 when logs are left, 3 when configuring
    // fails and 4 when it does not become idle in time.
    EXPECT_EQ(second.exitCode(), 0) << second.description();
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"q0", "q1", "q2"}));
    // The session left open by the first run was closed at load.
    bool terminated = false;
    for (auto& log : backend_->receivedLogs())
        if (log["logName"].stringOr() == OLLogNameApplicationTerminated) terminated = true;
    EXPECT_TRUE(terminated);
}

}  // namespace

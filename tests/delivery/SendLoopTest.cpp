#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "DeliveryFixture.h"
#include "Platform/Json.h"
#include "Managers/OLLog.h"
#include "Platform/Sandbox.h"
#include "Services/OLRequestManager.h"

using namespace platform;
using olbackend::reply;

namespace {

class SendLoopTest : public oltest::BackendTest {
protected:
    static std::shared_ptr<OLRequestManager> rm() { return OLRequestManager::sharedRequestManager(); }
    static std::shared_ptr<OLGeneralManager> gm() { return OLGeneralManager::sharedGeneralManager(); }

    void configure(const std::string& key = "key") {
        Application::shared().launch();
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
    std::size_t queuedLogs() {
        std::size_t n = 0;
        auto snapshot = rm()->sessionsSnapshot();
        if (auto* sessions = snapshot.array())
            for (auto& s : *sessions) n += s["requests"][OLRequestTypeSendLog].size();
        return n;
    }
    static std::string padded(std::size_t bytes) { return std::string(bytes, 'x'); }
    void expectBackgroundTasksBalanced() {
        EXPECT_TRUE(Application::shared().openBackgroundTasks().empty());
        EXPECT_EQ(Application::shared().invalidEndCount(), 0);
    }
};

TEST_F(SendLoopTest, DeliversInPriorityOrderAndEmptiesTheQueues) {
    configure();
    for (auto name : {"a", "b", "c"}) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value(name), Value()));
    drain();

    std::vector<std::string> endpoints;
    for (auto& r : backend_->requests()) endpoints.push_back(r.endpoint);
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
    EXPECT_FALSE(rm()->running().load());
    expectBackgroundTasksBalanced();
}

TEST_F(SendLoopTest, NothingLeavesBeforeConfiguration) {
    long before = net::sentRequestCount();
    EXPECT_TRUE(OLOstrelsoft::logEventWithName(Value("early"), Value()));
    rm()->runRequestQueue();
    drain();
    EXPECT_EQ(net::sentRequestCount(), before);
    EXPECT_TRUE(backend_->requests().empty());
}

TEST_F(SendLoopTest, LogsAreBatchedUnderTheLimitInQueueOrder) {
    configure();
    drain();
    // Queue everything first (offline), then let one pass deliver it.
    Reachability::setNetworkStatus(NetworkStatus::NotReachable);
    drain();
    backend_->clearRecords();
    auto probe = OLLog::logWithType(2, Value("n0"), Value(padded(1000)));
    std::size_t overhead = probe->JSONDataSize() - 1000;
    // n1 and n2 fit together with room for the small library logs before
    // them; n3 does not fit after them.
    std::size_t budget = OLMaxRequestSizeInBytes - 1000;
    std::size_t half = budget / 2 - overhead;
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n1"), Value(padded(half))));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n2"), Value(padded(half))));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n3"), Value(padded(2000))));
    // A log above the limit (as a crash log with its report can be) goes alone.
    rm()->saveLog(OLLog::logWithType(0, Value("n4"), Value(padded(OLMaxRequestSizeInBytes + 5000))));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("n5"), Value()));
    drain();
    Reachability::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    drain();

    std::vector<std::vector<std::string>> batches;
    for (auto& r : backend_->requests("logs")) {
        std::vector<std::string> names;
        std::size_t total = 0, count = 0;
        auto body = r.json();
        auto logs = (*body["sessions"].array())[0]["logs"];
        for (auto& log : *logs.array()) {
            auto n = log["logName"].stringOr();
            if (n.size() == 2 && n[0] == 'n') names.push_back(n);
            total += platform::json::write(log)->size();
            ++count;
        }
        if (count > 1) {
            EXPECT_LT(total, OLMaxRequestSizeInBytes);
        }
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
    backend_->setStandingReply("logs", reply(503));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("kept"), Value()));
    drain();
    // Three tries of the session, each a bounded number of exchanges.
    EXPECT_EQ(backend_->count("logs"), static_cast<std::size_t>(3 * OLAPIMaxTriesPerRequest));
    EXPECT_FALSE(rm()->running().load());
    EXPECT_GE(queuedLogs(), 1u);
    EXPECT_TRUE(receivedEvents().empty());

    backend_->clearReplies();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("next"), Value()));
    drain();
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"kept", "next"}));
    EXPECT_EQ(queuedLogs(), 0u);
    expectBackgroundTasksBalanced();
}

TEST_F(SendLoopTest, OfflineLogsAreDeliveredOnceWhenTheNetworkReturns) {
    configure();
    drain();
    Reachability::setNetworkStatus(NetworkStatus::NotReachable);
    drain();
    backend_->clearRecords();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("off" + std::to_string(i)), Value()));
    drain();
    EXPECT_TRUE(backend_->requests().empty());

    Reachability::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    drain();
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"off0", "off1", "off2", "off3", "off4"}));
    // The connection changes were logged and delivered too.
    std::vector<std::string> statuses;
    for (auto& log : backend_->receivedLogs())
        if (log["logName"].stringOr() == OLLogNameConnectionStatus) statuses.push_back(log["logDetails"].stringOr());
    EXPECT_EQ(statuses, (std::vector<std::string>{"None", "Wifi"}));
    EXPECT_EQ(queuedLogs(), 0u);
}

TEST_F(SendLoopTest, WrongKeyFlagOnlyOnRefusalAndClearedByAcceptance) {
    backend_->setValidApiKeys({"good"});
    configure("bad");
    EXPECT_TRUE(gm()->APIKeySeemsWrong());
    EXPECT_FALSE(gm()->subdomain());
    EXPECT_EQ(backend_->count("logs"), 0u);

    backend_->setValidApiKeys({});
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("after"), Value()));
    drain();
    EXPECT_FALSE(gm()->APIKeySeemsWrong());
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"after"}));
}

TEST_F(SendLoopTest, TransportErrorsAndBadSubdomainsDoNotMarkTheKey) {
    backend_->stop();
    configure("key");
    EXPECT_FALSE(gm()->APIKeySeemsWrong());
    ASSERT_TRUE(backend_->start());  // a new port: point the client at it
    api()->setAPIEnvironment("", backend_->apiDomain(), "http");
    backend_->setAccountSubdomain("evil.example.com/");
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("x"), Value()));
    drain();
    EXPECT_FALSE(gm()->subdomain());
    EXPECT_FALSE(gm()->APIKeySeemsWrong());
    for (auto& r : backend_->requests()) EXPECT_EQ(r.endpoint, "deployment");
}

TEST_F(SendLoopTest, SessionIdAnswerWithoutIdentifierIsAFailure) {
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
    backend_->enqueueReplies("notification", {reply(200, R"({"success":true,"result":null})", 1.0)});
    long before = net::sentRequestCount();
    rm()->registerForRemoteNotificationsWithToken(Data{0xaa, 0xbb, 0xcc, 0xdd}, "dev", true, true, true);
    // Real time only as a bound: wait until the first token is on the wire.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (net::sentRequestCount() == before && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rm()->registerForRemoteNotificationsWithToken(Data{0x11, 0x22, 0x33, 0x44}, "dev", true, true, true);
    drain();
    std::vector<std::string> tokens;
    for (auto& r : backend_->requests("notification")) tokens.push_back(r.json()["deviceToken"].stringOr());
    EXPECT_EQ(tokens, (std::vector<std::string>{"aabbccdd", "11223344"}));
}

TEST_F(SendLoopTest, UnknownQueueTypesInTheFileDoNotKeepTheLoopGoing) {
    // An ended session whose only queue is of a type no sender knows.
    std::string file = R"([{"sessionEnded":true,"sendingAttempts":0,"timeSpentBackground":0,"context":0,)"
                       R"("pendingDeviceId":false,"sessionId":"old","requests":{"OLRequestTypeBogus":)"
                       R"([{"type":"OLRequestTypeBogus","data":{}}]}}])";
    ASSERT_TRUE(Sandbox::writeFileAtomically(gm()->serializationFileName(), file));
    configure();
    drain();
    EXPECT_FALSE(rm()->running().load());
    auto snapshot = rm()->sessionsSnapshot();
    for (auto& s : *snapshot.array()) EXPECT_NE(s["sessionId"].stringOr(), "old");
    expectBackgroundTasksBalanced();
}

TEST_F(SendLoopTest, ExpiryEndsTheTaskOnceAndRecordsTheShutDown) {
    configure();
    drain();
    backend_->setStandingReply("logs", reply(503));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("e"), Value()));
    settle();  // the pass waits between tries
    Application::shared().expireBackgroundTasks();
    drain();
    backend_->clearReplies();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("f"), Value()));
    drain();
    expectBackgroundTasksBalanced();
    bool shutDownLogged = false;
    for (auto& log : backend_->receivedLogs())
        if (log["logName"].stringOr() == OLLogNameHadToShutDownBackgroundSending) shutDownLogged = true;
    EXPECT_TRUE(shutDownLogged);
}

// The next launch runs in a fresh process on the same sandbox.
TEST_F(SendLoopTest, RelaunchDeliversTheQueuedLogs) {
    Reachability::setNetworkStatus(NetworkStatus::NotReachable);
    configure();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("q" + std::to_string(i)), Value()));
    drain();
    ASSERT_GE(queuedLogs(), 3u);
    EXPECT_TRUE(backend_->requests().empty());

    std::string cmd = "OL_RELAUNCH_SANDBOX='" + sandbox_.string() + "' OL_RELAUNCH_DOMAIN='" + backend_->apiDomain() +
                      "' /proc/" + std::to_string(::getpid()) +
                      "/exe --gtest_filter=SendLoopTest.RelaunchSecondRun > /dev/null 2>&1";
    std::string exe;
    {
        char buf[4096];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        ASSERT_GT(n, 0);
        exe.assign(buf, static_cast<std::size_t>(n));
    }
    cmd = "OL_RELAUNCH_SANDBOX='" + sandbox_.string() + "' OL_RELAUNCH_DOMAIN='" + backend_->apiDomain() + "' '" + exe +
          "' --gtest_filter=SendLoopTest.RelaunchSecondRun > '" + sandbox_.string() + "/second-run.txt' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(receivedEvents(), (std::vector<std::string>{"q0", "q1", "q2"}));
    // The session left open by the first run was closed at load.
    bool terminated = false;
    for (auto& log : backend_->receivedLogs())
        if (log["logName"].stringOr() == OLLogNameApplicationTerminated) terminated = true;
    EXPECT_TRUE(terminated);
}

TEST_F(SendLoopTest, RelaunchSecondRun) {
    const char* root = std::getenv("OL_RELAUNCH_SANDBOX");
    const char* domain = std::getenv("OL_RELAUNCH_DOMAIN");
    if (!root || !domain) GTEST_SKIP() << "second run of RelaunchDeliversTheQueuedLogs";
    backend_->stop();
    Sandbox::setRoot(root);
    api()->setAPIEnvironment("", domain, "http");
    configure();
    drain();
    EXPECT_EQ(queuedLogs(), 0u);
}

}  // namespace

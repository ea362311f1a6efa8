#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "DeliveryFixture.h"
#include "Platform/Sandbox.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLJSONLib.h"
#include "support/RequestManagerView.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/DeviceTimeZone.h"
#include "Platform/testing/Reachability.h"
#include "support/CaseName.h"

using namespace platform;

namespace {

class RequestFileTextTest : public oltest::BackendTest {};

// The file assembled from cached pieces is byte for byte the writer's text of
// the whole session list, through rewrites that add and remove logs.
TEST_F(RequestFileTextTest, AssembledFileIsTheWritersText) {
    auto rm = OLRequestManager::sharedRequestManager();
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, Value()));
    settle();
    auto expectSame = [&](const char* when) {
        std::string whole;
        OLRequestManagerTestView::readSessions([&](const std::vector<OLSession::Ptr>& sessions) {
            Array list;
            for (auto& s : sessions) list.push_back(Value(s));
            whole = OLJSONLib::JSONStringWithOptions(Value(std::move(list)), OLJSONWritingCompact).value_or("?");
        });
        EXPECT_EQ(Sandbox::readFile(OLGeneralManager::sharedGeneralManager()->serializationFileName()).value_or(""),
                  whole)
            << when;
    };
    OLOstrelsoft::logEventWithName(Value("plain"), Value());
    OLOstrelsoft::logEventWithName(Value("caf\xc3\xa9 \"quoted\" \\ /"), Value(Dictionary{{"k\n", "v\t\x01"}, {"n", 1.5}}));
    OLOstrelsoft::logErrorWithName(Value("err"), Value("text"));
    rm->registerForRemoteNotificationsWithToken(Data{1, 2, 3, 4}, "dev", true, false, true);
    settle();
    expectSame("after intake");

    // Going online delivers and rewrites; ended sessions are removed.
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    advance(2);
    settle();
    OLOstrelsoft::logEventWithName(Value("later"), Value());
    settle();
    expectSame("after delivery");
}

// What changes the state the request file holds.
enum class Change {
    Log,              // a custom event with text to escape
    BigLog,           // an event of about 20 000 bytes: three fill a batch
    Error,            // an error with text details
    WatchLog,         // a log of the paired Watch (a session of context 1)
    WatchLogNoDevice, // the same without a device identifier: the session waits for one
    Token,            // a push token
    Conversations,    // a campaigns request
    TimeInBackground, // background time added, nothing written
    EndSession,       // the application's session ends
    Stay,             // a short stay in the background: the session goes on
    Split,            // a long one: the session ends, the return opens a new one
    DeliverAll,       // online until everything is sent, ended sessions removed
    DeliverOneBatch,  // one batch accepted, then three failed tries
    FailedTries,      // online, every try refused
    ZoneChange,       // the device's time zone changes
};
constexpr int kChangeKinds = static_cast<int>(Change::ZoneChange) + 1;

struct ChangeSequence {
    const char* what;
    std::vector<Change> changes;
    unsigned seed = 0;  // with a seed, that many random changes follow
    int random = 0;
};
void PrintTo(const ChangeSequence& c, std::ostream* os) { *os << c.what; }

class RequestFileSequenceTest : public oltest::BackendTest, public ::testing::WithParamInterface<ChangeSequence> {
protected:
    void SetUp() override {
        oltest::BackendTest::SetUp();
        platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
        platform::testing::launchApplication();
        ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, true, false, Value()));
        settle();
    }

    void online(double seconds) {
        platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
        advance(seconds);
        settle();
        platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
        backend_->clearReplies();
        // A pass waiting between tries ends too.
        advance(700);
        settle();
    }

    // Whether the change ends with a write of the state it leaves.
    bool apply(Change c, int n) {
        auto rm = OLRequestManager::sharedRequestManager();
        auto name = "event " + std::to_string(n);
        switch (c) {
            case Change::Log:
                OLOstrelsoft::logEventWithName(Value(name + " caf\xc3\xa9 \"q\" \\ /\x01"),
                                               Value(Dictionary{{"k\n", "v\t"}, {"n", 1.5 + n}}));
                return true;
            case Change::BigLog:
                OLOstrelsoft::logEventWithName(Value(name), Value(Dictionary{{"big", std::string(20000, 'x')}}));
                return true;
            case Change::Error:
                OLOstrelsoft::logErrorWithName(Value(name), Value("details " + name));
                return true;
            case Change::WatchLog:
            case Change::WatchLogNoDevice: {
                Dictionary info{{"watchModel", "Watch2,3"}};
                if (c == Change::WatchLog) info["deviceId"] = "watch-device";
                rm->saveLog(OLLog::logWithType(2, Value("watch " + name)), 1, Value(std::move(info)));
                return true;
            }
            case Change::Token:
                rm->registerForRemoteNotificationsWithToken(Data{1, 2, static_cast<std::uint8_t>(n), 4}, "dev", true,
                                                            n % 2 == 0, true);
                return true;
            case Change::Conversations:
                rm->checkForConversations();
                return false;
            case Change::TimeInBackground:
                rm->addTimeSpentBackground(2.5);
                return false;
            case Change::EndSession:
                OLGeneralManager::sharedGeneralManager()->endSession();
                return true;
            case Change::Stay:
                platform::testing::enterBackground();
                advance(30);
                platform::testing::enterForeground();
                return false;
            case Change::Split:
                platform::testing::enterBackground();
                advance(130);
                platform::testing::enterForeground();
                return false;
            case Change::DeliverAll:
                online(700);
                return true;
            case Change::DeliverOneBatch: {
                std::vector<olbackend::Reply> replies{olbackend::ownAnswer()};
                for (int i = 0; i < 12; ++i) replies.push_back(olbackend::reply(503));
                backend_->enqueueReplies("logs", replies);
                online(700);
                return true;
            }
            case Change::FailedTries:
                backend_->setStandingReply("logs", olbackend::reply(503));
                backend_->setStandingReply("sessionId", olbackend::reply(503));
                online(700);
                return true;
            case Change::ZoneChange:
                platform::testing::setDeviceTimeZone(n % 2 ? "Europe/Paris" : "America/New_York");
                return false;
        }
        return false;
    }

    static std::string writersText(const std::vector<OLSession::Ptr>& sessions) {
        Array list;
        for (auto& s : sessions) list.push_back(Value(s));
        return OLJSONLib::JSONStringWithOptions(Value(std::move(list)), OLJSONWritingCompact).value_or("?");
    }
    // The writer's text of the whole session list as it is now.
    static std::string wholeText() {
        std::string whole;
        OLRequestManagerTestView::readSessions([&](const auto& sessions) { whole = writersText(sessions); });
        return whole;
    }
    // The same, and the file as written from its kept pieces for that state
    // (both on the log queue).
    static std::pair<std::string, std::string> wholeAndPieces() {
        std::string whole;
        bool saved = false;
        OLRequestManagerTestView::readSessions([&](const auto& sessions) {
            whole = writersText(sessions);
            saved = OLRequestManager::sharedRequestManager()->save();
        });
        EXPECT_TRUE(saved);
        return {whole, fileText()};
    }
    // Where two texts part, rather than both whole.
    static void expectSameText(const std::string& actual, const std::string& expected, const char* what) {
        if (actual == expected) return;
        std::size_t i = 0;
        while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
        std::size_t from = i > 80 ? i - 80 : 0;
        ADD_FAILURE() << what << ": the file differs from the writer's text at byte " << i << "\n  file:   "
                      << actual.substr(from, 200) << "\n  writer: " << expected.substr(from, 200);
    }
    static std::string fileText() {
        return Sandbox::readFile(OLGeneralManager::sharedGeneralManager()->serializationFileName()).value_or("");
    }
};

// After every change the file is the writer's text of the state: as the
// change left it written, and when written again from the kept pieces.
TEST_P(RequestFileSequenceTest, FileIsTheWholeWritersText) {
    const auto& c = GetParam();
    std::vector<Change> changes = c.changes;
    std::mt19937 random(c.seed);
    for (int i = 0; i < c.random; ++i)
        changes.push_back(static_cast<Change>(std::uniform_int_distribution<int>(0, kChangeKinds - 1)(random)));
    int n = 0;
    for (auto change : changes) {
        SCOPED_TRACE("change " + std::to_string(n) + " (" + std::to_string(static_cast<int>(change)) + ")");
        bool writes = apply(change, n++);
        settle();
        if (writes) expectSameText(fileText(), wholeText(), "as the change wrote it");
        auto [whole, pieces] = wholeAndPieces();
        expectSameText(pieces, whole, "written again from the kept pieces");
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RequestFileSequenceTest,
    ::testing::Values(
        ChangeSequence{"logs then delivery",
                       {Change::Log, Change::Error, Change::Token, Change::DeliverAll, Change::Log}},
        ChangeSequence{"batches removed one at a time",
                       {Change::BigLog, Change::BigLog, Change::BigLog, Change::BigLog, Change::BigLog,
                        Change::DeliverOneBatch, Change::Log, Change::DeliverOneBatch, Change::DeliverAll}},
        ChangeSequence{"sessions end, split and go",
                       {Change::Log, Change::EndSession, Change::Log, Change::Split, Change::Log, Change::Stay,
                        Change::TimeInBackground, Change::Log, Change::DeliverAll, Change::Log}},
        ChangeSequence{"watch sessions",
                       {Change::WatchLogNoDevice, Change::Log, Change::WatchLog, Change::DeliverAll,
                        Change::WatchLog}},
        ChangeSequence{"failed tries and a time zone change",
                       {Change::Log, Change::FailedTries, Change::ZoneChange, Change::Log, Change::Conversations,
                        Change::ZoneChange, Change::DeliverAll}},
        ChangeSequence{"random 1", {}, 1, 30}, ChangeSequence{"random 2", {}, 2, 30},
        ChangeSequence{"random 3", {}, 3, 30}, ChangeSequence{"random 4", {}, 4, 30}),
    oltest::CaseName());

}  // namespace

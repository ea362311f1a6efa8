// Campaigns answers from a hostile or overloaded backend: an answer past the
// size cap is refused and the request fails; an answer under it is taken in
// beside the send loop, so the host's events never wait for its intake.
#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "EngineSupport.h"
#include "Managers/OLDatabaseManager.h"
#include "Platform/Dispatch.h"
#include "Platform/testing/SystemLog.h"
#include "Platform/testing/Views.h"
#include "Services/OLAPIManager.h"
#include "Services/OLConversationRequest.h"

using namespace enginetest;

namespace {

class CampaignAnswerTest : public EngineTest {
protected:
    bool received(const std::string& event) const {
        for (auto& log : backend_->receivedLogs())
            if (log["logType"].intOr(-1) == 2 && log["logName"].stringOr() == event) return true;
        return false;
    }
    static std::vector<TestCampaign> triggered(int n) {
        std::vector<TestCampaign> out(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "c%04d", i);
            out[static_cast<std::size_t>(i)].identifier = id;
        }
        return out;
    }
};

// Past the cap, whether its length is declared or only found by reading, an
// answer is cut off and refused with a console line: the campaigns request
// fails (nothing taken in, nothing deleted) and goes again; so does a logs
// batch, whose events then arrive once.
TEST_F(CampaignAnswerTest, AnAnswerPastTheCapIsRefusedAndTheRequestFails) {
    start(triggered(1));
    ASSERT_TRUE(stored("c0000"));
    backend_->setCampaigns(answerOf(triggered(2)));
    struct Case {
        std::string endpoint;
        bool chunked;
    } cases[] = {{"campaigns", false}, {"campaigns", true}, {"logs", false}, {"logs", true}};
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.endpoint + (c.chunked ? " chunked" : " with its length"));
        platform::testing::clearSystemLog();
        backend_->clearRecords();
        auto huge = olbackend::reply(200, R"({"success":true,"result":{)");
        huge.fillTo = OLAPIMaxAnswerBytes + 1;
        huge.chunked = c.chunked;
        backend_->enqueueReplies(c.endpoint, {huge});
        std::size_t sentBefore = backend_->bytesSent("/api/" + c.endpoint);
        rm()->checkForConversations();
        std::string name = "event-" + std::to_string(++n);
        event(name);
        EXPECT_EQ(oltest::logLinesContaining("backend answer refused: larger than").size(), 1u);
        EXPECT_EQ(backend_->count(c.endpoint), 2u) << "refused, then sent again";
        EXPECT_LT(backend_->bytesSent("/api/" + c.endpoint) - sentBefore, 2 * OLAPIMaxAnswerBytes);
        int deliveries = 0;
        for (auto& log : backend_->receivedLogs())
            if (log["logName"].stringOr() == name) ++deliveries;
        EXPECT_EQ(deliveries, 1);
        EXPECT_TRUE(stored("c0000"));
        EXPECT_TRUE(stored("c0001"));
    }
}

// An answer under the cap is taken in beside the send loop: with its intake
// held at the campaign store, the host's next event still goes out; once the
// store is free the whole answer is taken in, in its order.
TEST_F(CampaignAnswerTest, AnAnswerBeingTakenInHoldsNoLaterEventBack) {
    start({});
    const int count = 100;
    auto answer = answerOf(triggered(count));
    backend_->setCampaigns(answer);

    // The store held: the intake waits at its first access.
    platform::dispatch::Gate release;
    std::promise<void> holding;
    std::thread holder([&] {
        OLDatabaseManager::executeInDatabase([&](platform::Database&) {
            holding.set_value();
            release.wait(3600);
        });
    });
    holding.get_future().wait();
    rm()->checkForConversations();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("later"), Value()));
    bool sent = platform::testing::runUntil([&] { return received("later"); }, 30);
    EXPECT_GE(backend_->count("campaigns"), 1u);
    release.open();
    holder.join();
    settle();
    EXPECT_TRUE(sent) << "the event waited for the intake";

    std::vector<std::string> expected;
    for (auto& [id, value] : *answer.dictionary()) expected.push_back(id);
    // Received in the answer's order, and each delivered once.
    std::vector<std::string> receipts, delivered;
    for (auto& d : logDetails(OLLogNameDidReceiveTheCampaign)) receipts.push_back(d.stringOr());
    EXPECT_EQ(receipts, expected);
    for (auto& log : backend_->receivedLogs())
        if (log["logName"].stringOr() == OLLogNameDidReceiveTheCampaign) delivered.push_back(log["logDetails"].stringOr());
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, expected);
    for (auto& id : expected) EXPECT_TRUE(stored(id)) << id;
}

}  // namespace

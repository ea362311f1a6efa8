// A full disk and a misbehaving backend: nothing stored is damaged or lost,
// and delivery resumes once the fault is gone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "App/OLOstrelsoft.h"
#include "Managers/OLGeneralManager.h"
#include "Model/OLCampaign.h"
#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "ReliabilitySupport.h"
#include "Services/OLRequestManager.h"
#include "delivery/DeliveryFixture.h"
#include "support/RequestManagerView.h"

using namespace platform;
using olbackend::reply;

namespace {

class FaultsTest : public oltest::BackendTest {
protected:
    void TearDown() override {
        liftFileSizeLimit();
        oltest::BackendTest::TearDown();
    }
    void configure() {
        platform::testing::launchApplication();
        ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, Value()));
        settle();
    }
    void drain() {
        for (int i = 0; i < 30; ++i) advance(61);
        settle();
    }
    static void log(const std::string& name) { ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value(name), Value())); }
    // How many times the backend took each custom event.
    std::map<std::string, int> deliveries() const {
        std::map<std::string, int> out;
        for (auto& l : backend_->receivedLogs())
            if (l["logType"].intOr(-1) == 2) ++out[l["logName"].stringOr()];
        return out;
    }
    static std::string requestFileText() {
        return Sandbox::readFile(OLGeneralManager::sharedGeneralManager()->serializationFileName()).value_or("");
    }
    // Files of this process may grow no larger than `bytes` (writes past it fail with EFBIG).
    static void limitFileSize(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    static void liftFileSizeLimit() {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::string storeCheck() const { return reliabilitytest::integrity(sandbox_ / "Library" / "ostrelsoft.sqlite"); }
};

TEST_F(FaultsTest, FullDiskFailsWritesCleanlyAndDeliveryResumesWhenSpaceReturns) {
    backend_->setCampaigns(Value(Dictionary{{"camp-1", reliabilitytest::storedCampaign()}}));
    backend_->setStandingReply("logs", reply(500));
    configure();
    for (auto name : {"before-1", "before-2"}) log(name);
    drain();
    auto stored = requestFileText();
    ASSERT_NE(stored.find("before-2"), std::string::npos);
    ASSERT_NE(OLCampaign::campaignWithId("camp-1"), nullptr);

    // No file may grow: every rewrite of the request file, the archives and the store's journal fails.
    limitFileSize(stored.size() / 2);
    backend_->setCampaigns(Value(Dictionary{}));  // a fetch now would delete the campaign in the store
    for (int i = 1; i <= 20; ++i) log("full-" + std::to_string(i));
    ASSERT_TRUE(OLOstrelsoft::setString(Value("gold"), Value("tier")));
    OLRequestManager::sharedRequestManager()->checkForConversations();
    drain();
    liftFileSizeLimit();
    EXPECT_EQ(requestFileText(), stored) << "the last written request file is left whole";
    EXPECT_FALSE(oltest::logLinesContaining("could not write the request file").empty());
    EXPECT_EQ(storeCheck(), "ok");
    for (auto& entry : std::filesystem::directory_iterator(sandbox_ / "Library" / "Caches"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << entry.path();

    // Space again: the backend takes logs, and the next write holds everything.
    backend_->clearReplies();
    log("after");
    drain();
    auto got = deliveries();
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(got["full-" + std::to_string(i)], 1) << i;
    for (auto name : {"before-1", "before-2", "after"}) EXPECT_EQ(got[name], 1) << name;
    EXPECT_EQ(OLRequestManagerTestView::queuedLogCount(), 0u);
    EXPECT_EQ(storeCheck(), "ok");
}

TEST_F(FaultsTest, SlowAndDroppedAnswersLoseNothingAndDeliverOnce) {
    configure();
    auto hold = std::make_shared<olbackend::Hold>();
    // A slow answer (held while the host goes on logging), then two answers
    // whose connection drops after the status line.
    backend_->enqueueReplies("logs", {olbackend::held(hold), olbackend::dropped(), olbackend::dropped()});
    log("first");
    ASSERT_TRUE(hold->waitUntilReached());
    for (int i = 1; i <= 10; ++i) log("during-" + std::to_string(i));
    hold->release();
    drain();
    log("last");
    drain();
    auto got = deliveries();
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(got["during-" + std::to_string(i)], 1) << i;
    // The held answer was a success: its logs are not sent again.
    EXPECT_EQ(got["first"], 1);
    EXPECT_EQ(got["last"], 1);
    EXPECT_EQ(OLRequestManagerTestView::queuedLogCount(), 0u);
}

TEST_F(FaultsTest, AMinuteOfErrorsLosesNothingAndTheWaitsStayCapped) {
    configure();
    std::mutex m;
    std::vector<double> attempts;  // clock times of the refused logs requests
    backend_->setRequestObserver([&](const olbackend::RecordedRequest& r) {
        if (r.endpoint != "logs" || r.status != 500) return;
        std::lock_guard lock(m);
        attempts.push_back(Clock::now().secondsSince1970);
    });
    backend_->setStandingReply("logs", reply(500));
    double start = Clock::now().secondsSince1970;
    // The host keeps logging through the outage, one event every ten seconds.
    for (int i = 1; i <= 6; ++i) {
        log("outage-" + std::to_string(i));
        for (int s = 0; s < 10; ++s) advance(1);
        settle();
    }
    backend_->clearReplies();
    log("recovered");
    drain();
    backend_->setRequestObserver(nullptr);

    auto got = deliveries();
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(got["outage-" + std::to_string(i)], 1) << i;
    EXPECT_EQ(got["recovered"], 1);
    EXPECT_EQ(OLRequestManagerTestView::queuedLogCount(), 0u);
    std::lock_guard lock(m);
    ASSERT_GE(attempts.size(), 3u) << "the outage was tried";
    double previous = start;
    for (double t : attempts) {
        EXPECT_LE(t - previous, 60.0) << "a wait between tries above the cap";
        previous = t;
    }
}

}  // namespace

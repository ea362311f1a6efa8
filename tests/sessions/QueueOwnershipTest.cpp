// The library's members that belong to one queue check it in the test builds.
#include <gtest/gtest.h>

#include "SessionsSupport.h"

#ifdef OL_QUEUE_ASSERTS

using namespace sessiontest;

namespace {

class QueueOwnershipTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        oltest::SandboxTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(QueueOwnershipTest, LogQueueAndMainThreadMembersStopTheProcessElsewhere) {
    configure();
    settle();
    // The request file belongs to the log queue.
    EXPECT_DEATH(OLRequestManager::sharedRequestManager()->save(),
                 "OLRequestManager::save\\(\\) runs on queue \"OLRequestManager.log\" only");
    // The session life cycle belongs to the main thread.
    EXPECT_DEATH(
        {
            auto worker = platform::dispatch::Queue::serial("not main");
            worker->async([] { OLGeneralManager::sharedGeneralManager()->didEnterBackground(); });
            platform::testing::runUntilIdle();
        },
        "OLGeneralManager::didEnterBackground\\(\\) runs on queue \"platform.main\" only");
    // On their own queues they run as always.
    bool saved = false;
    OLRequestManager::sharedRequestManager()->logQueue()->sync(
        [&] { saved = OLRequestManager::sharedRequestManager()->save(); });
    EXPECT_TRUE(saved);
}

}  // namespace

#endif

// The simulated device's pieces the campaign engine relies on: one-shot main
// queue timers, the deferral gate, alerts one at a time and the notification
// center.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/DeferralGate.h"
#include "Platform/OneShotTimer.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/AlertPresenter.h"
#include "support/Fixture.h"

using namespace platform;

namespace {

class DevicePlatformTest : public oltest::SandboxTest {};

TEST_F(DevicePlatformTest, OneShotTimerFiresOnTheMainQueueAtItsTimeWithItsUserInfo) {
    std::vector<int> fired;
    bool onMain = false;
    // Due in 5 seconds, with 42 as the user info. It is stored as an int, and any_cast would throw
    // for any other type.
    auto timer = OneShotTimer::scheduledTimer(5, 42, [&](OneShotTimer& t) {
        onMain = dispatch::isMainThread();
        fired.push_back(std::any_cast<int>(t.userInfo()));
        // The timer is already invalid inside its own block, so the block cannot take it for one
        // that will fire again.
        EXPECT_FALSE(t.isValid());
    });
    EXPECT_TRUE(timer->isValid());
    // 4.999 and then 0.001 seconds enclose the due time: nothing happens before 5, and the block
    // runs at 5.
    advance(4.999);
    EXPECT_TRUE(fired.empty());
    advance(0.001);
    EXPECT_EQ(fired, std::vector<int>{42});
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(timer->isValid());
    advance(10);
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(DevicePlatformTest, OneShotTimerInvalidatedFromAnotherThreadNeverFires) {
    std::atomic<int> fired{0};
    auto timer = OneShotTimer::scheduledTimer(5, {}, [&](OneShotTimer&) { fired++; });
    // The join puts the invalidation before the clock moves, so no race with the due time is left.
    std::thread([timer] { timer->invalidate(); }).join();
    EXPECT_FALSE(timer->isValid());
    advance(10);
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(DevicePlatformTest, DeferralGateReleasesDeferredBlocksInOrderWhenItOpens) {
    auto queue = dispatch::Queue::serial("test.deferral");
    // The gate starts closed.
    dispatch::DeferralGate gate(false);
    std::vector<int> ran;
    // True means the gate has kept the block and will hand it to the queue later.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.deferUntilOpen(queue, [&ran, i] { ran.push_back(i); }));
    // A block queued too early would run here, so the empty list shows that the gate really holds
    // them back.
    settle();
    EXPECT_TRUE(ran.empty());
    gate.open();
    settle();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    // Open: nothing is kept, the caller goes on at once.
    EXPECT_FALSE(gate.deferUntilOpen(queue, [&ran] { ran.push_back(9); }));
    // A wait of zero only asks for the state: true while the gate is open, false once it is closed
    // again.
    EXPECT_TRUE(gate.wait(0));
    gate.close();
    EXPECT_FALSE(gate.isOpen());
    EXPECT_FALSE(gate.wait(0));
    settle();
    EXPECT_EQ(ran.size(), 3u);
}

TEST_F(DevicePlatformTest, OneAlertIsOnScreenAtATimeAndButtonsKeepTheirPositions) {
    std::vector<std::string> taps;
    AlertRequest first;
    first.title = "first";
    first.cancelTitle = "Close";
    // The empty title still takes index 0, so the valid indices are 0 and 1. Tapping 2 finds
    // nothing, and tapping 0 reports 0.
    first.otherTitles = {"", "Two"};
    first.onOther = [&](int i) { taps.push_back("first " + std::to_string(i)); };
    AlertRequest second;
    second.title = "second";
    second.cancelTitle = "Close";
    second.onCancel = [&] { taps.push_back("second cancel"); };
    int a = AlertPresenter::shared().show(first);
    int b = AlertPresenter::shared().show(second);
    ASSERT_EQ(platform::testing::alertOnScreen()->id, a);
    EXPECT_FALSE(platform::testing::pressAlertCancel(b)) << "the second waits behind the first";
    EXPECT_FALSE(platform::testing::tapButton(2));
    EXPECT_TRUE(platform::testing::tapButton(0));
    // Answering the first alert brings up the second within the same call, without settle.
    ASSERT_EQ(platform::testing::alertOnScreen()->id, b);
    EXPECT_TRUE(platform::testing::tapCancel());
    EXPECT_FALSE(platform::testing::alertOnScreen());
    EXPECT_EQ(taps, (std::vector<std::string>{"first 0", "second cancel"}));
}

TEST_F(DevicePlatformTest, PendingNotificationRequestsAreReadOffTheCallerThreadAndRemovedById) {
    auto& center = UserNotificationCenter::current();
    center.addNotificationRequest({"a", "A", "", Value(), 60});
    center.addNotificationRequest({"b", "B", "", Value(), 60});
    // The same identifier replaces the earlier request and moves to the end. That is why b comes
    // first below, although its delay of 60 is the longer one.
    center.addNotificationRequest({"a", "A again", "", Value(), 30});
    std::vector<std::string> seen;
    // Starts as true, so a callback that never runs fails the check as well.
    bool onMain = true;
    center.getPendingNotificationRequests([&](std::vector<NotificationRequest> requests) {
        onMain = dispatch::isMainThread();
        for (auto& r : requests) seen.push_back(r.identifier + ":" + r.title);
    });
    settle();
    EXPECT_FALSE(onMain);
    EXPECT_EQ(seen, (std::vector<std::string>{"b:B", "a:A again"}));
    center.removePendingNotificationRequestsWithIdentifiers({"a"});
    ASSERT_EQ(center.pendingRequests().size(), 1u);
    EXPECT_EQ(center.pendingRequests()[0].identifier, "b");
}

}  // namespace

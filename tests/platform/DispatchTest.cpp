#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "Platform/Dispatch.h"
#include "support/Fixture.h"
#include "Platform/testing/Dispatch.h"

using namespace platform;
using namespace platform::dispatch;

class DispatchTest : public oltest::SandboxTest {};

TEST_F(DispatchTest, SerialQueueIsFifoAcrossAsyncAndSync) {
    auto q = Queue::serial("test.fifo");
    std::mutex m;
    std::vector<int> order;
    // The lock is there because the blocks may run on more than one thread; the order itself has
    // to come from the queue.
    auto record = [&](int i) {
        std::lock_guard l(m);
        order.push_back(i);
    };
    for (int i = 0; i < 50; ++i) {
        // Blocks 3, 10, 17 and so on up to 45 go in by sync, the rest by async, so both kinds
        // share one order.
        if (i % 7 == 3)
            ASSERT_TRUE(q->sync([&, i] { record(i); }));
        else
            q->async([&, i] { record(i); });
    }
    // Blocks 46 to 49 are async and come after the last sync. This empty block waits for them, so
    // the list is complete when it is read.
    q->sync([] {});
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// Work handed over while the worker is busy waits in the queue's buffer:
// backlogs that just fit it, fill it while it wraps around, make it grow (more
// than once), and a backlog after it went back to its size all run in order.
TEST_F(DispatchTest, ABacklogRunsInOrderWhateverItsSize) {
    auto q = Queue::serial("test.backlog");
    for (int backlog : {15, 16, 17, 1000, 17, 40}) {
        SCOPED_TRACE(backlog);
        std::mutex gate;
        std::unique_lock closed(gate);
        std::promise<void> busy;
        q->async([&] {
            busy.set_value();
            std::lock_guard wait(gate);
        });
        busy.get_future().wait();
        std::vector<int> order;
        for (int i = 0; i < backlog; ++i) q->async([&order, i] { order.push_back(i); });
        closed.unlock();
        ASSERT_TRUE(q->sync([] {}));
        std::vector<int> expected(static_cast<std::size_t>(backlog));
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(order, expected);
    }
}

TEST_F(DispatchTest, SyncOntoCurrentQueueIsRefusedAndReported) {
    auto a = Queue::serial("test.a");
    auto b = Queue::serial("test.b");
    // The two results start as true and ran as false, so a refusal has to change the former and
    // leave the latter alone.
    bool direct = true, chained = true, ran = false;
    a->sync([&] { direct = a->sync([&] { ran = true; }); });
    // a -> b -> a: the chain of waits would deadlock too.
    a->sync([&] { b->sync([&] { chained = a->sync([&] { ran = true; }); }); });
    EXPECT_FALSE(direct);
    EXPECT_FALSE(chained);
    EXPECT_FALSE(ran);
    // One refusal for the direct case and one for the chain. Both concern test.a, as b is only a
    // link in between.
    EXPECT_EQ(platform::testing::refusedSyncCount(), 2);
    EXPECT_EQ(oltest::logLinesContaining("refused sync onto queue \"test.a\"").size(), 2u);
}

// Ownership: a queue's blocks own it, and so does a block they wait for in
// sync; the main thread owns the main queue. Anywhere else the check stops
// the process.
TEST_F(DispatchTest, OwnershipIsHeldOnTheQueueAndThroughSyncChainsOnly) {
    // The threadsafe style starts the test program anew for the child. A plain fork would copy
    // only the calling thread and leave the queues without their workers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto owner = Queue::serial("test.owner");
    auto other = Queue::serial("test.other");
    bool onQueue = false, throughSync = false, elsewhere = true, mainOwned = false, mainFromWorker = true;
    owner->sync([&] { onQueue = owner->isHeld(); });
    owner->sync([&] { other->sync([&] { throughSync = owner->isHeld(); }); });
    // The main thread waits here, and it does not own this queue, so nothing in the chain of waits
    // holds it.
    other->sync([&] { elsewhere = owner->isHeld(); });
    mainOwned = Queue::main().isHeld();
    other->sync([&] { mainFromWorker = Queue::main().isHeld(); });
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(throughSync);
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(mainOwned);
    // A block that the main thread waits for in sync runs for the main thread.
    EXPECT_TRUE(mainFromWorker);

    owner->sync([&] { owner->assertHeld("Owned::member"); });
    // The same call as the line before, but outside any block of the queue, so it has to stop the
    // process.
    EXPECT_DEATH(owner->assertHeld("Owned::member"), "Owned::member runs on queue \"test.owner\" only");
    // The block goes in by async on purpose: with sync the main thread would be waiting for it,
    // and the worker would count as owning the main queue. Running until idle gives the worker
    // time to reach the check.
    EXPECT_DEATH(
        {
            auto worker = Queue::serial("test.worker");
            worker->async([] { Queue::main().assertHeld("Main::member"); });
            platform::testing::runUntilIdle();
        },
        "Main::member runs on queue \"platform.main\" only");
}

TEST_F(DispatchTest, SyncOntoMainFromMainThreadIsRefused) {
    // The main thread would be waiting for its own pump.
    EXPECT_FALSE(Queue::main().sync([] {}));
    // From a worker, sync onto main waits for the main thread's pump.
    auto q = Queue::serial("test.worker");
    std::atomic<bool> ranOnMain{false};
    q->async([&] { Queue::main().sync([&] { ranOnMain = isMainThread(); }); });
    settle();
    EXPECT_TRUE(ranOnMain);
}

TEST_F(DispatchTest, AfterFiresOnlyWhenTheManualClockPassesIt) {
    auto q = Queue::serial("test.timer");
    std::atomic<int> fired{0};
    double firedAt = 0;
    double start = Clock::monotonic();
    q->after(10, [&] {
        firedAt = Clock::monotonic() - start;
        fired++;
    });
    // Cancelled before its time. If it fired all the same, the count would jump by 100 and could
    // not be mistaken for the other timer.
    auto cancelled = q->after(5, [&] { fired += 100; });
    cancelled->cancel();
    settle();
    advance(9.999);
    EXPECT_EQ(fired, 0);
    advance(0.001);
    EXPECT_EQ(fired, 1);
    // The block sees the clock at its due time.
    EXPECT_DOUBLE_EQ(firedAt, 10);
    advance(100);
    EXPECT_EQ(fired, 1);
}

TEST_F(DispatchTest, TimersFireInOrderAtTheirOwnTimes) {
    std::vector<double> times;
    double start = Clock::monotonic();
    Queue::main().after(30, [&] { times.push_back(Clock::monotonic() - start); });
    Queue::main().after(10, [&] {
        times.push_back(Clock::monotonic() - start);
        // A timer set by a timer that falls inside the same advance fires too.
        Queue::main().after(5, [&] { times.push_back(Clock::monotonic() - start); });
    });
    advance(60);
    // Due times decide, not the order of setting: 10, then 10 + 5 = 15, then 30. Inside the single
    // advance of 60 the clock stops at each due time, otherwise all three would read 60.
    EXPECT_EQ(times, (std::vector<double>{10, 15, 30}));
}

TEST_F(DispatchTest, SemaphoreWaitIsBoundedByTheClock) {
    Semaphore sem(0);
    auto q = Queue::serial("test.sem");
    std::atomic<int> result{-1};
    q->async([&] { result = sem.wait(5) ? 1 : 0; });
    // The worker parks in the wait: the system counts as idle.
    settle();
    // Still -1, so the worker is waiting and has neither timed out nor been signalled.
    EXPECT_EQ(result, -1);
    advance(5);
    EXPECT_EQ(result, 0);

    result = -1;
    q->async([&] { result = sem.wait(5) ? 1 : 0; });
    settle();
    // No time passes in this round, so the 1 can only come from the signal.
    sem.signal();
    settle();
    EXPECT_EQ(result, 1);
}

TEST_F(DispatchTest, GateReleasesEveryWaiter) {
    Gate gate;
    std::atomic<int> passed{0};
    std::vector<std::shared_ptr<Queue>> queues;
    for (int i = 0; i < 3; ++i) {
        // One queue for each waiter, because the first wait would block a shared serial queue and
        // the others would never start.
        queues.push_back(Queue::serial("test.gate" + std::to_string(i)));
        queues.back()->async([&] {
            if (gate.wait(60)) passed++;
        });
    }
    settle();
    EXPECT_EQ(passed, 0);
    gate.open();
    settle();
    EXPECT_EQ(passed, 3);
    // Opening is not used up by the waiters: a later wait passes at once.
    EXPECT_TRUE(gate.wait(0));
}

TEST_F(DispatchTest, OnceRunsOnceAcrossThreads) {
    Once once;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    // Eight threads compete for one run. They are joined before the count is read, since their
    // blocks refer to locals.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once.run([&] { runs++; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs, 1);
}

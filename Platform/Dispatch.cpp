#include "Platform/Dispatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"

namespace platform::dispatch {

namespace {
struct Item {
    Block block;
    std::vector<Queue::State*> inherited;  // queues held by the thread that is waiting in sync
};
}  // namespace

struct Queue::State {
    std::string label;
    bool isMain = false;
    bool concurrent = false;
    bool stop = false;
    std::deque<Item> items;
    int running = 0;
    int threads = 0;
    int idleThreads = 0;
    std::condition_variable cv;
};

struct Timer::Impl {
    double fire = 0;
    std::shared_ptr<Queue::State> queue;
    Block block;
    bool done = false;  // fired or cancelled
};

struct Semaphore::Impl {
    long count = 0;
};

namespace {

struct Scheduler {
    std::mutex m;
    std::condition_variable cv;       // idle waiters, semaphore and gate waiters, main-queue pushes
    std::condition_variable timerCv;  // real-clock timer thread
    std::vector<std::weak_ptr<Queue::State>> queues;
    std::multimap<double, std::shared_ptr<Timer::Impl>> timers;
    // Threads parked in a semaphore or gate wait. One counts as idle only while
    // its condition is still false and its deadline not reached, so a release
    // is seen as work at once, before the waiter wakes.
    struct Parked {
        Queue::State* queue;
        std::function<bool()> ready;
        double deadline;
    };
    std::list<Parked*> parked;
    bool timerThread = false;
    int refused = 0;
    std::shared_ptr<MainThreadEventSource> eventSource;
};

Scheduler& S() {
    static Scheduler* s = new Scheduler;
    return *s;
}

thread_local std::vector<Queue::State*> tl_held;
thread_local Queue::State* tl_worker = nullptr;

constexpr int kMaxGlobalThreads = 64;

void workerLoop(std::shared_ptr<Queue::State> q) {
    auto& s = S();
    tl_worker = q.get();
    std::unique_lock lock(s.m);
    for (;;) {
        q->idleThreads++;
        q->cv.wait(lock, [&] { return !q->items.empty() || q->stop; });
        q->idleThreads--;
        if (q->items.empty()) break;  // stopped
        Item item = std::move(q->items.front());
        q->items.pop_front();
        q->running++;
        lock.unlock();
        tl_held = std::move(item.inherited);
        tl_held.push_back(q.get());
        item.block();
        item.block = nullptr;  // release captures before reporting idle
        tl_held.clear();
        lock.lock();
        q->running--;
        s.cv.notify_all();
    }
    q->threads--;
}

// Caller holds s.m.
void enqueueLocked(const std::shared_ptr<Queue::State>& q, Item item) {
    auto& s = S();
    q->items.push_back(std::move(item));
    if (q->isMain) {
        s.cv.notify_all();
        if (s.eventSource && s.eventSource->wake) s.eventSource->wake();
        return;
    }
    if (q->concurrent && q->idleThreads == 0 && q->threads < kMaxGlobalThreads) {
        q->threads++;
        std::thread(workerLoop, q).detach();
    }
    // A busy worker takes the item when it loops: wake only a waiting one.
    if (q->idleThreads > 0) q->cv.notify_one();
}

bool holds(Queue::State* q) { return std::find(tl_held.begin(), tl_held.end(), q) != tl_held.end(); }

// Caller holds s.m.
bool idleLocked(const std::shared_ptr<Queue::State>& mainState) {
    auto& s = S();
    if (!mainState->items.empty()) return false;
    double now = Clock::monotonic();
    std::map<Queue::State*, int> parkedCount;
    for (auto* p : s.parked)
        if (p->queue && !p->ready() && now < p->deadline) parkedCount[p->queue]++;
    for (auto& w : s.queues) {
        auto q = w.lock();
        if (!q) continue;
        if (!q->items.empty() || q->running != parkedCount[q.get()]) return false;
    }
    for (auto it = s.timers.begin(); it != s.timers.end() && it->first <= now; ++it)
        if (!it->second->done) return false;
    return true;
}

std::shared_ptr<Queue::State>& mainState() {
    static auto* st = new std::shared_ptr<Queue::State>([] {
        auto q = std::make_shared<Queue::State>();
        q->label = "platform.main";
        q->isMain = true;
        return q;
    }());
    return *st;
}

// Caller holds s.m. Hands every timer due at `now` to its queue; timers due
// together fire together, so none is left due behind the others.
void fireDueTimersLocked(double now) {
    auto& s = S();
    while (!s.timers.empty() && s.timers.begin()->first <= now) {
        auto t = s.timers.begin()->second;
        s.timers.erase(s.timers.begin());
        if (t->done) continue;
        t->done = true;
        enqueueLocked(t->queue, Item{std::move(t->block), {}});
    }
}

void timerThreadLoop() {
    auto& s = S();
    std::unique_lock lock(s.m);
    for (;;) {
        if (s.timers.empty()) {
            s.timerCv.wait(lock);
            continue;
        }
        double wait = s.timers.begin()->first - Clock::monotonic();
        if (wait > 0) {
            s.timerCv.wait_for(lock, std::chrono::duration<double>(std::min(wait, 1.0)));
            continue;
        }
        fireDueTimersLocked(Clock::monotonic());
    }
}

std::shared_ptr<Queue::State> newState(std::string label, bool concurrent) {
    auto q = std::make_shared<Queue::State>();
    q->label = std::move(label);
    q->concurrent = concurrent;
    auto& s = S();
    std::lock_guard lock(s.m);
    s.queues.erase(std::remove_if(s.queues.begin(), s.queues.end(), [](auto& w) { return w.expired(); }),
                   s.queues.end());
    s.queues.push_back(q);
    if (!concurrent) {
        q->threads = 1;
        std::thread(workerLoop, q).detach();
    }
    return q;
}

// Parks the calling thread until `ready` holds or `seconds` of clock time pass.
// Caller holds the lock. A manual clock only moves when a test advances it, so a
// generous real-time bound keeps a forgotten advance from hanging a test forever.
template <class Pred>
bool waitOnClock(std::unique_lock<std::mutex>& lock, double seconds, Pred ready) {
    auto& s = S();
    if (ready()) return true;
    double deadline = Clock::monotonic() + std::max(0.0, seconds);
    auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    Scheduler::Parked parked{tl_worker, ready, deadline};
    s.parked.push_back(&parked);
    s.cv.notify_all();
    bool ok = false;
    for (;;) {
        if (ready()) {
            ok = true;
            break;
        }
        double left = deadline - Clock::monotonic();
        if (left <= 0) break;
        if (testing::isManualClock()) {
            if (std::chrono::steady_clock::now() >= realLimit) break;
            s.cv.wait_for(lock, std::chrono::milliseconds(200));
        } else {
            s.cv.wait_for(lock, std::chrono::duration<double>(std::min(left, 1.0)));
        }
    }
    s.parked.remove(&parked);
    return ok;
}

}  // namespace

Queue::Queue(std::shared_ptr<State> state) : state_(std::move(state)) {}

Queue::~Queue() {
    if (!state_ || state_->isMain) return;
    auto& s = S();
    std::lock_guard lock(s.m);
    state_->stop = true;
    state_->cv.notify_all();
}

std::shared_ptr<Queue> Queue::serial(std::string label) {
    return std::make_shared<Queue>(newState(std::move(label), false));
}

Queue& Queue::main() {
    static Queue* q = new Queue(mainState());
    return *q;
}

Queue& Queue::global() {
    static Queue* q = new Queue(newState("platform.global", true));
    return *q;
}

const std::string& Queue::label() const { return state_->label; }

bool Queue::isCurrent() const { return !tl_held.empty() && tl_held.back() == state_.get(); }

bool Queue::isHeld() const { return holds(state_.get()) || (state_->isMain && isMainThread()); }

void Queue::assertHeld(const char* member) const {
    if (isHeld()) return;
    std::string message = "dispatch: " + std::string(member) + " runs on queue \"" + state_->label +
                          "\" only, and was called elsewhere";
    SystemLog::write(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

void Queue::async(Block block) {
    auto& s = S();
    std::lock_guard lock(s.m);
    enqueueLocked(state_, Item{std::move(block), {}});
}

bool Queue::sync(const Block& block) {
    bool refuse = holds(state_.get()) || (state_->isMain && isMainThread());
    if (refuse) {
        {
            std::lock_guard lock(S().m);
            S().refused++;
        }
        SystemLog::write("dispatch: refused sync onto queue \"" + state_->label +
                         "\" from a thread that already holds it (would deadlock)");
        return false;
    }
    auto& s = S();
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    Item item{[&] {
                  block();
                  std::lock_guard l(doneMutex);
                  done = true;
                  doneCv.notify_one();
              },
              tl_held};
    // The main thread holds the main queue even outside a pump: a block that
    // syncs back onto it would wait for a thread that is waiting here.
    if (isMainThread() && !holds(mainState().get())) item.inherited.push_back(mainState().get());
    {
        std::lock_guard lock(s.m);
        enqueueLocked(state_, std::move(item));
    }
    std::unique_lock l(doneMutex);
    doneCv.wait(l, [&] { return done; });
    return true;
}

TimerHandle Queue::after(double seconds, Block block) {
    auto impl = std::make_shared<Timer::Impl>();
    auto handle = std::make_shared<Timer>(impl);
    auto& s = S();
    std::lock_guard lock(s.m);
    impl->queue = state_;
    if (!(seconds > 0)) {
        impl->done = true;
        enqueueLocked(state_, Item{std::move(block), {}});
        return handle;
    }
    impl->fire = Clock::monotonic() + seconds;
    impl->block = std::move(block);
    s.timers.emplace(impl->fire, impl);
    if (!testing::isManualClock()) {
        if (!s.timerThread) {
            s.timerThread = true;
            std::thread(timerThreadLoop).detach();
        }
        s.timerCv.notify_all();
    }
    return handle;
}

void Timer::cancel() {
    std::lock_guard lock(S().m);
    impl_->done = true;
    impl_->block = nullptr;
}

bool Timer::isValid() const {
    std::lock_guard lock(S().m);
    return !impl_->done;
}

Semaphore::Semaphore(long initial) : impl_(std::make_shared<Impl>()) { impl_->count = initial; }

void Semaphore::signal() {
    auto& s = S();
    std::lock_guard lock(s.m);
    impl_->count++;
    s.cv.notify_all();
}

bool Semaphore::wait(double seconds) {
    std::unique_lock lock(S().m);
    auto impl = impl_;
    bool ok = waitOnClock(lock, seconds, [&] { return impl->count > 0; });
    if (ok) impl->count--;
    return ok;
}

Gate::Gate(bool open) : impl_(std::make_shared<Semaphore::Impl>()) { impl_->count = open ? 1 : 0; }

void Gate::open() {
    auto& s = S();
    std::lock_guard lock(s.m);
    impl_->count = 1;
    s.cv.notify_all();
}

void Gate::close() {
    std::lock_guard lock(S().m);
    impl_->count = 0;
}

bool Gate::isOpen() const {
    std::lock_guard lock(S().m);
    return impl_->count > 0;
}

bool Gate::wait(double seconds) {
    std::unique_lock lock(S().m);
    auto impl = impl_;
    return waitOnClock(lock, seconds, [&] { return impl->count > 0; });
}

bool isMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

int pumpMain() {
    if (!isMainThread()) return 0;
    auto& s = S();
    auto q = mainState();
    std::size_t n;
    {
        std::lock_guard lock(s.m);
        n = q->items.size();
    }
    int ran = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Item item;
        {
            std::lock_guard lock(s.m);
            if (q->items.empty()) break;
            item = std::move(q->items.front());
            q->items.pop_front();
            q->running++;
        }
        auto saved = tl_held;
        tl_held = std::move(item.inherited);
        tl_held.push_back(q.get());
        item.block();
        item.block = nullptr;
        tl_held = std::move(saved);
        {
            std::lock_guard lock(s.m);
            q->running--;
            s.cv.notify_all();
        }
        ++ran;
    }
    std::shared_ptr<MainThreadEventSource> source;
    {
        std::lock_guard lock(s.m);
        source = s.eventSource;
    }
    if (source && source->dispatchPending) ran += source->dispatchPending();
    return ran;
}

void setMainThreadEventSource(MainThreadEventSource source) {
    auto& s = S();
    std::lock_guard lock(s.m);
    s.eventSource = std::make_shared<MainThreadEventSource>(std::move(source));
}

void waitForMainThreadEvent(double seconds) {
    if (!isMainThread()) return;
    auto& s = S();
    std::shared_ptr<MainThreadEventSource> source;
    {
        std::unique_lock lock(s.m);
        if (!mainState()->items.empty()) return;
        source = s.eventSource;
        if (!source || !source->wait) {
            s.cv.wait_for(lock, std::chrono::duration<double>(seconds),
                          [] { return !mainState()->items.empty(); });
            return;
        }
    }
    source->wait(seconds);
}

}  // namespace platform::dispatch

namespace platform {

void Clock::sleep(double seconds) {
    if (!testing::isManualClock()) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    // Nothing signals it: a wait that ends when the clock has moved far enough.
    dispatch::Semaphore never;
    never.wait(seconds);
}

}  // namespace platform

namespace platform::testing {

using namespace dispatch;

bool runUntilIdle(double safetySeconds) {
    if (!isMainThread()) return false;
    auto& s = dispatch::S();
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(safetySeconds);
    for (;;) {
        pumpMain();
        std::unique_lock lock(s.m);
        if (idleLocked(mainState())) return true;
        if (std::chrono::steady_clock::now() >= limit) return false;
        s.cv.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void advanceClock(double seconds) {
    if (!testing::isManualClock() || !(seconds > 0)) return;
    auto& s = dispatch::S();
    double target = Clock::monotonic() + seconds;
    for (;;) {
        runUntilIdle();
        std::unique_lock lock(s.m);
        if (s.timers.empty() || s.timers.begin()->first > target) break;
        // Each timer fires at its own time: step the clock to it first.
        double step = s.timers.begin()->first - Clock::monotonic();
        if (step > 0) testing::advanceClockWithoutTimers(step);
        fireDueTimersLocked(Clock::monotonic());
        s.cv.notify_all();
    }
    {
        std::lock_guard lock(s.m);
        double step = target - Clock::monotonic();
        if (step > 0) testing::advanceClockWithoutTimers(step);
        s.cv.notify_all();
    }
    runUntilIdle();
}

int refusedSyncCount() {
    std::lock_guard lock(S().m);
    return S().refused;
}

}  // namespace platform::testing

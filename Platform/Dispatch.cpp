#include "Platform/Dispatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <thread>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Mutex.h"
#include "Platform/SystemLog.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"

namespace platform::dispatch {

// Every queue, semaphore and gate has a lock and a wake-up of its own, so
// that a caller handing work to one queue never meets the worker of another,
// and a signal wakes only the threads waiting for it. Timers have one lock of
// their own. What tests ask of the whole (is everything idle?) reads each part
// in turn and trusts the answer only when no work was handed over meanwhile.

namespace {
struct Item {
    Block block;
    // The queues held by the thread that waits in sync for this item (its own
    // list, read while it waits), and whether that thread is the main thread
    // outside a pump; nothing for work handed over without waiting.
    const std::vector<Queue::State*>* inherited = nullptr;
    bool inheritsMain = false;
};

// A queue's items, first in first out, in one buffer that keeps its size
// while the queue is short: handing work over allocates nothing. (Nodes made
// by the thread that hands work over and freed by the worker stay in the
// worker's cache of freed blocks, where a few of them can keep the other
// thread's heap from ever shrinking.) A buffer grown past a short queue's
// size goes when the queue is empty again.
class ItemRing {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    Item& front() { return slots_[head_]; }
    void pop_front() {
        slots_[head_] = Item();
        head_ = (head_ + 1) % slots_.size();
        if (--count_ == 0 && slots_.size() > kKeptSlots) {
            slots_ = {};
            head_ = 0;
        }
    }
    void push_back(Item item) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(item);
        ++count_;
    }

private:
    static constexpr std::size_t kKeptSlots = 256;
    void grow() {
        std::vector<Item> bigger(std::max<std::size_t>(16, slots_.size() * 2));
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_ = std::move(bigger);
        head_ = 0;
    }
    std::vector<Item> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

std::shared_ptr<Queue::State>& mainState();

// The queues a thread holds while it runs an item: those it inherits and the item's own.
void holdForItem(std::vector<Queue::State*>& held, const Item& item, Queue::State* q) {
    held.clear();
    if (item.inherited) held.assign(item.inherited->begin(), item.inherited->end());
    if (item.inheritsMain) held.push_back(mainState().get());
    held.push_back(q);
}
}  // namespace

struct Queue::State {
    std::string label;
    bool isMain = false;
    bool concurrent = false;
    platform::Mutex m;
    std::condition_variable cv;  // the workers' wake-up
    bool stop OL_GUARDED_BY(m) = false;
    ItemRing items OL_GUARDED_BY(m);
    int running OL_GUARDED_BY(m) = 0;
    int threads OL_GUARDED_BY(m) = 0;
    int idleThreads OL_GUARDED_BY(m) = 0;
};

struct Semaphore::Impl {
    platform::Mutex m;  // the waits' lock
    std::condition_variable cv;  // the threads waiting on this one
    std::atomic<long> count{0};  // changed under m; read without it by the idle check
};

namespace {

// A thread parked in a semaphore or gate wait. It counts as idle only while
// its semaphore is still closed and its deadline not reached, so a release is
// seen as work at once, before the waiter wakes.
struct Parked {
    Queue::State* queue;
    Semaphore::Impl* semaphore;
    double deadline;
};

struct Registry {
    platform::Mutex queuesMutex;
    std::vector<std::weak_ptr<Queue::State>> queues OL_GUARDED_BY(queuesMutex);

    platform::Mutex parkedMutex;
    std::list<Parked*> parked OL_GUARDED_BY(parkedMutex);

    platform::Mutex timerMutex;
    std::condition_variable timerCv;  // real-clock timer thread
    std::multimap<double, std::shared_ptr<Timer::Impl>> timers OL_GUARDED_BY(timerMutex);
    bool timerThread OL_GUARDED_BY(timerMutex) = false;

    // Counts every hand-over of work (a block queued, a semaphore signalled, a
    // gate opened): an idle check that saw it change looks again.
    std::atomic<std::uint64_t> handedOver{0};
    // Threads waiting in runUntilIdle, and their wake-up (notified only when
    // there are some).
    std::atomic<int> idleWatchers{0};
    platform::Mutex watchMutex;  // guards nothing: the watchers' wake-up
    std::condition_variable watchCv;

    std::atomic<int> refused{0};

    platform::Mutex sourceMutex;
    std::shared_ptr<MainThreadEventSource> eventSource OL_GUARDED_BY(sourceMutex);
};

Registry& R() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

struct Timer::Impl {
    // Made before the timer is shared; `done` when it is due at once.
    Impl(std::shared_ptr<Queue::State> queue, bool done) : queue(std::move(queue)), done(done) {}
    double fire OL_GUARDED_BY(R().timerMutex) = 0;
    std::shared_ptr<Queue::State> queue;  // set once, at construction
    Block block OL_GUARDED_BY(R().timerMutex);
    bool done OL_GUARDED_BY(R().timerMutex) = false;  // fired or cancelled
};

namespace {

void notifyIdleWatchers() {
    auto& r = R();
    if (r.idleWatchers.load(std::memory_order_relaxed) > 0) r.watchCv.notify_all();
}

std::shared_ptr<MainThreadEventSource> eventSource() {
    auto& r = R();
    platform::MutexLock lock(r.sourceMutex);
    return r.eventSource;
}

// A block reached the main queue: wake the main thread wherever it waits. The
// watchers' lock is taken first so that a main-thread wait that has just seen
// the queue empty is already parked when notified.
void wakeMain() {
    auto& r = R();
    if (r.idleWatchers.load(std::memory_order_relaxed) > 0) {
        { platform::MutexLock lock(r.watchMutex); }
        r.watchCv.notify_all();
    }
    if (auto source = eventSource(); source && source->wake) source->wake();
}

thread_local std::vector<Queue::State*> tl_held;
thread_local Queue::State* tl_worker = nullptr;

constexpr int kMaxGlobalThreads = 64;

void workerLoop(std::shared_ptr<Queue::State> q) {
    tl_worker = q.get();
    platform::MutexLock lock(q->m);
    for (;;) {
        q->idleThreads++;
        while (q->items.empty() && !q->stop) lock.wait(q->cv);
        q->idleThreads--;
        if (q->items.empty()) break;  // stopped
        Item item = std::move(q->items.front());
        q->items.pop_front();
        q->running++;
        lock.unlock();
        holdForItem(tl_held, item, q.get());
        item.block();
        item.block = nullptr;  // release captures before reporting idle
        tl_held.clear();
        lock.lock();
        q->running--;
        notifyIdleWatchers();
    }
    q->threads--;
}

void enqueue(const std::shared_ptr<Queue::State>& q, Item item) {
    auto& r = R();
    bool wake = false, spawn = false;
    {
        platform::MutexLock lock(q->m);
        q->items.push_back(std::move(item));
        r.handedOver.fetch_add(1);
        if (q->concurrent && q->idleThreads == 0 && q->threads < kMaxGlobalThreads) {
            q->threads++;
            spawn = true;
        }
        // A busy worker takes the item when it loops: wake only a waiting one.
        wake = q->idleThreads > 0;
    }
    if (spawn) std::thread(workerLoop, q).detach();
    if (wake) q->cv.notify_one();
    if (q->isMain) wakeMain();
}

bool holds(Queue::State* q) { return std::find(tl_held.begin(), tl_held.end(), q) != tl_held.end(); }

std::shared_ptr<Queue::State>& mainState() {
    static auto* st = new std::shared_ptr<Queue::State>([] {
        auto q = std::make_shared<Queue::State>();
        q->label = "platform.main";
        q->isMain = true;
        return q;
    }());
    return *st;
}

// True when no queue holds or runs work (a worker parked in a wait counts as
// idle) and no timer is due. Each part is read under its own lock; work handed
// over during the reading makes the answer false, and the caller asks again.
bool idleNow() {
    auto& r = R();
    std::uint64_t before = r.handedOver.load();
    double now = Clock::monotonic();
    std::map<Queue::State*, int> parkedCount;
    {
        platform::MutexLock lock(r.parkedMutex);
        for (auto* p : r.parked)
            if (p->queue && p->semaphore->count.load() <= 0 && now < p->deadline) parkedCount[p->queue]++;
    }
    {
        auto& main = *mainState();
        platform::MutexLock lock(main.m);
        if (!main.items.empty()) return false;
    }
    std::vector<std::shared_ptr<Queue::State>> queues;
    {
        platform::MutexLock lock(r.queuesMutex);
        for (auto& w : r.queues)
            if (auto q = w.lock()) queues.push_back(std::move(q));
    }
    for (auto& q : queues) {
        platform::MutexLock lock(q->m);
        if (!q->items.empty() || q->running != parkedCount[q.get()]) return false;
    }
    {
        platform::MutexLock lock(R().timerMutex);
        for (auto it = R().timers.begin(); it != R().timers.end() && it->first <= now; ++it)
            if (!it->second->done) return false;
    }
    return r.handedOver.load() == before;
}

// Hands every timer due at `now` to its queue; timers due together fire
// together, so none is left due behind the others. A timer leaves the table
// only once its block is queued, so it is always seen as work by an idle check.
void fireDueTimersLocked(double now) OL_REQUIRES(R().timerMutex) {
    auto& timers = R().timers;
    while (!timers.empty() && timers.begin()->first <= now) {
        auto t = timers.begin()->second;
        if (!t->done) {
            t->done = true;
            enqueue(t->queue, Item{std::move(t->block)});
        }
        timers.erase(timers.begin());
    }
}

void timerThreadLoop() {
    platform::MutexLock lock(R().timerMutex);
    auto& timers = R().timers;
    for (;;) {
        if (timers.empty()) {
            lock.wait(R().timerCv);
            continue;
        }
        double wait = timers.begin()->first - Clock::monotonic();
        if (wait > 0) {
            lock.waitFor(R().timerCv, std::chrono::duration<double>(std::min(wait, 1.0)));
            continue;
        }
        fireDueTimersLocked(Clock::monotonic());
    }
}

std::shared_ptr<Queue::State> newState(std::string label, bool concurrent) {
    auto q = std::make_shared<Queue::State>();
    q->label = std::move(label);
    q->concurrent = concurrent;
    auto& r = R();
    {
        platform::MutexLock lock(r.queuesMutex);
        std::erase_if(r.queues, [](auto& w) { return w.expired(); });
        r.queues.push_back(q);
    }
    if (!concurrent) {
        {
            platform::MutexLock lock(q->m);
            q->threads = 1;
        }
        std::thread(workerLoop, q).detach();
    }
    return q;
}

// Wakes every parked thread: the manual clock moved, some deadlines may have
// passed.
void wakeParked() {
    auto& r = R();
    platform::MutexLock lock(r.parkedMutex);
    for (auto* p : r.parked) {
        platform::MutexLock semaphoreLock(p->semaphore->m);
        p->semaphore->cv.notify_all();
    }
}

// Parks the calling thread until the semaphore's count is positive or
// `seconds` of clock time pass; with `consume` it then takes one from it. A
// manual clock only moves when a test advances it, so a generous real-time
// bound keeps a forgotten advance from hanging a test forever.
bool waitOnClock(Semaphore::Impl& s, double seconds, bool consume) {
    auto& r = R();
    {
        platform::MutexLock lock(s.m);
        if (s.count.load() > 0) {
            if (consume) s.count.fetch_sub(1);
            return true;
        }
    }
    double deadline = Clock::monotonic() + std::max(0.0, seconds);
    auto realLimit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    Parked parked{tl_worker, &s, deadline};
    // The parked list is never locked while a semaphore's lock is held.
    {
        platform::MutexLock lock(r.parkedMutex);
        r.parked.push_back(&parked);
    }
    notifyIdleWatchers();
    bool ok = false;
    {
        platform::MutexLock lock(s.m);
        for (;;) {
            if (s.count.load() > 0) {
                if (consume) s.count.fetch_sub(1);
                ok = true;
                break;
            }
            double left = deadline - Clock::monotonic();
            if (left <= 0) break;
            if (testing::isManualClock()) {
                if (std::chrono::steady_clock::now() >= realLimit) break;
                lock.waitFor(s.cv, std::chrono::milliseconds(200));
            } else {
                lock.waitFor(s.cv, std::chrono::duration<double>(std::min(left, 1.0)));
            }
        }
    }
    {
        platform::MutexLock lock(r.parkedMutex);
        r.parked.remove(&parked);
    }
    return ok;
}

void release(Semaphore::Impl& s, bool all, bool open) {
    {
        platform::MutexLock lock(s.m);
        if (open)
            s.count.store(1);
        else
            s.count.fetch_add(1);
        R().handedOver.fetch_add(1);
    }
    if (all)
        s.cv.notify_all();
    else
        s.cv.notify_one();
    notifyIdleWatchers();
}

}  // namespace

Queue::Queue(std::shared_ptr<State> state) : state_(std::move(state)) {}

Queue::~Queue() {
    if (!state_ || state_->isMain) return;
    {
        platform::MutexLock lock(state_->m);
        state_->stop = true;
    }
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

void Queue::async(Block block) { enqueue(state_, Item{std::move(block)}); }

bool Queue::sync(const Block& block) {
    bool refuse = holds(state_.get()) || (state_->isMain && isMainThread());
    if (refuse) {
        R().refused.fetch_add(1);
        SystemLog::write("dispatch: refused sync onto queue \"" + state_->label +
                         "\" from a thread that already holds it (would deadlock)");
        return false;
    }
    // What the item needs lives here, on the waiting thread, and the item
    // refers to it: handing it over allocates nothing the worker would free.
    struct Waiter {
        explicit Waiter(const Block& b) : block(b) {}
        const Block& block;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    } waiter(block);
    // The main thread holds the main queue even outside a pump: a block that
    // syncs back onto it would wait for a thread that is waiting here.
    bool inheritsMain = isMainThread() && !holds(mainState().get());
    enqueue(state_, Item{[&waiter] {
                             waiter.block();
                             std::lock_guard l(waiter.m);
                             waiter.done = true;
                             waiter.cv.notify_one();
                         },
                         &tl_held, inheritsMain});
    std::unique_lock l(waiter.m);
    waiter.cv.wait(l, [&] { return waiter.done; });
    return true;
}

TimerHandle Queue::after(double seconds, Block block) {
    bool now = !(seconds > 0);
    auto impl = std::make_shared<Timer::Impl>(state_, now);
    auto handle = std::make_shared<Timer>(impl);
    if (now) {
        enqueue(state_, Item{std::move(block)});
        return handle;
    }
    platform::MutexLock lock(R().timerMutex);
    impl->fire = Clock::monotonic() + seconds;
    impl->block = std::move(block);
    R().timers.emplace(impl->fire, impl);
    if (!testing::isManualClock()) {
        if (!R().timerThread) {
            R().timerThread = true;
            std::thread(timerThreadLoop).detach();
        }
        R().timerCv.notify_all();
    }
    return handle;
}

void Timer::cancel() {
    platform::MutexLock lock(R().timerMutex);
    impl_->done = true;
    impl_->block = nullptr;
}

bool Timer::isValid() const {
    platform::MutexLock lock(R().timerMutex);
    return !impl_->done;
}

Semaphore::Semaphore(long initial) : impl_(std::make_shared<Impl>()) { impl_->count.store(initial); }

void Semaphore::signal() { release(*impl_, false, false); }

bool Semaphore::wait(double seconds) {
    auto impl = impl_;  // alive while parked
    return waitOnClock(*impl, seconds, true);
}

Gate::Gate(bool open) : impl_(std::make_shared<Semaphore::Impl>()) { impl_->count.store(open ? 1 : 0); }

void Gate::open() { release(*impl_, true, true); }

void Gate::close() {
    platform::MutexLock lock(impl_->m);
    impl_->count.store(0);
}

bool Gate::isOpen() const { return impl_->count.load() > 0; }

bool Gate::wait(double seconds) {
    auto impl = impl_;
    return waitOnClock(*impl, seconds, false);
}

bool isMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

int pumpMain() {
    if (!isMainThread()) return 0;
    auto q = mainState();
    std::size_t n;
    {
        platform::MutexLock lock(q->m);
        n = q->items.size();
    }
    int ran = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Item item;
        {
            platform::MutexLock lock(q->m);
            if (q->items.empty()) break;
            item = std::move(q->items.front());
            q->items.pop_front();
            q->running++;
        }
        auto saved = tl_held;
        holdForItem(tl_held, item, q.get());
        item.block();
        item.block = nullptr;
        tl_held = std::move(saved);
        {
            platform::MutexLock lock(q->m);
            q->running--;
        }
        ++ran;
    }
    if (auto source = eventSource(); source && source->dispatchPending) ran += source->dispatchPending();
    return ran;
}

void setMainThreadEventSource(MainThreadEventSource source) {
    auto& r = R();
    platform::MutexLock lock(r.sourceMutex);
    r.eventSource = std::make_shared<MainThreadEventSource>(std::move(source));
}

void waitForMainThreadEvent(double seconds) {
    if (!isMainThread()) return;
    auto main = mainState();
    auto queued = [&] {
        platform::MutexLock lock(main->m);
        return !main->items.empty();
    };
    if (queued()) return;
    if (auto source = eventSource(); source && source->wait) {
        source->wait(seconds);
        return;
    }
    auto& r = R();
    r.idleWatchers.fetch_add(1);
    {
        // Until a block is queued or the time is up.
        platform::MutexLock lock(r.watchMutex);
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        while (!queued())
            if (lock.waitUntil(r.watchCv, deadline) == std::cv_status::timeout) break;
    }
    r.idleWatchers.fetch_sub(1);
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
    auto& r = dispatch::R();
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(safetySeconds);
    r.idleWatchers.fetch_add(1);
    bool idle = false;
    for (;;) {
        pumpMain();
        if (idleNow()) {
            idle = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= limit) break;
        // Woken when a block ends or work reaches the main queue; the bound
        // covers a wake-up that came between the check and the wait.
        platform::MutexLock lock(r.watchMutex);
        lock.waitFor(r.watchCv, std::chrono::milliseconds(5));
    }
    r.idleWatchers.fetch_sub(1);
    return idle;
}

void advanceClock(double seconds) {
    if (!testing::isManualClock() || !(seconds > 0)) return;
    double target = Clock::monotonic() + seconds;
    for (;;) {
        runUntilIdle();
        {
            platform::MutexLock lock(R().timerMutex);
            auto& timers = R().timers;
            if (timers.empty() || timers.begin()->first > target) break;
            // Each timer fires at its own time: step the clock to it first.
            double step = timers.begin()->first - Clock::monotonic();
            if (step > 0) testing::advanceClockWithoutTimers(step);
            fireDueTimersLocked(Clock::monotonic());
        }
        wakeParked();
    }
    double step = target - Clock::monotonic();
    if (step > 0) testing::advanceClockWithoutTimers(step);
    wakeParked();
    runUntilIdle();
}

int refusedSyncCount() { return R().refused.load(); }

}  // namespace platform::testing

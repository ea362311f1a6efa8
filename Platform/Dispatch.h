// Queues, timers and waits. Serial queues are strictly FIFO across async and
// sync; sync onto a queue the calling thread already holds is refused and
// reported instead of deadlocking. The main queue runs on the process's
// initial thread when the host pumps it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform::dispatch {

using Block = std::function<void()>;

class Timer;
using TimerHandle = std::shared_ptr<Timer>;

class Queue {
public:
    // A new serial queue with its own worker thread. Named queues live for the
    // process (their owners are shared instances).
    static std::shared_ptr<Queue> serial(std::string label);
    // The main queue: pumped by the host's main thread.
    static Queue& main();
    // A concurrent queue for work that must not hold a serial queue.
    static Queue& global();

    void async(Block block);
    // Runs the block on this queue and waits for it. Returns false, without
    // running it, when the calling thread already holds this queue (directly or
    // through a chain of sync calls); the refusal is written to the system log.
    bool sync(const Block& block);
    // Runs the block on this queue once `seconds` of clock time have passed.
    TimerHandle after(double seconds, Block block);

    const std::string& label() const;
    // True when the calling thread is running a block of this queue.
    bool isCurrent() const;
    // True when the calling thread owns this queue: it runs a block of it, or a
    // block that such a block is waiting for in sync. The main thread owns the
    // main queue.
    bool isHeld() const;
    // Stops the process, naming `member`, when the calling thread does not own
    // this queue. Used through OL_ASSERT_ON_QUEUE.
    void assertHeld(const char* member) const;

    struct State;
    explicit Queue(std::shared_ptr<State> state);
    ~Queue();

private:
    std::shared_ptr<State> state_;
};

// A one-shot timer; cancel() before it fires stops it.
class Timer {
public:
    void cancel();
    bool isValid() const;
    struct Impl;
    explicit Timer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

// Counting semaphore with bounded waits on the platform clock.
class Semaphore {
public:
    explicit Semaphore(long initial = 0);
    void signal();
    // Waits at most `seconds` of clock time; false on time-out.
    bool wait(double seconds);
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// A gate: waiters block until it opens, then all pass (and later waits pass at once).
class Gate {
public:
    explicit Gate(bool open = false);
    void open();
    void close();
    bool isOpen() const;
    bool wait(double seconds);

private:
    std::shared_ptr<Semaphore::Impl> impl_;
};

// Once-only initialisation.
class Once {
public:
    template <class F>
    void run(F&& f) { std::call_once(flag_, std::forward<F>(f)); }

private:
    std::once_flag flag_;
};

bool isMainThread();

// Queue ownership: a member that only one queue may run says so at its top,
// and debug and sanitizer builds of the library (OL_QUEUE_ASSERTS) stop the
// process when it runs anywhere else.
#ifdef OL_QUEUE_ASSERTS
#define OL_ASSERT_ON_QUEUE(queue) (queue).assertHeld(__PRETTY_FUNCTION__)
#define OL_ASSERT_MAIN_THREAD() ::platform::dispatch::Queue::main().assertHeld(__PRETTY_FUNCTION__)
#else
#define OL_ASSERT_ON_QUEUE(queue) ((void)0)
#define OL_ASSERT_MAIN_THREAD() ((void)0)
#endif

// A source of main-thread events besides the main queue (the web engine's
// event loop). pumpMain dispatches what it has pending after the queued
// blocks; `wait` blocks the main thread until it has an event or `seconds` of
// real time passed; `wake` (any thread) ends such a wait when a block is
// queued on the main queue.
struct MainThreadEventSource {
    std::function<int()> dispatchPending;
    std::function<void(double seconds)> wait;
    std::function<void()> wake;
};
void setMainThreadEventSource(MainThreadEventSource source);
// Main thread: waits for the next main-thread event (a queued block or one of
// the event source's) at most `seconds` of real time.
void waitForMainThreadEvent(double seconds);

// Runs what the main queue holds now (main thread only), then the event
// source's pending events: the host's main loop calls it. Returns the number
// of blocks and events run.
int pumpMain();

}  // namespace platform::dispatch

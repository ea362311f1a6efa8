// The library's lock and its scoped holder, annotated for clang's
// thread-safety analysis (Platform/ThreadAnnotations.h). A member guarded by a
// `Mutex` is declared `OL_GUARDED_BY(mutex_)`, a function that runs with the
// lock held `OL_REQUIRES(mutex_)` (by convention its name ends in `Locked`).
// Locks are never recursive: a public member takes the lock once and calls
// the `…Locked` members inside.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Platform/ThreadAnnotations.h"

namespace platform {

// A std::mutex that the analysis knows as a lock. It also records which
// thread holds it, so that `assertHeld` can check what it asserts.
class OL_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() OL_ACQUIRE() {
        mutex_.lock();
        owner_.store(currentThread(), std::memory_order_relaxed);
    }
    void unlock() OL_RELEASE() {
        owner_.store(nullptr, std::memory_order_relaxed);
        mutex_.unlock();
    }
    // Whether the calling thread holds the lock.
    bool heldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == currentThread(); }
    // Tells the analysis that the calling thread holds the lock, where it
    // cannot see that by itself. Builds with queue-ownership checks stop the
    // process when it does not.
    void assertHeld() const OL_ASSERT_CAPABILITY(this);

private:
    friend class MutexLock;
    // A mark of the calling thread (constant-initialised, so a Mutex at
    // namespace scope is ready before any constructor runs).
    static const void* currentThread() {
        static thread_local const char mark = 0;
        return &mark;
    }
    std::mutex mutex_;
    std::atomic<const void*> owner_{nullptr};
};

// Holds a Mutex for its scope; `unlock` and `lock` give it up and take it
// again within the scope. The waits give it up while waiting on the condition
// variable and hold it again when they return (a wake-up may be spurious, so
// the caller tests its condition in a loop).
class OL_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) OL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() OL_RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() OL_RELEASE() {
        held_ = false;
        mutex_.unlock();
    }
    void lock() OL_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

    void wait(std::condition_variable& cv) {
        waiting([&](std::unique_lock<std::mutex>& lock) { cv.wait(lock); });
    }
    template <class Rep, class Period>
    std::cv_status waitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& duration) {
        std::cv_status status{};
        waiting([&](std::unique_lock<std::mutex>& lock) { status = cv.wait_for(lock, duration); });
        return status;
    }
    template <class Clock, class Duration>
    std::cv_status waitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline) {
        std::cv_status status{};
        waiting([&](std::unique_lock<std::mutex>& lock) { status = cv.wait_until(lock, deadline); });
        return status;
    }

private:
    template <class Wait>
    void waiting(Wait&& wait) {
        mutex_.owner_.store(nullptr, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
        wait(lock);
        lock.release();
        mutex_.owner_.store(Mutex::currentThread(), std::memory_order_relaxed);
    }

    Mutex& mutex_;
    bool held_ = true;
};

// Holds any other lock type the analysis knows (a class with OL_CAPABILITY
// and annotated `lock`/`unlock`) for its scope.
template <class Lockable>
class OL_SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Lockable& lock) OL_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~ScopedLock() OL_RELEASE() { lock_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& lock_;
};

}  // namespace platform

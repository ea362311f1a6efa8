/*
 * Keeps the state of one process-wide watch session behind a mutex and plays the Watch's part in
 * it for tests. Calls from either side change or check that state on the caller's thread, then
 * queue a block on one serial queue, where the delegate is called in the order the blocks were
 * queued. A message or user info gets through only after activateSession() and only to a delegate
 * that reports the matching operation.
 */
#include "Platform/WatchConnectivity.h"

#include <atomic>

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/testing/Watch.h"

namespace platform {

struct WatchSession::State {
    platform::Mutex mutex;
    bool supported OL_GUARDED_BY(mutex) = true;
    bool reachable OL_GUARDED_BY(mutex) = true;
    WatchSessionActivationState activation OL_GUARDED_BY(mutex) = WatchSessionActivationState::NotActivated;
    std::shared_ptr<WatchSessionDelegate> delegate OL_GUARDED_BY(mutex);
    // Atomic rather than guarded, so a reply handler can count from whichever thread it is called
    // on without taking the mutex.
    std::atomic<int> extraReplies{0};
};

namespace {

WatchSession::State& S() {
    // Allocated once and never deleted, so blocks still queued at process exit don't touch a
    // destroyed state.
    static auto* s = new WatchSession::State();
    return *s;
}

// The session calls its delegate here, never on the main thread.
dispatch::Queue& sessionQueue() {
    static auto* q = new std::shared_ptr<dispatch::Queue>(dispatch::Queue::serial("WatchSession.delegate"));
    return **q;
}

using Op = WatchSessionDelegate::Operation;

// The delegate when it implements `op`.
std::shared_ptr<WatchSessionDelegate> delegateFor(Op op) {
    std::shared_ptr<WatchSessionDelegate> d;
    {
        platform::MutexLock lock(S().mutex);
        d = S().delegate;
    }
    // respondsTo() is the delegate's own code, so it runs on the copy after the lock is released;
    // the copy also keeps the delegate alive if another is set meanwhile.
    return d && d->respondsTo(op) ? d : nullptr;
}

bool activated() {
    platform::MutexLock lock(S().mutex);
    return S().activation == WatchSessionActivationState::Activated;
}

}  // namespace

bool WatchSession::isSupported() {
    platform::MutexLock lock(S().mutex);
    return S().supported;
}

WatchSession& WatchSession::defaultSession() {
    static auto* session = new WatchSession();
    return *session;
}

std::shared_ptr<WatchSessionDelegate> WatchSession::delegate() {
    platform::MutexLock lock(S().mutex);
    return S().delegate;
}

void WatchSession::setDelegate(std::shared_ptr<WatchSessionDelegate> delegate) {
    {
        platform::MutexLock lock(S().mutex);
        S().delegate = std::move(delegate);
    }
    // Observers are told with the mutex released, since one that calls delegate() takes it again.
    didChangeValueForKey("delegate");
}

void WatchSession::activateSession() {
    {
        platform::MutexLock lock(S().mutex);
        S().activation = WatchSessionActivationState::Activated;
    }
    sessionQueue().async([] {
        // The delegate is looked up when the block runs, so one set after activateSession() but
        // before that still hears of the activation.
        if (auto d = delegateFor(Op::ActivationDidComplete))
            d->sessionActivationDidCompleteWithState(WatchSession::defaultSession(),
                                                     WatchSessionActivationState::Activated, std::nullopt);
    });
}

WatchSessionActivationState WatchSession::activationState() {
    platform::MutexLock lock(S().mutex);
    return S().activation;
}

bool WatchSession::isReachable() {
    platform::MutexLock lock(S().mutex);
    // The reachable flag starts true, but counts only while activated: a new session reports
    // false.
    return S().activation == WatchSessionActivationState::Activated && S().reachable;
}

namespace testing {

void setWatchSessionSupported(bool supported) {
    platform::MutexLock lock(S().mutex);
    S().supported = supported;
}

void setWatchReachable(bool reachable) {
    platform::MutexLock lock(S().mutex);
    S().reachable = reachable;
}

bool sendWatchMessage(const Dictionary& message, WatchReplyHandler reply) {
    if (!WatchSession::defaultSession().isReachable()) return false;
    auto d = delegateFor(Op::DidReceiveMessageReplyHandler);
    if (!d) return false;
    // The delegate is fixed here, at the send; a later setDelegate() does not redirect the
    // message. True means queued, not answered.
    sessionQueue().async([d, message, reply = std::move(reply)] {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        d->sessionDidReceiveMessageReplyHandler(WatchSession::defaultSession(), message,
                                                [answered, reply](const Dictionary& answer) {
                                                    // With two answers to one message, the first
                                                    // exchange returns false and the count stays 0, the
                                                    // second returns true and makes it 1; both are still
                                                    // passed to `reply`.
                                                    if (answered->exchange(true)) ++S().extraReplies;
                                                    sessionQueue().async([reply, answer] {
                                                        if (reply) reply(answer);
                                                    });
                                                });
    });
    return true;
}

bool transferWatchUserInfo(const Dictionary& userInfo) {
    // Needs activation but not reachability, unlike a message.
    if (!activated()) return false;
    auto d = delegateFor(Op::DidReceiveUserInfo);
    if (!d) return false;
    sessionQueue().async([d, userInfo] { d->sessionDidReceiveUserInfo(WatchSession::defaultSession(), userInfo); });
    return true;
}

void deactivateWatchSession() {
    {
        platform::MutexLock lock(S().mutex);
        // Set at once, so new sends are refused from here on, while those already queued still
        // reach their delegate ahead of the callbacks below.
        S().activation = WatchSessionActivationState::Inactive;
    }
    sessionQueue().async([] {
        if (auto d = delegateFor(Op::DidBecomeInactive)) d->sessionDidBecomeInactive(WatchSession::defaultSession());
        {
            platform::MutexLock lock(S().mutex);
            // Changed between the two callbacks, so the state has left Inactive before the
            // delegate hears of the deactivation.
            S().activation = WatchSessionActivationState::NotActivated;
        }
        if (auto d = delegateFor(Op::DidDeactivate)) d->sessionDidDeactivate(WatchSession::defaultSession());
    });
}

int extraWatchReplyCount() { return S().extraReplies.load(); }

}  // namespace testing
}  // namespace platform

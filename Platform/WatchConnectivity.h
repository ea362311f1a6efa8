// The Watch session stand-in: the phone's side of the connection to a paired
// Watch. The default session has an observable "delegate", is activated by
// its owner, and delivers the Watch app's messages to its delegate on a queue
// of its own. The Watch's side (pairing, messages, reachability) is in
// Platform/testing/Watch.h.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/KeyValueObserving.h"
#include "Platform/Value.h"

namespace platform {

enum class WatchSessionActivationState { NotActivated = 0, Inactive = 1, Activated = 2 };

class WatchSession;
using WatchReplyHandler = std::function<void(const Dictionary&)>;

// The session's delegate: one virtual per operation and a query telling which
// operations an object really implements (calls go only to those).
class WatchSessionDelegate {
public:
    enum class Operation {
        ActivationDidComplete,
        DidBecomeInactive,
        DidDeactivate,
        DidReceiveMessageReplyHandler,
        DidReceiveUserInfo,
    };
    virtual ~WatchSessionDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }

    virtual void sessionActivationDidCompleteWithState(WatchSession&, WatchSessionActivationState,
                                                       const std::optional<Error>&) {}
    virtual void sessionDidBecomeInactive(WatchSession&) {}
    virtual void sessionDidDeactivate(WatchSession&) {}
    // A message from the Watch app that expects a reply through `replyHandler`.
    virtual void sessionDidReceiveMessageReplyHandler(WatchSession&, const Dictionary& /*message*/,
                                                      WatchReplyHandler /*replyHandler*/) {}
    virtual void sessionDidReceiveUserInfo(WatchSession&, const Dictionary& /*userInfo*/) {}
};

class WatchSession : public KeyValueObservable {
public:
    // Whether the device supports Watch sessions at all.
    static bool isSupported();
    static WatchSession& defaultSession();

    std::shared_ptr<WatchSessionDelegate> delegate();
    // Observers of "delegate" hear of every setting.
    void setDelegate(std::shared_ptr<WatchSessionDelegate> delegate);
    // Activates the session; the delegate hears of the completion on the session's queue.
    void activateSession();
    WatchSessionActivationState activationState();
    // Whether the Watch app is reachable for live messages.
    bool isReachable();

    struct State;

private:
    WatchSession() = default;
};

}  // namespace platform

// The shared instance as the Watch session's delegate: the relay of the
// companion Watch app's logs, in front of the delegate the host set.
#include "App/OLOstrelsoft.h"

#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLWatchManager.h"

using platform::Dictionary;
using platform::Value;

// Support is tested before the default session is touched; without it the call has no effect.
void OLOstrelsoft::enableWatchWithOstrel() {
    if (!platform::WatchSession::isSupported()) return;
    sharedOL()->configureWatchdelegate();
}

void OLOstrelsoft::configureWatchdelegate() {
    auto& session = platform::WatchSession::defaultSession();
    // A repeated enable finds the proxy in place and changes nothing.
    if (session.delegate().get() == static_cast<platform::WatchSessionDelegate*>(this)) return;
    // The delegate is taken over before activation, so that the activation callback already
    // arrives here and can be passed to the previous delegate.
    takeOverDelegate(session, &OLOstrelsoft::sessionWatchDelegate_);
    session.activateSession();
}

std::shared_ptr<platform::WatchSessionDelegate> OLOstrelsoft::sessionWatchDelegate() const {
    platform::MutexLock lock(mutex_);
    return sessionWatchDelegate_;
}

// Gives null both when there is no previous delegate and when it does not implement the operation,
// so callers need a single test before forwarding.
std::shared_ptr<platform::WatchSessionDelegate> OLOstrelsoft::watchDelegateFor(WatchOperation op) const {
    auto previous = sessionWatchDelegate();
    return previous && previous->respondsTo(op) ? previous : nullptr;
}

// Since every operation is claimed here, the session cannot tell what the previous delegate lacks;
// each forwarding method has to ask watchDelegateFor first.
bool OLOstrelsoft::respondsTo(WatchOperation op) const {
    // The relay needs the messages; the rest is claimed for the previous delegate.
    (void)op;
    return true;
}

void OLOstrelsoft::sessionDidReceiveMessageReplyHandler(platform::WatchSession& session, const Dictionary& message,
                                                        platform::WatchReplyHandler replyHandler) {
    Value m(message);
    // A message without the library's key belongs to the host. The reply handler is moved along
    // with it, so this path must not reply itself.
    if (m[OLWatchKitRequestsKey].isNull()) {
        if (auto previous = watchDelegateFor(WatchOperation::DidReceiveMessageReplyHandler))
            previous->sessionDidReceiveMessageReplyHandler(session, message, std::move(replyHandler));
        return;
    }
    // A version question is answered at once and does not reach the log parser.
    if (m["name"].stringOr() == OLAskParentVersion) {
        if (replyHandler) replyHandler(Dictionary{{OLAskParentVersion, sdkVersionNumber()}});
        return;
    }
    // The reply is sent after the parser returns and carries nothing about what the parser found.
    OLWatchManager::parseOLWatchKitSDKRequest(m);
    if (replyHandler) replyHandler(Dictionary{{"success", true}});
}

void OLOstrelsoft::sessionActivationDidCompleteWithState(platform::WatchSession& session,
                                                         platform::WatchSessionActivationState state,
                                                         const std::optional<platform::Error>& error) {
    if (auto previous = watchDelegateFor(WatchOperation::ActivationDidComplete))
        previous->sessionActivationDidCompleteWithState(session, state, error);
}

void OLOstrelsoft::sessionDidBecomeInactive(platform::WatchSession& session) {
    if (auto previous = watchDelegateFor(WatchOperation::DidBecomeInactive)) previous->sessionDidBecomeInactive(session);
}

void OLOstrelsoft::sessionDidDeactivate(platform::WatchSession& session) {
    if (auto previous = watchDelegateFor(WatchOperation::DidDeactivate)) previous->sessionDidDeactivate(session);
}

void OLOstrelsoft::sessionDidReceiveUserInfo(platform::WatchSession& session, const Dictionary& userInfo) {
    if (auto previous = watchDelegateFor(WatchOperation::DidReceiveUserInfo))
        previous->sessionDidReceiveUserInfo(session, userInfo);
}

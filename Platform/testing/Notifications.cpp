/*
 * Plays the system's part in delivering notifications, background events and URLs to the
 * application's delegates. A call that hands out a completion handler first registers a
 * CompletionRecord, wraps it in the handler and returns it, so a test can check how often and with
 * what result it was called. UserNotificationCenter::isSupported() decides whether arriving and
 * tapped remote notifications go through the center or straight to the application's delegate.
 * Taps pass through deliverTap, which first brings a background application forward.
 */
#include "Platform/testing/Notifications.h"

#include <atomic>

#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/NotificationSystem.h"
#include "Platform/testing/Application.h"

namespace platform::testing {

namespace {

using Op = ApplicationDelegate::Operation;

// The application's delegate when it implements `op`.
std::shared_ptr<ApplicationDelegate> appDelegateFor(Op op) {
    // Null stands both for no delegate and for one that lacks the method, so callers need a single
    // test. The returned pointer shares ownership and keeps the delegate alive during the call.
    auto d = Application::shared().delegate();
    return d && d->respondsTo(op) ? d : nullptr;
}

std::shared_ptr<UserNotificationCenterDelegate> centerDelegateFor(UserNotificationCenterDelegate::Operation op) {
    auto d = UserNotificationCenter::current().delegate();
    return d && d->respondsTo(op) ? d : nullptr;
}

// The handler holds the record by shared pointer, so the application may keep it and call it long
// after the delivering function has returned.
std::function<void()> plainCompletion(const CompletionRecordPtr& record) {
    return [record] { record->called(); };
}

FetchCompletionHandler fetchCompletion(const CompletionRecordPtr& record) {
    return [record](BackgroundFetchResult r) { record->called(static_cast<long>(r)); };
}

}  // namespace

// The system's access to the center's and the scheduled notifications' own steps.
using detail::NotificationSystem;

namespace {

// A tap brings an application in the background to the foreground: it is
// inactive from "will enter foreground" until the delivery is made.
CompletionRecordPtr deliverTap(const std::function<CompletionRecordPtr()>& deliver) {
    // The lambda writes to this local by reference, so the delivery has to run before
    // comeToForeground returns. An application that is active or inactive gets the delivery
    // directly, without life-cycle calls.
    CompletionRecordPtr record;
    auto run = [&] { record = deliver(); };
    if (Application::shared().state() == ApplicationState::Background)
        comeToForeground(run);
    else
        run();
    return record;
}

}  // namespace

Value launchOptionsWithRemoteNotification(const Value& userInfo) {
    return Value(Dictionary{{kApplicationLaunchOptionsRemoteNotificationKey, userInfo}});
}

Value launchOptionsWithLocalNotification(const LocalNotification& notification) {
    return Value(Dictionary{{kApplicationLaunchOptionsLocalNotificationKey, localNotificationValue(notification)}});
}

// Each call takes a new identifier, even for the same userInfo. The process's first call with
// {"aps": {"alert": "Hi", "badge": 3}} gives identifier "remote-1", body "Hi", badge 3 and no
// title set.
NotificationRequest remoteNotificationRequest(const Value& userInfo) {
    static std::atomic<long> next{1};
    NotificationRequest request;
    request.identifier = "remote-" + std::to_string(next++);
    request.userInfo = userInfo;
    const Value& alert = userInfo["aps"]["alert"];
    if (alert.isString()) request.body = *alert.string();
    if (alert.isDictionary()) {
        request.title = alert["title"].stringOr();
        request.body = alert["body"].stringOr();
    }
    // A badge of 0 is copied like any other integer; a missing or non-integer one leaves the field
    // as constructed.
    if (const Value& badge = userInfo["aps"]["badge"]; badge.isInt())
        request.badge = static_cast<long>(badge.intOr(0));
    return request;
}

// Without the center, only an active application hears of the arrival at once. In any other state
// the completion stays null and the caller gets just the request.
RemoteArrival receiveRemoteNotification(const Value& userInfo) {
    RemoteArrival arrival{remoteNotificationRequest(userInfo), nullptr};
    if (UserNotificationCenter::isSupported())
        arrival.completion = NotificationSystem::arrive(UserNotification{Clock::now(), arrival.request});
    else if (Application::shared().state() == ApplicationState::Active)
        arrival.completion = deliverRemoteNotification(userInfo);
    return arrival;
}

// The fetch variant wins when the delegate has both methods; the plain one is then not called.
// Null therefore does not mean undelivered: the plain method has no completion to record.
CompletionRecordPtr deliverRemoteNotification(const Value& userInfo) {
    auto& app = Application::shared();
    if (auto d = appDelegateFor(Op::DidReceiveRemoteNotificationFetchCompletionHandler)) {
        auto record = recordCompletion("remote notification fetch completion");
        d->applicationDidReceiveRemoteNotificationFetchCompletionHandler(app, userInfo, fetchCompletion(record));
        return record;
    }
    if (auto d = appDelegateFor(Op::DidReceiveRemoteNotification)) d->applicationDidReceiveRemoteNotification(app, userInfo);
    return nullptr;
}

CompletionRecordPtr handleRemoteNotificationAction(const std::string& identifier, const Value& userInfo) {
    auto d = appDelegateFor(Op::HandleActionWithIdentifierForRemoteNotification);
    // Returning before recordCompletion matters: a record for a handler that nobody received would
    // be listed as never called.
    if (!d) return nullptr;
    auto record = recordCompletion("remote notification action completion");
    d->applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(Application::shared(), identifier,
                                                                                  userInfo, plainCompletion(record));
    return record;
}

void deliverLocalNotification(const LocalNotification& notification) {
    if (auto d = appDelegateFor(Op::DidReceiveLocalNotification))
        d->applicationDidReceiveLocalNotification(Application::shared(), notification);
}

CompletionRecordPtr handleLocalNotificationAction(const std::string& identifier, const LocalNotification& notification) {
    auto d = appDelegateFor(Op::HandleActionWithIdentifierForLocalNotification);
    if (!d) return nullptr;
    auto record = recordCompletion("local notification action completion");
    d->applicationHandleActionWithIdentifierForLocalNotificationCompletionHandler(Application::shared(), identifier,
                                                                                 notification, plainCompletion(record));
    return record;
}

CompletionRecordPtr performBackgroundFetch() {
    auto d = appDelegateFor(Op::PerformFetchWithCompletionHandler);
    if (!d) return nullptr;
    auto record = recordCompletion("background fetch completion");
    d->applicationPerformFetchWithCompletionHandler(Application::shared(), fetchCompletion(record));
    return record;
}

CompletionRecordPtr handleBackgroundURLSessionEvents(const std::string& identifier) {
    auto d = appDelegateFor(Op::HandleEventsForBackgroundURLSession);
    if (!d) return nullptr;
    auto record = recordCompletion("background URL session completion");
    d->applicationHandleEventsForBackgroundURLSessionCompletionHandler(Application::shared(), identifier,
                                                                       plainCompletion(record));
    return record;
}

// The first method found decides, and its answer is final: false from the options method does not
// lead to the older ones. On system 8.4 a delegate with only the options method is skipped and the
// result is false.
bool openURLFromApplication(const std::string& url, const std::string& sourceApplication, const Value& annotation) {
    auto& app = Application::shared();
    if (Device::current().systemVersionAtLeast("9.0"))
        if (auto d = appDelegateFor(Op::OpenURLOptions)) {
            Dictionary options{{kApplicationOpenURLOptionsSourceApplicationKey, sourceApplication}};
            // A null annotation leaves the key out of the options, whereas the older method below
            // receives the null value itself.
            if (!annotation.isNull()) options[kApplicationOpenURLOptionsAnnotationKey] = annotation;
            return d->applicationOpenURLOptions(app, url, options);
        }
    if (auto d = appDelegateFor(Op::OpenURLSourceApplicationAnnotation))
        return d->applicationOpenURLSourceApplicationAnnotation(app, url, sourceApplication, annotation);
    if (auto d = appDelegateFor(Op::HandleOpenURL)) return d->applicationHandleOpenURL(app, url);
    return false;
}

CompletionRecordPtr presentNotification(const NotificationRequest& request) {
    return NotificationSystem::present(UserNotification{Clock::now(), request});
}

CompletionRecordPtr respondToNotification(const NotificationRequest& request, const std::string& actionIdentifier) {
    // The user acted on it: it leaves the delivered list whoever hears of it.
    auto delivered = NotificationSystem::takeDelivered(request.identifier);
    auto d = centerDelegateFor(UserNotificationCenterDelegate::Operation::DidReceiveNotificationResponse);
    if (!d) return nullptr;
    auto record = recordCompletion("notification response completion");
    // The delivered notification is preferred over the passed request, so its own date and content
    // reach the delegate; otherwise the request is wrapped with the current clock time.
    UserNotificationResponse response{delivered ? *delivered : UserNotification{Clock::now(), request},
                                      actionIdentifier};
    d->userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(UserNotificationCenter::current(),
                                                                                 response, plainCompletion(record));
    return record;
}

// Without the center, the default action becomes an ordinary remote delivery and other identifiers
// go to the action method. With it, the request built here has a fresh identifier, so it does not
// match one from an earlier receiveRemoteNotification; tapDeliveredNotification is the way to tap
// that one.
CompletionRecordPtr tapNotification(const Value& userInfo, const std::string& actionIdentifier) {
    return deliverTap([&] {
        if (UserNotificationCenter::isSupported())
            return respondToNotification(remoteNotificationRequest(userInfo), actionIdentifier);
        if (actionIdentifier == kUserNotificationDefaultActionIdentifier) return deliverRemoteNotification(userInfo);
        return handleRemoteNotificationAction(actionIdentifier, userInfo);
    });
}

CompletionRecordPtr tapDeliveredNotification(const std::string& identifier, const std::string& actionIdentifier) {
    std::optional<NotificationRequest> request;
    // The request is copied out, and the last match wins should an identifier occur twice. The
    // entry stays listed until respondToNotification takes it.
    for (const auto& n : UserNotificationCenter::current().deliveredNotifications())
        if (n.request.identifier == identifier) request = n.request;
    // An unknown identifier ends here, before deliverTap, so the application's state does not
    // change.
    if (!request) return nullptr;
    return deliverTap([&] { return respondToNotification(*request, actionIdentifier); });
}

CompletionRecordPtr tapDeliveredLocalNotification(long id, const std::string& actionIdentifier) {
    auto notification = NotificationSystem::takeDeliveredLocal(id);
    if (!notification) return nullptr;
    // The return type is spelled out because the branches return a record pointer and nullptr,
    // from which no common type can be deduced.
    return deliverTap([&]() -> CompletionRecordPtr {
        if (actionIdentifier != kUserNotificationDefaultActionIdentifier)
            return handleLocalNotificationAction(actionIdentifier, *notification);
        // The default tap uses a delegate method without a completion, so null is the normal
        // result here.
        deliverLocalNotification(*notification);
        return nullptr;
    });
}

}  // namespace platform::testing

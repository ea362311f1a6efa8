#include "Platform/testing/Notifications.h"

#include <atomic>

#include "Platform/Clock.h"
#include "Platform/Device.h"

namespace platform::testing {

namespace {

using Op = ApplicationDelegate::Operation;

// The application's delegate when it implements `op`.
std::shared_ptr<ApplicationDelegate> appDelegateFor(Op op) {
    auto d = Application::shared().delegate();
    return d && d->respondsTo(op) ? d : nullptr;
}

std::shared_ptr<UserNotificationCenterDelegate> centerDelegateFor(UserNotificationCenterDelegate::Operation op) {
    auto d = UserNotificationCenter::current().delegate();
    return d && d->respondsTo(op) ? d : nullptr;
}

std::function<void()> plainCompletion(const CompletionRecordPtr& record) {
    return [record] { record->called(); };
}

FetchCompletionHandler fetchCompletion(const CompletionRecordPtr& record) {
    return [record](BackgroundFetchResult r) { record->called(static_cast<long>(r)); };
}

}  // namespace

Value launchOptionsWithRemoteNotification(const Value& userInfo) {
    return Value(Dictionary{{kApplicationLaunchOptionsRemoteNotificationKey, userInfo}});
}

Value launchOptionsWithLocalNotification(const LocalNotification& notification) {
    return Value(Dictionary{{kApplicationLaunchOptionsLocalNotificationKey, localNotificationValue(notification)}});
}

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
    return request;
}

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

bool openURLFromApplication(const std::string& url, const std::string& sourceApplication, const Value& annotation) {
    auto& app = Application::shared();
    if (Device::current().systemVersionAtLeast("9.0"))
        if (auto d = appDelegateFor(Op::OpenURLOptions)) {
            Dictionary options{{kApplicationOpenURLOptionsSourceApplicationKey, sourceApplication}};
            if (!annotation.isNull()) options[kApplicationOpenURLOptionsAnnotationKey] = annotation;
            return d->applicationOpenURLOptions(app, url, options);
        }
    if (auto d = appDelegateFor(Op::OpenURLSourceApplicationAnnotation))
        return d->applicationOpenURLSourceApplicationAnnotation(app, url, sourceApplication, annotation);
    if (auto d = appDelegateFor(Op::HandleOpenURL)) return d->applicationHandleOpenURL(app, url);
    return false;
}

CompletionRecordPtr presentNotification(const NotificationRequest& request) {
    auto d = centerDelegateFor(UserNotificationCenterDelegate::Operation::WillPresentNotification);
    if (!d) return nullptr;
    auto record = recordCompletion("notification presentation completion");
    d->userNotificationCenterWillPresentNotificationWithCompletionHandler(
        UserNotificationCenter::current(), UserNotification{Clock::now(), request},
        [record](int options) { record->called(options); });
    return record;
}

CompletionRecordPtr respondToNotification(const NotificationRequest& request, const std::string& actionIdentifier) {
    auto d = centerDelegateFor(UserNotificationCenterDelegate::Operation::DidReceiveNotificationResponse);
    if (!d) return nullptr;
    auto record = recordCompletion("notification response completion");
    UserNotificationResponse response{UserNotification{Clock::now(), request}, actionIdentifier};
    d->userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(UserNotificationCenter::current(),
                                                                                 response, plainCompletion(record));
    return record;
}

}  // namespace platform::testing

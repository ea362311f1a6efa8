// The simulated notification center (system version 10.0 and later) with its
// pending notification requests, its delegate, authorization and categories,
// and, for earlier systems, the application's scheduled local notifications
// and the user-notification settings the application registers. Nothing is
// delivered on its own: pending requests wait until they are removed, and
// the system's deliveries to the delegates are made by tests and simulated
// hosts through Platform/testing/Notifications.h.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/KeyValueObserving.h"
#include "Platform/Value.h"

namespace platform {

struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    Value userInfo;               // the payload the notification carries
    double triggerSeconds = 0;    // delay of its time trigger; 0 for none
};

// --- Notification types, categories and actions (both systems) -------------

// Bits of user-notification types, authorization options and presentation options.
enum UserNotificationType : int {
    UserNotificationTypeNone = 0,
    UserNotificationTypeBadge = 1,
    UserNotificationTypeSound = 2,
    UserNotificationTypeAlert = 4,
};

struct NotificationAction {
    std::string identifier;
    std::optional<std::string> title;
};

// A category of notifications with its action buttons: all of them where
// there is room (the default context), the first ones where there is little
// (the minimal context).
struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> defaultActions;
    std::vector<NotificationAction> minimalActions;
};

// What the application asks of the user below 10.0 (and reads back on every system).
struct UserNotificationSettings {
    int types = UserNotificationTypeNone;
    std::vector<NotificationCategory> categories;
};

// --- The notification center of 10.0 and later -----------------------------

// A delivered notification and the user's answer to it.
struct UserNotification {
    Date date;
    NotificationRequest request;
};

inline constexpr const char* kUserNotificationDefaultActionIdentifier = "UNNotificationDefaultActionIdentifier";
inline constexpr const char* kUserNotificationDismissActionIdentifier = "UNNotificationDismissActionIdentifier";

struct UserNotificationResponse {
    UserNotification notification;
    std::string actionIdentifier;  // an action's identifier, or the default or dismiss action
};

class UserNotificationCenter;

class UserNotificationCenterDelegate {
public:
    enum class Operation { WillPresentNotification, DidReceiveNotificationResponse };
    virtual ~UserNotificationCenterDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }

    // A notification arrives while the application is in the foreground; the
    // completion takes the presentation options (UserNotificationType bits).
    virtual void userNotificationCenterWillPresentNotificationWithCompletionHandler(
        UserNotificationCenter&, const UserNotification&, std::function<void(int)> /*completionHandler*/) {}
    // The user opened the notification, chose an action or dismissed it.
    virtual void userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(
        UserNotificationCenter&, const UserNotificationResponse&, std::function<void()> /*completionHandler*/) {}
};

class UserNotificationCenter : public KeyValueObservable {
public:
    static UserNotificationCenter& current();
    // Whether the center exists on this system (10.0 and later).
    static bool isSupported();

    // The delegate slot, observable as "delegate" (observers run on the
    // setting thread).
    std::shared_ptr<UserNotificationCenterDelegate> delegate();
    void setDelegate(std::shared_ptr<UserNotificationCenterDelegate> delegate);

    // Asks the user once; later requests get the first answer. The completion
    // runs on a global queue thread with whether the options were granted.
    void requestAuthorizationWithOptions(int options,
                                         std::function<void(bool, std::optional<Error>)> completionHandler);
    // The options granted so far (0 before any request or when refused).
    int authorizedOptions();

    void setNotificationCategories(std::vector<NotificationCategory> categories);
    std::vector<NotificationCategory> notificationCategories();

    void addNotificationRequest(NotificationRequest request);
    // Hands a snapshot of the pending requests to `completion` on a global
    // queue thread, as the system does (never on the caller's thread).
    void getPendingNotificationRequests(std::function<void(std::vector<NotificationRequest>)> completion);
    void removePendingNotificationRequestsWithIdentifiers(const std::vector<std::string>& identifiers);
    // The pending requests now (synchronous; for hosts and tests).
    std::vector<NotificationRequest> pendingRequests();

private:
    UserNotificationCenter() = default;
    std::mutex mutex_;
    std::vector<NotificationRequest> pending_;
    std::shared_ptr<UserNotificationCenterDelegate> delegate_;
    std::optional<bool> authorizationAnswer_;  // the user answers once
    int authorizedOptions_ = 0;
    std::vector<NotificationCategory> categories_;
};

// Local notifications scheduled through the application (systems below 10.0).
struct LocalNotification {
    long id = 0;  // given when scheduled
    std::string alertBody;
    Value userInfo;
    double fireSeconds = 0;
};

class ScheduledLocalNotifications {
public:
    static ScheduledLocalNotifications& shared();
    long schedule(LocalNotification notification);
    std::vector<LocalNotification> all();
    // Cancels the notification with that id; false when it is not scheduled.
    bool cancel(long id);

private:
    ScheduledLocalNotifications() = default;
    std::mutex mutex_;
    std::vector<LocalNotification> scheduled_;
    long next_ = 1;
};

// A local notification inside a value (launch options carry it so).
Value localNotificationValue(const LocalNotification& notification);
std::optional<LocalNotification> localNotificationFromValue(const Value& value);

}  // namespace platform

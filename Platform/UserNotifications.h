// The simulated notification center (system version 10.0 and later) with its
// delegate, authorization, categories, pending requests and delivered
// notifications, and, for earlier systems, the application's scheduled local
// notifications and the user-notification settings it registers.
//
// A request with a time trigger arrives when its time comes on the platform
// clock; a remote notification arrives when the simulated system delivers it
// (Platform/testing/Notifications.h). Both arrive the same way, on the main
// thread: while the application is active the center's delegate is asked how
// to present the notification (without a delegate that answers, it is not
// shown); otherwise it is shown. A shown notification (the alert option) is
// kept in the delivered list, one entry per identifier, and its badge, when
// it carries one, goes on the application's icon (a negative badge clears
// it). A tap on a delivered notification removes it and reaches the center's
// delegate as a response with that same record.
//
// An older local notification leaves the scheduled list at its fire date (one
// without a fire date at once, as the system delivers it):
// while the application is active its delegate receives it, otherwise it is
// kept in the delivered list until tapped; its badge is set either way.
// Authorization is asked and remembered but not enforced on arrival.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/KeyValueObserving.h"
#include "Platform/Mutex.h"
#include "Platform/Value.h"

namespace platform {

namespace detail {
// The system's own steps of the center and of the older local notifications
// (Platform/NotificationSystem.h, internal).
struct NotificationSystem;
}  // namespace detail

// --- Notification content ---------------------------------------------------

struct NotificationSound {
    // The default sound, or the sound of that name in the application's bundle.
    static NotificationSound defaultSound() { return {}; }
    static NotificationSound soundNamed(std::string name) { return {false, std::move(name)}; }
    bool isDefault = true;
    std::string name;
    bool operator==(const NotificationSound&) const = default;
};

// Options of an attachment: the uniform type identifier of its file (text).
inline constexpr const char* kNotificationAttachmentOptionsTypeHintKey = "UNNotificationAttachmentOptionsTypeHintKey";

inline constexpr const char* kUserNotificationsErrorDomain = "UNErrorDomain";
namespace notification_error {
inline constexpr long AttachmentInvalidURL = 100;
inline constexpr long AttachmentUnrecognizedType = 101;
inline constexpr long AttachmentInvalidFileSize = 102;
inline constexpr long AttachmentMoveIntoDataStoreFailed = 104;
inline constexpr long NotificationInvalidNoDate = 1401;
}  // namespace notification_error

// A media file shown with a notification. Creating one moves the file into
// the notification center's own store, so the original path is gone.
struct NotificationAttachment {
    std::string identifier;
    std::string URL;   // the file in the notification center's store
    std::string type;  // its uniform type identifier

    // Refuses (none, with `error` set) a missing or empty file, a type that is
    // neither image, audio nor video (from the hint, else the file's
    // extension) and a file too big for its kind.
    static std::optional<NotificationAttachment> attachmentWithIdentifier(const std::string& identifier,
                                                                          const std::string& fileURL,
                                                                          const Dictionary& options, Error* error);
};

struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    Value userInfo;               // the payload the notification carries
    double triggerSeconds = 0;    // delay of its time trigger; 0 for none
    std::string subtitle{};
    std::optional<NotificationSound> sound{};  // none: silent
    std::optional<long> badge{};               // none: the badge is left alone
    std::string categoryIdentifier{};
    std::vector<NotificationAttachment> attachments{};
    bool repeats = false;  // a repeating time trigger needs at least 60 s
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

// A notification that arrived: when, and the request it came from.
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
    // The completion (any thread) has the error of a refused request, or none.
    void addNotificationRequest(NotificationRequest request, std::function<void(std::optional<Error>)> completion);
    // Hands a snapshot of the pending requests to `completion` on a global
    // queue thread, as the system does (never on the caller's thread).
    void getPendingNotificationRequests(std::function<void(std::vector<NotificationRequest>)> completion);
    void removePendingNotificationRequestsWithIdentifiers(const std::vector<std::string>& identifiers);
    // The pending requests now (synchronous).
    std::vector<NotificationRequest> pendingRequests();
    void removeAllPendingNotificationRequests();

    // Delivered notifications, oldest first (completion as for pending ones).
    void getDeliveredNotifications(std::function<void(std::vector<UserNotification>)> completion);
    std::vector<UserNotification> deliveredNotifications();
    void removeDeliveredNotificationsWithIdentifiers(const std::vector<std::string>& identifiers);
    void removeAllDeliveredNotifications();

private:
    friend struct detail::NotificationSystem;
    UserNotificationCenter() = default;
    // The trigger of the pending request `serial` is due (any thread).
    void triggerFired(const std::string& identifier, long serial);
    void dropTimersLocked(const std::vector<std::string>& identifiers) OL_REQUIRES(mutex_);
    // Shows it with these presentation options: kept when alerted, badged when asked.
    void show(const UserNotification& notification, int options);
    // Removes a delivered notification and hands it back (for its response).
    std::optional<UserNotification> takeDelivered(const std::string& identifier);

    platform::Mutex mutex_;
    std::vector<NotificationRequest> pending_ OL_GUARDED_BY(mutex_);
    // Per pending identifier: the serial of the request it now holds and its trigger's timer.
    std::map<std::string, std::pair<long, dispatch::TimerHandle>> timers_ OL_GUARDED_BY(mutex_);
    long nextSerial_ OL_GUARDED_BY(mutex_) = 1;
    std::vector<UserNotification> delivered_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<UserNotificationCenterDelegate> delegate_ OL_GUARDED_BY(mutex_);
    std::optional<bool> authorizationAnswer_ OL_GUARDED_BY(mutex_);  // the user answers once
    int authorizedOptions_ OL_GUARDED_BY(mutex_) = 0;
    std::vector<NotificationCategory> categories_;
};

// --- Older local notifications (systems below 10.0) --------------------------

// The default sound of an older local notification.
inline constexpr const char* kLocalNotificationDefaultSoundName = "LocalNotificationDefaultSoundName";

struct LocalNotification {
    long id = 0;  // given when scheduled
    std::string alertBody;
    Value userInfo;
    double fireSeconds = 0;
    std::optional<Date> fireDate{};  // none: delivered at once
    std::string timeZone{};          // the zone the fire date is read in; empty for none
    std::string alertAction{};
    std::string soundName{};         // empty: silent
    long applicationIconBadgeNumber = 0;  // 0: the badge is left alone
};

class ScheduledLocalNotifications {
public:
    static ScheduledLocalNotifications& shared();
    long schedule(LocalNotification notification);
    std::vector<LocalNotification> all();
    // Cancels the notification with that id; false when it is not scheduled.
    bool cancel(long id);
    // The notifications shown at their fire date and not tapped yet, oldest first.
    std::vector<LocalNotification> delivered();

private:
    friend struct detail::NotificationSystem;
    ScheduledLocalNotifications() = default;
    void fire(long id);
    // Main thread: to the active application's delegate, or shown.
    void arrive(const LocalNotification& notification);
    std::optional<LocalNotification> takeDelivered(long id);
    platform::Mutex mutex_;
    std::vector<LocalNotification> scheduled_ OL_GUARDED_BY(mutex_);
    std::vector<LocalNotification> delivered_ OL_GUARDED_BY(mutex_);
    std::map<long, dispatch::TimerHandle> timers_ OL_GUARDED_BY(mutex_);
    long next_ OL_GUARDED_BY(mutex_) = 1;
};

// A local notification inside a value (launch options carry it so).
Value localNotificationValue(const LocalNotification& notification);
std::optional<LocalNotification> localNotificationFromValue(const Value& value);

}  // namespace platform

// The simulated notification center (system version 10.0 and later) with its
// pending notification requests, and the application's scheduled local
// notifications of earlier systems. A request with a time trigger is
// delivered when its time comes on the platform clock: it leaves the pending
// list for the delivered one and sets the application's badge when it
// carries one (a negative badge clears it). An older local notification
// leaves the scheduled list at its fire date the same way.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/Value.h"

namespace platform {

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

struct DeliveredNotification {
    NotificationRequest request;
    Date date;
};

class UserNotificationCenter {
public:
    static UserNotificationCenter& current();

    // Whether the framework exists on this system (version 10.0 and later).
    static bool isAvailable();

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
    void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion);
    std::vector<DeliveredNotification> deliveredNotifications();
    void removeDeliveredNotificationsWithIdentifiers(const std::vector<std::string>& identifiers);
    void removeAllDeliveredNotifications();

private:
    UserNotificationCenter() = default;
    void deliver(const std::string& identifier, long serial);
    void dropTimersLocked(const std::vector<std::string>& identifiers);
    std::mutex mutex_;
    std::vector<NotificationRequest> pending_;
    // Per pending identifier: the serial of the request it now holds and its trigger's timer.
    std::map<std::string, std::pair<long, dispatch::TimerHandle>> timers_;
    long nextSerial_ = 1;
    std::vector<DeliveredNotification> delivered_;
};

// The default sound of an older local notification.
inline constexpr const char* kLocalNotificationDefaultSoundName = "LocalNotificationDefaultSoundName";

// Local notifications scheduled through the application (systems below 10.0).
struct LocalNotification {
    long id = 0;  // given when scheduled
    std::string alertBody;
    Value userInfo;
    double fireSeconds = 0;
    std::optional<Date> fireDate{};  // none: waits until cancelled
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
    // The notifications that left the list at their fire date, oldest first.
    std::vector<LocalNotification> delivered();

private:
    ScheduledLocalNotifications() = default;
    void fire(long id);
    std::mutex mutex_;
    std::vector<LocalNotification> scheduled_;
    std::vector<LocalNotification> delivered_;
    std::map<long, dispatch::TimerHandle> timers_;
    long next_ = 1;
};

}  // namespace platform

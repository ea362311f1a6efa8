// The simulated notification center (system version 10.0 and later) with its
// pending notification requests, and the application's scheduled local
// notifications of earlier systems. Nothing is delivered yet: requests wait
// until they are removed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Value.h"

namespace platform {

struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    Value userInfo;               // the payload the notification carries
    double triggerSeconds = 0;    // delay of its time trigger; 0 for none
};

class UserNotificationCenter {
public:
    static UserNotificationCenter& current();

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

}  // namespace platform

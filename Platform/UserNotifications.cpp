#include "Platform/UserNotifications.h"

#include <algorithm>

#include "Platform/Dispatch.h"

namespace platform {

UserNotificationCenter& UserNotificationCenter::current() {
    static auto* c = new UserNotificationCenter;
    return *c;
}

void UserNotificationCenter::addNotificationRequest(NotificationRequest request) {
    std::lock_guard lock(mutex_);
    // A request with an identifier already pending replaces it, as the system does.
    std::erase_if(pending_, [&](const NotificationRequest& r) { return r.identifier == request.identifier; });
    pending_.push_back(std::move(request));
}

void UserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<NotificationRequest>)> completion) {
    if (!completion) return;
    auto snapshot = pendingRequests();
    dispatch::Queue::global().async([completion = std::move(completion), snapshot = std::move(snapshot)] {
        completion(snapshot);
    });
}

void UserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(
    const std::vector<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const NotificationRequest& r) {
        return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
    });
}

std::vector<NotificationRequest> UserNotificationCenter::pendingRequests() {
    std::lock_guard lock(mutex_);
    return pending_;
}

ScheduledLocalNotifications& ScheduledLocalNotifications::shared() {
    static auto* s = new ScheduledLocalNotifications;
    return *s;
}

long ScheduledLocalNotifications::schedule(LocalNotification notification) {
    std::lock_guard lock(mutex_);
    notification.id = next_++;
    scheduled_.push_back(std::move(notification));
    return scheduled_.back().id;
}

std::vector<LocalNotification> ScheduledLocalNotifications::all() {
    std::lock_guard lock(mutex_);
    return scheduled_;
}

bool ScheduledLocalNotifications::cancel(long id) {
    std::lock_guard lock(mutex_);
    auto before = scheduled_.size();
    std::erase_if(scheduled_, [&](const LocalNotification& n) { return n.id == id; });
    return scheduled_.size() != before;
}

}  // namespace platform

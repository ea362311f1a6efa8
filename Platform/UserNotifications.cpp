#include "Platform/UserNotifications.h"

#include <algorithm>

#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/testing/Notifications.h"

namespace platform {

namespace {

// What the simulated user answers when asked for notifications.
struct UserAnswers {
    std::mutex mutex;
    bool grantsAuthorization = true;
};

UserAnswers& answers() {
    static auto* a = new UserAnswers;
    return *a;
}

// A local notification as a record, so that a value can carry it.
class LocalNotificationRecord : public JSONConverting {
public:
    explicit LocalNotificationRecord(LocalNotification n) : notification(std::move(n)) {}
    Value JSONCompatibleEquivalentObject() const override {
        return Value(Dictionary{{"alertBody", notification.alertBody}, {"userInfo", notification.userInfo}});
    }
    std::string className() const override { return "LocalNotification"; }
    LocalNotification notification;
};

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
    static auto* c = new UserNotificationCenter;
    return *c;
}

bool UserNotificationCenter::isSupported() { return Device::current().systemVersionAtLeast("10.0"); }

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void UserNotificationCenter::setDelegate(std::shared_ptr<UserNotificationCenterDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    didChangeValueForKey("delegate");
}

void UserNotificationCenter::requestAuthorizationWithOptions(
    int options, std::function<void(bool, std::optional<Error>)> completionHandler) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        if (!authorizationAnswer_) {
            std::lock_guard userLock(answers().mutex);
            authorizationAnswer_ = answers().grantsAuthorization;
        }
        granted = *authorizationAnswer_;
        if (granted) authorizedOptions_ |= options;
    }
    if (!completionHandler) return;
    dispatch::Queue::global().async([completionHandler = std::move(completionHandler), granted] {
        completionHandler(granted, std::nullopt);
    });
}

int UserNotificationCenter::authorizedOptions() {
    std::lock_guard lock(mutex_);
    return authorizedOptions_;
}

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    std::lock_guard lock(mutex_);
    categories_ = std::move(categories);
}

std::vector<NotificationCategory> UserNotificationCenter::notificationCategories() {
    std::lock_guard lock(mutex_);
    return categories_;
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

Value localNotificationValue(const LocalNotification& notification) {
    return Value(std::make_shared<LocalNotificationRecord>(notification));
}

std::optional<LocalNotification> localNotificationFromValue(const Value& value) {
    if (auto record = value.recordAs<LocalNotificationRecord>()) return record->notification;
    return std::nullopt;
}

namespace testing {

void setUserGrantsNotificationAuthorization(bool grants) {
    std::lock_guard lock(answers().mutex);
    answers().grantsAuthorization = grants;
}

}  // namespace testing

}  // namespace platform

#include "Platform/UserNotifications.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/NotificationSystem.h"
#include "Platform/Sandbox.h"
#include "Platform/UniformTypeIdentifiers.h"
#include "Platform/Uuid.h"
#include "Platform/testing/Completions.h"
#include "Platform/testing/Notifications.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

Error notificationError(long code, std::string text) {
    return Error{kUserNotificationsErrorDomain, code, std::move(text), {}};
}

// The badge a delivered notification leaves on the application's icon.
void applyBadge(long badge) {
    // Runs later on the main queue, so timer threads may call this. A negative number is set as 0.
    dispatch::Queue::main().async([badge] { Application::shared().setApplicationIconBadgeNumber(badge < 0 ? 0 : badge); });
}

struct AttachmentKind {
    const char* type;
    const char* extension;
    std::uintmax_t maximumBytes;
};

constexpr std::uintmax_t kMB = 1024 * 1024;
// The extension serves twice: kindOfExtension searches by it, and the stored copy of the file is
// named with it. The limits are inclusive, so a PNG of exactly 10 * 1024 * 1024 = 10485760 bytes
// passes and one byte more is refused.
const AttachmentKind kAttachmentKinds[] = {
    {uti::kUTTypePNG, "png", 10 * kMB},         {uti::kUTTypeJPEG, "jpeg", 10 * kMB},
    {uti::kUTTypeGIF, "gif", 10 * kMB},         {uti::kUTTypeMP3, "mp3", 5 * kMB},
    {uti::kUTTypeMPEG4Audio, "m4a", 5 * kMB},   {uti::kUTTypeAudioInterchangeFileFormat, "aiff", 5 * kMB},
    {uti::kUTTypeWaveformAudio, "wav", 5 * kMB}, {uti::kUTTypeMPEG, "mpeg", 50 * kMB},
    {uti::kUTTypeMPEG4, "mp4", 50 * kMB},       {uti::kUTTypeAVIMovie, "avi", 50 * kMB},
};

const AttachmentKind* kindOfType(const std::string& type) {
    for (const auto& k : kAttachmentKinds)
        if (type == k.type) return &k;
    return nullptr;
}

// Lower-cases and folds two short spellings into the table's own, so "JPG" becomes "jpg", then
// "jpeg". The unsigned char parameter matters because tolower is undefined for negative values.
const AttachmentKind* kindOfExtension(std::string extension) {
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "jpg") extension = "jpeg";
    if (extension == "mpg") extension = "mpeg";
    for (const auto& k : kAttachmentKinds)
        if (extension == k.extension) return &k;
    return nullptr;
}

}  // namespace

std::optional<NotificationAttachment> NotificationAttachment::attachmentWithIdentifier(const std::string& identifier,
                                                                                      const std::string& fileURL,
                                                                                      const Dictionary& options,
                                                                                      Error* error) {
    auto fail = [&](long code, const char* text) -> std::optional<NotificationAttachment> {
        if (error) *error = notificationError(code, text);
        return std::nullopt;
    };
    std::error_code ec;
    fs::path file(fileURL);
    if (fileURL.empty() || !fs::is_regular_file(file, ec)) return fail(notification_error::AttachmentInvalidURL, "no file at the attachment's URL");
    const AttachmentKind* kind = nullptr;
    if (auto hint = options.find(kNotificationAttachmentOptionsTypeHintKey); hint != options.end() && hint->second.string())
        kind = kindOfType(*hint->second.string());
    else
        kind = kindOfExtension(file.extension().string().substr(file.extension().empty() ? 0 : 1));
    if (!kind) return fail(notification_error::AttachmentUnrecognizedType, "the attachment's type is not supported");
    auto size = fs::file_size(file, ec);
    if (ec || size == 0 || size > kind->maximumBytes)
        return fail(notification_error::AttachmentInvalidFileSize, "the attachment's file is empty or too big");
    // The system keeps the file itself from now on.
    fs::path store = Sandbox::root() / "UserNotifications" / "Attachments";
    Sandbox::createDirectories(store);
    fs::path target = store / (makeUUIDString() + "." + kind->extension);
    fs::rename(file, target, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(file, target, ec);
        if (ec) return fail(notification_error::AttachmentMoveIntoDataStoreFailed, "the attachment could not be moved");
        fs::remove(file, ec);
    }
    Sandbox::restrictFile(target, false);
    return NotificationAttachment{identifier, target.string(), kind->type};
}

namespace {

// What the simulated user answers when asked for notifications.
struct UserAnswers {
    platform::Mutex mutex;
    // Read only at the first authorization request, because the center then remembers the answer;
    // a later change has no effect on it.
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
    // Only the text and the payload appear in the JSON form. The complete notification comes back
    // through localNotificationFromValue, which reads the record itself.
    Value JSONCompatibleEquivalentObject() const override {
        return Value(Dictionary{{"alertBody", notification.alertBody}, {"userInfo", notification.userInfo}});
    }
    std::string className() const override { return "LocalNotification"; }
    LocalNotification notification;
};

bool applicationIsActive() { return Application::shared().state() == ApplicationState::Active; }

// How the system shows a notification arriving while the application is not
// in the foreground.
constexpr int kShownOutsideTheForeground =
    UserNotificationTypeAlert | UserNotificationTypeSound | UserNotificationTypeBadge;

// Lists reach their reader on a global queue thread, as the system hands them.
template <class T>
void handOff(std::function<void(std::vector<T>)> completion, std::vector<T> snapshot) {
    if (!completion) return;
    // The list was copied before this hop, so the reader sees the state at the time of the call,
    // without changes made since.
    dispatch::Queue::global().async([completion = std::move(completion), snapshot = std::move(snapshot)] {
        completion(snapshot);
    });
}

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
    // Never destroyed: timer and queue callbacks hold a bare this pointer, which has to stay valid
    // until the process ends.
    static auto* c = new UserNotificationCenter;
    return *c;
}

bool UserNotificationCenter::isSupported() { return Device::current().systemVersionAtLeast("10.0"); }

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() {
    platform::MutexLock lock(mutex_);
    return delegate_;
}

void UserNotificationCenter::setDelegate(std::shared_ptr<UserNotificationCenterDelegate> delegate) {
    {
        platform::MutexLock lock(mutex_);
        delegate_ = std::move(delegate);
    }
    didChangeValueForKey("delegate");
}

void UserNotificationCenter::requestAuthorizationWithOptions(
    int options, std::function<void(bool, std::optional<Error>)> completionHandler) {
    bool granted;
    {
        platform::MutexLock lock(mutex_);
        if (!authorizationAnswer_) {
            platform::MutexLock userLock(answers().mutex);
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
    platform::MutexLock lock(mutex_);
    return authorizedOptions_;
}

void UserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories) {
    platform::MutexLock lock(mutex_);
    categories_ = std::move(categories);
}

std::vector<NotificationCategory> UserNotificationCenter::notificationCategories() {
    platform::MutexLock lock(mutex_);
    return categories_;
}

void UserNotificationCenter::addNotificationRequest(NotificationRequest request) {
    addNotificationRequest(std::move(request), nullptr);
}

void UserNotificationCenter::addNotificationRequest(NotificationRequest request,
                                                    std::function<void(std::optional<Error>)> completion) {
    std::optional<Error> error;
    if (request.repeats && request.triggerSeconds < 60)
        error = notificationError(notification_error::NotificationInvalidNoDate,
                                  "a repeating time trigger needs an interval of at least 60 seconds");
    if (!error) {
        platform::MutexLock lock(mutex_);
        // A request with an identifier already pending replaces it, as the system does.
        dropTimersLocked({request.identifier});
        std::erase_if(pending_, [&](const NotificationRequest& r) { return r.identifier == request.identifier; });
        long serial = nextSerial_++;
        std::string identifier = request.identifier;
        double seconds = std::max(0.0, request.triggerSeconds);
        pending_.push_back(std::move(request));
        auto timer =
            dispatch::Queue::global().after(seconds, [this, identifier, serial] { triggerFired(identifier, serial); });
        timers_[identifier] = {serial, timer};
    }
    if (completion) dispatch::Queue::global().async([completion = std::move(completion), error] { completion(error); });
}

void UserNotificationCenter::triggerFired(const std::string& identifier, long serial) {
    UserNotification notification;
    {
        platform::MutexLock lock(mutex_);
        auto t = timers_.find(identifier);
        // Removed or replaced meanwhile.
        if (t == timers_.end() || t->second.first != serial) return;
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const NotificationRequest& r) { return r.identifier == identifier; });
        if (it == pending_.end()) return;
        notification = UserNotification{Clock::now(), *it};
        if (it->repeats) {
            t->second.second = dispatch::Queue::global().after(
                it->triggerSeconds, [this, identifier, serial] { triggerFired(identifier, serial); });
        } else {
            timers_.erase(t);
            pending_.erase(it);
        }
    }
    // The application's state and the delegate belong to the main thread.
    dispatch::Queue::main().async([notification] { detail::NotificationSystem::arrive(notification); });
}

// Needs mutex_ held, and touches only the timers; callers remove the matching entries from
// pending_ under the same lock, so the two stay in step. Unknown identifiers are skipped.
void UserNotificationCenter::dropTimersLocked(const std::vector<std::string>& identifiers) {
    for (const auto& id : identifiers) {
        auto t = timers_.find(id);
        if (t == timers_.end()) continue;
        if (t->second.second) t->second.second->cancel();
        timers_.erase(t);
    }
}

std::shared_ptr<testing::CompletionRecord> detail::NotificationSystem::arrive(const UserNotification& notification) {
    if (applicationIsActive()) return present(notification);
    UserNotificationCenter::current().show(notification, kShownOutsideTheForeground);
    return nullptr;
}

std::shared_ptr<testing::CompletionRecord> detail::NotificationSystem::present(const UserNotification& notification) {
    auto& center = UserNotificationCenter::current();
    auto d = center.delegate();
    // Without a delegate that answers, a notification of the foreground is not shown.
    if (!d || !d->respondsTo(UserNotificationCenterDelegate::Operation::WillPresentNotification)) return nullptr;
    auto record = testing::recordCompletion("notification presentation completion");
    auto first = std::make_shared<std::atomic<bool>>(true);
    d->userNotificationCenterWillPresentNotificationWithCompletionHandler(
        center, notification, [&center, record, first, notification](int options) {
            record->called(options);
            if (first->exchange(false)) center.show(notification, options);
        });
    return record;
}

std::optional<UserNotification> detail::NotificationSystem::takeDelivered(const std::string& identifier) {
    return UserNotificationCenter::current().takeDelivered(identifier);
}

std::optional<LocalNotification> detail::NotificationSystem::takeDeliveredLocal(long id) {
    return ScheduledLocalNotifications::shared().takeDelivered(id);
}

void UserNotificationCenter::show(const UserNotification& notification, int options) {
    if (options & UserNotificationTypeAlert) {
        platform::MutexLock lock(mutex_);
        const auto& identifier = notification.request.identifier;
        std::erase_if(delivered_, [&](const UserNotification& d) { return d.request.identifier == identifier; });
        delivered_.push_back(notification);
    }
    if ((options & UserNotificationTypeBadge) && notification.request.badge) applyBadge(*notification.request.badge);
}

std::optional<UserNotification> UserNotificationCenter::takeDelivered(const std::string& identifier) {
    platform::MutexLock lock(mutex_);
    auto it = std::find_if(delivered_.begin(), delivered_.end(),
                           [&](const UserNotification& d) { return d.request.identifier == identifier; });
    if (it == delivered_.end()) return std::nullopt;
    UserNotification notification = *it;
    delivered_.erase(it);
    return notification;
}

void UserNotificationCenter::getPendingNotificationRequests(
    std::function<void(std::vector<NotificationRequest>)> completion) {
    handOff(std::move(completion), pendingRequests());
}

void UserNotificationCenter::removePendingNotificationRequestsWithIdentifiers(
    const std::vector<std::string>& identifiers) {
    platform::MutexLock lock(mutex_);
    dropTimersLocked(identifiers);
    std::erase_if(pending_, [&](const NotificationRequest& r) {
        return std::find(identifiers.begin(), identifiers.end(), r.identifier) != identifiers.end();
    });
}

std::vector<NotificationRequest> UserNotificationCenter::pendingRequests() {
    platform::MutexLock lock(mutex_);
    return pending_;
}

void UserNotificationCenter::removeAllPendingNotificationRequests() {
    platform::MutexLock lock(mutex_);
    for (auto& [id, timer] : timers_)
        if (timer.second) timer.second->cancel();
    timers_.clear();
    pending_.clear();
}

void UserNotificationCenter::getDeliveredNotifications(std::function<void(std::vector<UserNotification>)> completion) {
    handOff(std::move(completion), deliveredNotifications());
}

std::vector<UserNotification> UserNotificationCenter::deliveredNotifications() {
    platform::MutexLock lock(mutex_);
    return delivered_;
}

void UserNotificationCenter::removeDeliveredNotificationsWithIdentifiers(const std::vector<std::string>& identifiers) {
    platform::MutexLock lock(mutex_);
    std::erase_if(delivered_, [&](const UserNotification& d) {
        return std::find(identifiers.begin(), identifiers.end(), d.request.identifier) != identifiers.end();
    });
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
    platform::MutexLock lock(mutex_);
    delivered_.clear();
}

ScheduledLocalNotifications& ScheduledLocalNotifications::shared() {
    static auto* s = new ScheduledLocalNotifications;
    return *s;
}

long ScheduledLocalNotifications::schedule(LocalNotification notification) {
    platform::MutexLock lock(mutex_);
    long id = next_++;
    notification.id = id;
    // Without a fire date the system delivers it at once.
    double seconds =
        notification.fireDate ? std::max(0.0, notification.fireDate->timeIntervalSince(Clock::now())) : 0.0;
    timers_[id] = dispatch::Queue::global().after(seconds, [this, id] { fire(id); });
    scheduled_.push_back(std::move(notification));
    return id;
}

void ScheduledLocalNotifications::fire(long id) {
    LocalNotification notification;
    {
        platform::MutexLock lock(mutex_);
        timers_.erase(id);
        auto it = std::find_if(scheduled_.begin(), scheduled_.end(), [&](const LocalNotification& n) { return n.id == id; });
        if (it == scheduled_.end()) return;
        notification = *it;
        scheduled_.erase(it);
    }
    if (notification.applicationIconBadgeNumber != 0) applyBadge(notification.applicationIconBadgeNumber);
    dispatch::Queue::main().async([this, notification] { arrive(notification); });
}

void ScheduledLocalNotifications::arrive(const LocalNotification& notification) {
    if (applicationIsActive()) {
        testing::deliverLocalNotification(notification);
        return;
    }
    platform::MutexLock lock(mutex_);
    delivered_.push_back(notification);
}

std::optional<LocalNotification> ScheduledLocalNotifications::takeDelivered(long id) {
    platform::MutexLock lock(mutex_);
    auto it = std::find_if(delivered_.begin(), delivered_.end(), [&](const LocalNotification& n) { return n.id == id; });
    if (it == delivered_.end()) return std::nullopt;
    LocalNotification notification = *it;
    delivered_.erase(it);
    return notification;
}

std::vector<LocalNotification> ScheduledLocalNotifications::delivered() {
    platform::MutexLock lock(mutex_);
    return delivered_;
}

std::vector<LocalNotification> ScheduledLocalNotifications::all() {
    platform::MutexLock lock(mutex_);
    return scheduled_;
}

bool ScheduledLocalNotifications::cancel(long id) {
    platform::MutexLock lock(mutex_);
    if (auto t = timers_.find(id); t != timers_.end()) {
        if (t->second) t->second->cancel();
        timers_.erase(t);
    }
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
    platform::MutexLock lock(answers().mutex);
    answers().grantsAuthorization = grants;
}

}  // namespace testing

}  // namespace platform

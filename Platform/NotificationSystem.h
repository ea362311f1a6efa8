// The system's own steps of the notification center and of the older local
// notifications: a notification's arrival and its presentation, and taking a
// delivered one back for its response. The center runs them itself, and the
// simulated system's controls (Platform/testing/Notifications.h) reach them
// here. Internal to the platform layer; not installed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/UserNotifications.h"

namespace platform::testing {
class CompletionRecord;
}  // namespace platform::testing

namespace platform::detail {

struct NotificationSystem {
    // Main thread. Asks the center's delegate while the application is active,
    // else shows the notification; the record of the delegate's completion, or none.
    static std::shared_ptr<testing::CompletionRecord> arrive(const UserNotification& notification);
    // Asks the center's delegate how to present it (none when it does not answer).
    static std::shared_ptr<testing::CompletionRecord> present(const UserNotification& notification);
    // Removes a delivered notification and hands it back (for its response).
    static std::optional<UserNotification> takeDelivered(const std::string& identifier);
    static std::optional<LocalNotification> takeDeliveredLocal(long id);
};

}  // namespace platform::detail

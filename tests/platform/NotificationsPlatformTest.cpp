// The simulated notification center's local notifications: time triggers on
// the clock, the pending and delivered lists, the badge, attachments moved
// into the center's store, and the older local notifications.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Application.h"
#include "Platform/Sandbox.h"
#include "Platform/UniformTypeIdentifiers.h"
#include "Platform/UserNotifications.h"
#include "support/Fixture.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class NotificationsPlatformTest : public oltest::SandboxTest {
protected:
    std::string file(const std::string& name, std::size_t bytes) {
        auto path = sandbox_ / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return path.string();
    }
    static std::vector<std::string> deliveredIds() {
        std::vector<std::string> out;
        for (auto& d : UserNotificationCenter::current().deliveredNotifications()) out.push_back(d.request.identifier);
        return out;
    }
};

TEST_F(NotificationsPlatformTest, TimeTriggersDeliverOnTheClockAndSetTheBadge) {
    auto& center = UserNotificationCenter::current();
    NotificationRequest a;
    a.identifier = "a";
    a.title = "A";
    a.triggerSeconds = 10;
    a.badge = 3;
    NotificationRequest b = a;
    b.identifier = "b";
    b.triggerSeconds = 20;
    b.badge = -1;
    center.addNotificationRequest(a);
    center.addNotificationRequest(b);
    advance(9.9);
    EXPECT_EQ(center.pendingRequests().size(), 2u);
    advance(0.1);
    ASSERT_EQ(deliveredIds(), std::vector<std::string>{"a"});
    EXPECT_EQ(center.deliveredNotifications()[0].date.timeIntervalSince(Clock::now()), 0);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 3);
    ASSERT_EQ(center.pendingRequests().size(), 1u);

    // Replacing a pending request restarts its trigger; a removed one never arrives.
    b.triggerSeconds = 30;
    center.addNotificationRequest(b);
    advance(15);
    EXPECT_EQ(deliveredIds(), std::vector<std::string>{"a"});
    advance(15);
    EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 0) << "a negative badge clears it";
    NotificationRequest c = a;
    c.identifier = "c";
    center.addNotificationRequest(c);
    center.removePendingNotificationRequestsWithIdentifiers({"c"});
    advance(60);
    EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"a", "b"}));
    center.removeDeliveredNotificationsWithIdentifiers({"a"});
    EXPECT_EQ(deliveredIds(), std::vector<std::string>{"b"});
}

TEST_F(NotificationsPlatformTest, ARepeatingTriggerNeedsAMinuteAndStaysPending) {
    auto& center = UserNotificationCenter::current();
    NotificationRequest r;
    r.identifier = "r";
    r.triggerSeconds = 30;
    r.repeats = true;
    std::optional<Error> refused;
    bool answered = false;
    center.addNotificationRequest(r, [&](std::optional<Error> e) {
        refused = e;
        answered = true;
    });
    settle();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, kUserNotificationsErrorDomain);
    EXPECT_TRUE(center.pendingRequests().empty());

    r.triggerSeconds = 60;
    center.addNotificationRequest(r, [&](std::optional<Error> e) { refused = e; });
    settle();
    EXPECT_FALSE(refused);
    advance(120);
    EXPECT_EQ(center.pendingRequests().size(), 1u);
    EXPECT_EQ(center.deliveredNotifications().size(), 1u) << "one delivered entry per identifier";
}

TEST_F(NotificationsPlatformTest, AttachmentsMoveTheirFileIntoTheStoreOrAreRefused) {
    auto png = file("download.tmp", 100);
    Error error;
    auto attachment = NotificationAttachment::attachmentWithIdentifier(
        "att", png, Dictionary{{kNotificationAttachmentOptionsTypeHintKey, Value(uti::kUTTypePNG)}}, &error);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->identifier, "att");
    EXPECT_EQ(attachment->type, uti::kUTTypePNG);
    EXPECT_FALSE(fs::exists(png)) << "moved, not copied";
    EXPECT_TRUE(fs::exists(attachment->URL));
    EXPECT_EQ(fs::path(attachment->URL).parent_path(), Sandbox::root() / "UserNotifications" / "Attachments");
    EXPECT_EQ(fs::file_size(attachment->URL), 100u);

    struct Refusal {
        std::string path;
        Dictionary options;
        long code;
    };
    std::vector<Refusal> refusals{
        {file("page.tmp", 10), Dictionary{{kNotificationAttachmentOptionsTypeHintKey, Value("text/html")}},
         notification_error::AttachmentUnrecognizedType},
        {file("noHint.tmp", 10), {}, notification_error::AttachmentUnrecognizedType},
        {file("empty.png", 0), {}, notification_error::AttachmentInvalidFileSize},
        {file("huge.gif", 10 * 1024 * 1024 + 1), {}, notification_error::AttachmentInvalidFileSize},
        {(sandbox_ / "missing.png").string(), {}, notification_error::AttachmentInvalidURL},
    };
    for (auto& r : refusals) {
        Error e;
        EXPECT_FALSE(NotificationAttachment::attachmentWithIdentifier("att", r.path, r.options, &e)) << r.path;
        EXPECT_EQ(e.code, r.code) << r.path;
    }
    auto byExtension = NotificationAttachment::attachmentWithIdentifier("att", file("clip.MP4", 10), {}, &error);
    ASSERT_TRUE(byExtension);
    EXPECT_EQ(byExtension->type, uti::kUTTypeMPEG4);
}

TEST_F(NotificationsPlatformTest, OlderLocalNotificationsLeaveTheListAtTheirFireDate) {
    auto& scheduled = ScheduledLocalNotifications::shared();
    LocalNotification n;
    n.alertBody = "Hello";
    n.fireDate = Clock::now().addingTimeInterval(30);
    n.applicationIconBadgeNumber = 4;
    long id = scheduled.schedule(n);
    LocalNotification cancelled = n;
    long other = scheduled.schedule(cancelled);
    EXPECT_TRUE(scheduled.cancel(other));
    advance(29);
    ASSERT_EQ(scheduled.all().size(), 1u);
    advance(1);
    EXPECT_TRUE(scheduled.all().empty());
    ASSERT_EQ(scheduled.delivered().size(), 1u);
    EXPECT_EQ(scheduled.delivered()[0].id, id);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 4);
}

}  // namespace

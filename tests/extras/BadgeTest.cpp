// The icon badge kept in step with a notification extension, a process of
// its own that shares the app group's user defaults with the application.
#include <gtest/gtest.h>

#include "App/OLBadge.h"
#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "Platform/UserDefaults.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Notifications.h"
#include "Platform/testing/SystemLog.h"
#include "support/Fixture.h"
#include "support/Spawn.h"

using platform::Dictionary;
using platform::Value;

namespace {

const char* const kGroup = "group.com.example.host";

class BadgeTest : public oltest::SandboxTest {
protected:
    void configure(const std::optional<std::string>& group) {
        ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", group, true, false, Value(), true));
        platform::testing::launchApplication();
        settle();
    }
    static long icon() { return platform::Application::shared().applicationIconBadgeNumber(); }
    static std::int64_t shared() {
        auto suite = platform::UserDefaults::suite(kGroup);
        suite->synchronize();
        return suite->integerForKey(OLBadgeKey);
    }
    // The extension handles one incoming notification: it moves the shared
    // number and answers the badge the notification carries.
    long extension(int increment) {
        auto out = sandbox_ / "extension.out";
        auto result = oltest::runChild({oltest::siblingProgram("ol-extension-host"), sandbox_.string(), kGroup,
                                        std::to_string(increment)},
                                       {{}, out.string()});
        EXPECT_EQ(result.exitCode(), 0) << result.description();
        return std::stol(platform::Sandbox::readFile(out).value_or("-99"));
    }
    // A library notification arrives in the foreground with `badge`.
    static void present(std::optional<long> badge) {
        platform::NotificationRequest request;
        request.identifier = "n-" + std::to_string(badge.value_or(-1));
        request.title = "Sale";
        request.userInfo = Value(Dictionary{{"OL", Value(Dictionary{{"i", "c1"}})}});
        request.badge = badge;
        platform::testing::presentNotification(request);
    }
    // Clearings (local notifications with badge -1) still scheduled, or already
    // delivered by the system.
    static std::vector<platform::LocalNotification> clearings(bool delivered = false) {
        auto& system = platform::ScheduledLocalNotifications::shared();
        std::vector<platform::LocalNotification> out;
        for (auto& n : delivered ? system.delivered() : system.all())
            if (n.applicationIconBadgeNumber == -1) out.push_back(n);
        return out;
    }
};

}  // namespace

TEST_F(BadgeTest, SharedWithAnExtensionThroughTheAppGroup) {
    platform::Application::shared().setApplicationIconBadgeNumber(3);
    configure(kGroup);
    ASSERT_TRUE(OLBadge::enable());
    // The shared number holds the icon's at once.
    EXPECT_EQ(shared(), 3);

    // The extension counts the next notification from there; presented in
    // the foreground, its badge goes on the icon and back into the group.
    long carried = extension(1);
    EXPECT_EQ(carried, 4);
    present(carried);
    settle();
    EXPECT_EQ(icon(), 4);
    EXPECT_EQ(shared(), 4);
    // A notification without a badge leaves it alone.
    present(std::nullopt);
    settle();
    EXPECT_EQ(icon(), 4);

    OLBadge::updateBadgeBy(2);
    EXPECT_EQ(icon(), 6);
    EXPECT_EQ(shared(), 6);
    // Set from outside the library, the number still reaches the group.
    platform::Application::shared().setApplicationIconBadgeNumber(5);
    EXPECT_EQ(shared(), 5);
    EXPECT_EQ(OLBadge::badge(), 5);

    // Cleared without emptying the notification centre: the icon keeps its
    // number for now, the group and the library count from nothing.
    OLBadge::doNotClearNotificationCenter(true);
    OLBadge::setBadge(0);
    EXPECT_EQ(icon(), 5);
    EXPECT_EQ(shared(), 0);
    EXPECT_EQ(OLBadge::badge(), 0);
    EXPECT_EQ(extension(1), 1);
    // A later number cancels the pending clearing.
    OLBadge::updateBadgeBy(2);
    EXPECT_EQ(icon(), 2);
    EXPECT_EQ(shared(), 2);
    platform::testing::enterBackground();
    settle();
    EXPECT_TRUE(clearings().empty());

    // Pending when the application leaves the foreground: one clearing,
    // undated, which the system delivers at once: the icon is cleared as the
    // stay begins.
    platform::testing::enterForeground();
    OLBadge::setBadge(-4);
    EXPECT_EQ(icon(), 2);
    platform::testing::enterBackground();
    settle();
    EXPECT_TRUE(clearings().empty()) << "nothing stays scheduled";
    auto delivered = clearings(true);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(delivered[0].fireDate);
    EXPECT_EQ(icon(), 0);
    EXPECT_EQ(shared(), 0);
    EXPECT_EQ(OLBadge::badge(), 0);
    platform::testing::enterForeground();
    platform::testing::enterBackground();
    settle();
    EXPECT_EQ(clearings(true).size(), 1u) << "one clearing per pending removal";

    // Pending at termination: dated 0.3 s ahead, and the icon then clears.
    platform::testing::enterForeground();
    platform::Application::shared().setApplicationIconBadgeNumber(3);
    OLBadge::setBadge(0);
    auto now = platform::Clock::now();
    platform::testing::terminateApplication();
    settle();
    auto pending = clearings();
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_TRUE(pending[0].fireDate);
    EXPECT_DOUBLE_EQ(pending[0].fireDate->secondsSince1970, now.secondsSince1970 + 0.3);
    EXPECT_EQ(icon(), 3);
    advance(0.3);
    EXPECT_EQ(icon(), 0);
    EXPECT_EQ(shared(), 0);
}

TEST_F(BadgeTest, WithoutAnAppGroupOrBeforeEnablingNothingChanges) {
    platform::Application::shared().setApplicationIconBadgeNumber(2);
    configure("");
    platform::testing::clearSystemLog();
    OLBadge::doNotClearNotificationCenter(true);
    EXPECT_EQ(oltest::logLinesContaining("You should configure badge before calling this method").size(), 1u);
    EXPECT_FALSE(OLBadge::enable());
    EXPECT_EQ(oltest::logLinesContaining("you can't enable the badge management. Specify an appGroup shared between "
                                         "the app and the extension when ostrel is configure")
                  .size(),
              1u);
    OLBadge::setBadge(7);
    OLBadge::updateBadgeBy(1);
    present(9);
    settle();
    EXPECT_EQ(icon(), 2);
    EXPECT_EQ(OLBadge::badge(), 0);
    platform::testing::enterBackground();
    settle();
    EXPECT_TRUE(clearings().empty());
}

TEST_F(BadgeTest, ByDefaultClearingIsAtOnce) {
    platform::Application::shared().setApplicationIconBadgeNumber(4);
    configure(kGroup);
    ASSERT_TRUE(OLBadge::enable());
    OLBadge::setBadge(0);
    EXPECT_EQ(icon(), 0);
    EXPECT_EQ(shared(), 0);
    platform::testing::enterBackground();
    settle();
    EXPECT_TRUE(clearings().empty());
}

// The simulated system's side of notifications: observed delegates, remote
// registration, user-notification settings and authorization, the variant of
// a callback the system picks, launch options, and the call-once checker of
// the completions it hands out.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Device.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Notifications.h"
#include "support/Fixture.h"

using namespace platform;
using Op = ApplicationDelegate::Operation;

namespace {

class NotificationsPlatformTest : public oltest::SandboxTest {};

// Records each change it sees; optionally acts from inside the callback.
class Watcher : public KeyValueObserver {
public:
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    std::function<void(KeyValueObservable&)> inside;
    void observeValueForKeyPath(const std::string& keyPath, KeyValueObservable& object, const Dictionary& change,
                                void*) override {
        seen.push_back(keyPath + ":" + std::to_string(change.at("kind").intOr(0)));
        threads.push_back(std::this_thread::get_id());
        if (inside) inside(object);
    }
};

class CenterDelegate : public UserNotificationCenterDelegate {};

TEST_F(NotificationsPlatformTest, DelegateObserversRunOnTheSettingThreadAndMayRewrapFromInside) {
    auto& center = UserNotificationCenter::current();
    auto keeper = std::make_shared<Watcher>();
    auto other = std::make_shared<Watcher>();
    auto mine = std::make_shared<CenterDelegate>();
    // The keeper puts its own delegate back, unobserved meanwhile, as a proxy does.
    keeper->inside = [&](KeyValueObservable& object) {
        auto& c = dynamic_cast<UserNotificationCenter&>(object);
        if (c.delegate() == mine) return;
        c.removeObserver(keeper.get(), "delegate");
        c.setDelegate(mine);
        c.addObserver(keeper, "delegate");
    };
    center.addObserver(keeper, "delegate");
    center.addObserver(other, "delegate");

    center.setDelegate(std::make_shared<CenterDelegate>());
    EXPECT_EQ(center.delegate(), mine);
    EXPECT_EQ(keeper->seen.size(), 1u) << "its own setting did not call it again";
    EXPECT_EQ(other->seen, (std::vector<std::string>{"delegate:1", "delegate:1"}));
    EXPECT_EQ(center.observationCount("delegate", keeper.get()), 1u);

    std::thread::id setter;
    std::thread([&] {
        setter = std::this_thread::get_id();
        center.setDelegate(nullptr);
    }).join();
    EXPECT_EQ(keeper->threads.back(), setter);
    EXPECT_EQ(center.delegate(), mine);

    // An observer removed by an earlier one in the same change is not called.
    auto remover = std::make_shared<Watcher>();
    auto removed = std::make_shared<Watcher>();
    remover->inside = [&](KeyValueObservable& o) { o.removeObserver(removed.get(), "applicationIconBadgeNumber"); };
    Application::shared().addObserver(remover, "applicationIconBadgeNumber");
    Application::shared().addObserver(removed, "applicationIconBadgeNumber");
    Application::shared().setApplicationIconBadgeNumber(3);
    EXPECT_EQ(remover->seen.size(), 1u);
    EXPECT_TRUE(removed->seen.empty());
    // Observers are held weakly: one that is gone is skipped.
    remover.reset();
    Application::shared().setApplicationIconBadgeNumber(4);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 4);
}

// An application delegate implementing what a test chooses.
class AppDelegate : public ApplicationDelegate {
public:
    std::set<Op> implements;
    std::vector<std::string> calls;
    std::vector<Data> tokens;
    std::vector<UserNotificationSettings> settings;
    bool respondsTo(Operation op) const override { return implements.count(op) > 0; }
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const Data& t) override {
        calls.push_back("token");
        tokens.push_back(t);
    }
    void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const Error& e) override {
        calls.push_back("failure " + std::to_string(e.code));
    }
    void applicationDidRegisterUserNotificationSettings(Application&, const UserNotificationSettings& s) override {
        calls.push_back("settings");
        settings.push_back(s);
    }
    void applicationDidReceiveRemoteNotification(Application&, const Value&) override { calls.push_back("plain"); }
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(Application&, const Value&,
                                                                       FetchCompletionHandler c) override {
        calls.push_back("fetch");
        c(BackgroundFetchResult::NewData);
        c(BackgroundFetchResult::NoData);  // called twice: the checker sees it
    }
    void applicationPerformFetchWithCompletionHandler(Application&, FetchCompletionHandler) override {
        calls.push_back("perform fetch");  // never completes: the checker sees it
    }
    bool applicationHandleOpenURL(Application&, const std::string&) override {
        calls.push_back("handleOpenURL");
        return true;
    }
    bool applicationOpenURLSourceApplicationAnnotation(Application&, const std::string&, const std::string& source,
                                                       const Value&) override {
        calls.push_back("sourceApplication " + source);
        return true;
    }
    bool applicationOpenURLOptions(Application&, const std::string&, const Dictionary& options) override {
        calls.push_back("options " + options.at(kApplicationOpenURLOptionsSourceApplicationKey).stringOr());
        return true;
    }
};

TEST_F(NotificationsPlatformTest, RemoteRegistrationDeliversTheChosenTokenOrFailureOnTheMainQueue) {
    auto d = std::make_shared<AppDelegate>();
    d->implements.insert(Op::DidRegisterForRemoteNotificationsWithDeviceToken);
    d->implements.insert(Op::DidFailToRegisterForRemoteNotificationsWithError);
    d->implements.insert(Op::DidRegisterUserNotificationSettings);
    Application::shared().setDelegate(d);
    auto& app = Application::shared();
    EXPECT_TRUE(app.respondsToRegisterForRemoteNotifications());
    platform::testing::setRemoteRegistrationToken({0xde, 0xad});
    app.registerForRemoteNotifications();
    EXPECT_TRUE(d->calls.empty()) << "the answer comes later, on the main queue";
    settle();
    EXPECT_EQ(d->tokens, (std::vector<Data>{Data{0xde, 0xad}}));
    EXPECT_TRUE(app.isRegisteredForRemoteNotifications());

    platform::testing::setRemoteRegistrationFailure(Error{"PushErrorDomain", 3010, "unavailable", {}});
    app.registerForRemoteNotifications();
    settle();
    EXPECT_EQ(d->calls.back(), "failure 3010");

    // The user allows only some types; the categories stay.
    platform::testing::setUserAllowedNotificationTypes(UserNotificationTypeAlert);
    NotificationCategory category{"sale", {{"buy", "Buy"}}, {}};
    EXPECT_EQ(app.currentUserNotificationSettings().types, 0);
    app.registerUserNotificationSettings(UserNotificationSettings{7, {category}});
    settle();
    EXPECT_EQ(app.currentUserNotificationSettings().types, UserNotificationTypeAlert);
    ASSERT_EQ(d->settings.size(), 1u);
    EXPECT_EQ(d->settings[0].categories.at(0).defaultActions.at(0).title, std::optional<std::string>("Buy"));
}

TEST_F(NotificationsPlatformTest, AuthorizationIsAskedOnceAndAnsweredOffTheCallersThread) {
    auto& center = UserNotificationCenter::current();
    platform::testing::setUserGrantsNotificationAuthorization(false);
    std::vector<bool> answers;
    bool onCaller = true;
    auto caller = std::this_thread::get_id();
    center.requestAuthorizationWithOptions(7, [&](bool granted, std::optional<Error>) {
        answers.push_back(granted);
        onCaller = std::this_thread::get_id() == caller;
    });
    settle();
    platform::testing::setUserGrantsNotificationAuthorization(true);
    center.requestAuthorizationWithOptions(7, [&](bool granted, std::optional<Error>) { answers.push_back(granted); });
    settle();
    EXPECT_EQ(answers, (std::vector<bool>{false, false})) << "the user answered once";
    EXPECT_FALSE(onCaller);
    EXPECT_EQ(center.authorizedOptions(), 0);

    center.setNotificationCategories({NotificationCategory{"sale", {{"buy", "Buy"}}, {{"later", "Later"}}}});
    EXPECT_EQ(center.notificationCategories().at(0).minimalActions.at(0).identifier, "later");
    EXPECT_TRUE(UserNotificationCenter::isSupported());
    platform::testing::setSystemVersion("9.3");
    EXPECT_FALSE(UserNotificationCenter::isSupported());
}

TEST_F(NotificationsPlatformTest, SystemPicksTheVariantTheDelegateImplementsAndChecksEachCompletionOnce) {
    auto d = std::make_shared<AppDelegate>();
    Application::shared().setDelegate(d);
    const Value payload(Dictionary{{"aps", Value(Dictionary{{"alert", "Hi"}})}});

    d->implements = {Op::DidReceiveRemoteNotification};
    EXPECT_FALSE(platform::testing::deliverRemoteNotification(payload)) << "the plain form hands out no completion";
    d->implements.insert(Op::DidReceiveRemoteNotificationFetchCompletionHandler);
    auto twice = platform::testing::deliverRemoteNotification(payload);
    d->implements.insert(Op::PerformFetchWithCompletionHandler);
    auto never = platform::testing::performBackgroundFetch();
    EXPECT_EQ(d->calls, (std::vector<std::string>{"plain", "fetch", "perform fetch"}));
    ASSERT_TRUE(twice && never);
    EXPECT_EQ(twice->results(), (std::vector<long>{0, 1}));
    auto faulty = platform::testing::completionsNotCalledExactlyOnce();
    EXPECT_EQ(faulty, (std::vector<platform::testing::CompletionRecordPtr>{twice, never}));
    EXPECT_FALSE(oltest::logLinesContaining("completion called more than once").empty());

    // URL forms: options (from 9.0), then source application, then the plain one.
    d->calls.clear();
    d->implements = {Op::OpenURLOptions, Op::OpenURLSourceApplicationAnnotation, Op::HandleOpenURL};
    EXPECT_TRUE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    platform::testing::setSystemVersion("8.4");
    EXPECT_TRUE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    d->implements = {Op::HandleOpenURL};
    EXPECT_TRUE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    d->implements.clear();
    EXPECT_FALSE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    EXPECT_EQ(d->calls, (std::vector<std::string>{"options com.example.mail", "sourceApplication com.example.mail",
                                                  "handleOpenURL"}));
}

TEST_F(NotificationsPlatformTest, LaunchOptionsCarryALocalOrARemoteNotification) {
    const Value info(Dictionary{{"OL", Value(Dictionary{{"i", "n1"}})}});
    platform::testing::setLaunchOptions(platform::testing::launchOptionsWithLocalNotification({0, "Hello", info, 0}));
    auto local = localNotificationFromValue(Application::shared().launchOptions()[kApplicationLaunchOptionsLocalNotificationKey]);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->alertBody, "Hello");
    EXPECT_EQ(local->userInfo, info);
    platform::testing::setLaunchOptions(platform::testing::launchOptionsWithRemoteNotification(info));
    EXPECT_EQ(Application::shared().launchOptions()[kApplicationLaunchOptionsRemoteNotificationKey], info);
    EXPECT_FALSE(localNotificationFromValue(info));
}

}  // namespace

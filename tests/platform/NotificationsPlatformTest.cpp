// The simulated system's side of notifications: observed delegates, remote
// registration, user-notification settings and authorization, the variant of
// a callback the system picks, launch options, and the call-once checker of
// the completions it hands out; the notification center's local
// notifications: time triggers on the clock, the pending and delivered lists,
// the badge, attachments moved into the center's store, and the older local
// notifications; and the one way every notification arrives, is presented
// through the center's delegate and is tapped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Device.h"
#include "Platform/Sandbox.h"
#include "Platform/UniformTypeIdentifiers.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Notifications.h"
#include "support/Fixture.h"

using namespace platform;
using Op = ApplicationDelegate::Operation;
namespace fs = std::filesystem;

namespace {

class NotificationsPlatformTest : public oltest::SandboxTest {
protected:
    // Writes a file of exactly `bytes` characters, 0 giving an empty one. The stream is a
    // temporary that closes at the end of its statement, so the file is complete before its path
    // is returned. The content is all 'x', so an attachment's type can come from its hint or its
    // extension but not from the bytes.
    std::string file(const std::string& name, std::size_t bytes) {
        auto path = sandbox_ / name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        return path.string();
    }
    // Keeps the order of the center's delivered list, so a comparison with this result checks the
    // order of arrival as well as which notifications are there.
    static std::vector<std::string> deliveredIds() {
        std::vector<std::string> out;
        for (auto& d : UserNotificationCenter::current().deliveredNotifications()) out.push_back(d.request.identifier);
        return out;
    }
};

// Records each change it sees; optionally acts from inside the callback.
class Watcher : public KeyValueObserver {
public:
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    // Runs after the change is recorded, so a call is counted even when this hook removes the
    // observer or sets the value again.
    std::function<void(KeyValueObservable&)> inside;
    void observeValueForKeyPath(const std::string& keyPath, KeyValueObservable& object, const Dictionary& change,
                                void*) override {
        // An entry joins the key path and the kind of change, as in "delegate:1"; a kind that
        // holds no number is written as 0.
        seen.push_back(keyPath + ":" + std::to_string(change.at("kind").intOr(0)));
        threads.push_back(std::this_thread::get_id());
        if (inside) inside(object);
    }
};

// Adds nothing to the base: the test compares only which object is the center's delegate, so it
// needs instances it can tell apart.
class CenterDelegate : public UserNotificationCenterDelegate {};

// Three things are checked: an observer may change the observed value from inside its callback,
// callbacks run on the thread that sets the value, and removing or losing observers during or
// between changes does no harm.
TEST_F(NotificationsPlatformTest, DelegateObserversRunOnTheSettingThreadAndMayRewrapFromInside) {
    auto& center = UserNotificationCenter::current();
    auto keeper = std::make_shared<Watcher>();
    auto other = std::make_shared<Watcher>();
    auto mine = std::make_shared<CenterDelegate>();
    // The keeper puts its own delegate back, unobserved meanwhile, as a proxy does.
    keeper->inside = [&](KeyValueObservable& object) {
        auto& c = dynamic_cast<UserNotificationCenter&>(object);
        if (c.delegate() == mine) return;
        // The keeper leaves the list before it sets `mine`, or that nested change would call it
        // again. It must be added back afterwards, or the later change from the other thread would
        // go unseen and `mine` would not be restored.
        c.removeObserver(keeper.get(), "delegate");
        c.setDelegate(mine);
        c.addObserver(keeper, "delegate");
    };
    center.addObserver(keeper, "delegate");
    center.addObserver(other, "delegate");

    center.setDelegate(std::make_shared<CenterDelegate>());
    EXPECT_EQ(center.delegate(), mine);
    EXPECT_EQ(keeper->seen.size(), 1u) << "its own setting did not call it again";
    // One setDelegate by the test gives two changes here: the stranger's delegate that the test
    // sets, and `mine`, which the keeper sets from inside the first change. `other` stays
    // registered throughout, so it sees both.
    EXPECT_EQ(other->seen, (std::vector<std::string>{"delegate:1", "delegate:1"}));
    // The remove and add inside the callback must balance: a count of 2 would mean a registration
    // left over, and 0 a keeper that no longer watches.
    EXPECT_EQ(center.observationCount("delegate", keeper.get()), 1u);

    std::thread::id setter;
    // The thread is joined before `setter` and the keeper's records are read, so these reads need
    // no lock. The keeper has also put `mine` back by then, since it acts within the setDelegate
    // call itself.
    std::thread([&] {
        setter = std::this_thread::get_id();
        center.setDelegate(nullptr);
    }).join();
    EXPECT_EQ(keeper->threads.back(), setter);
    EXPECT_EQ(center.delegate(), mine);

    // An observer removed by an earlier one in the same change is not called.
    auto remover = std::make_shared<Watcher>();
    auto removed = std::make_shared<Watcher>();
    // The remover is registered first and so is called first. It takes the second observer out
    // while the change is still being announced, which is why `removed` must end up with nothing
    // recorded.
    remover->inside = [&](KeyValueObservable& o) { o.removeObserver(removed.get(), "applicationIconBadgeNumber"); };
    Application::shared().addObserver(remover, "applicationIconBadgeNumber");
    Application::shared().addObserver(removed, "applicationIconBadgeNumber");
    Application::shared().setApplicationIconBadgeNumber(3);
    EXPECT_EQ(remover->seen.size(), 1u);
    EXPECT_TRUE(removed->seen.empty());
    // Observers are held weakly: one that is gone is skipped.
    remover.reset();
    // No live observer of the badge is left: one was removed in the change before, the other has
    // been destroyed. The value must still be stored.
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
    // The overrides below exist for the compiler whatever a test wants, so this set alone decides
    // which of them the simulated system treats as implemented. A test may change it between two
    // deliveries.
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
        // Reads the source application through at(), so the options handed to this form must carry
        // that key.
        calls.push_back("options " + options.at(kApplicationOpenURLOptionsSourceApplicationKey).stringOr());
        return true;
    }
    void applicationDidReceiveLocalNotification(Application&, const LocalNotification& n) override {
        calls.push_back("local " + n.alertBody);
    }
    void applicationHandleActionWithIdentifierForLocalNotificationCompletionHandler(Application&,
                                                                                   const std::string& identifier,
                                                                                   const LocalNotification& n,
                                                                                   std::function<void()> c) override {
        calls.push_back("action " + identifier + " " + n.alertBody);
        // Completes once and before returning, which is what the calledExactlyOnce check on the
        // tap's record relies on.
        c();
    }
};

// Covers both outcomes of remote registration and then the older user-notification settings. Each
// request is followed by settle(), because its answer is queued on the main queue and is not there
// when the call returns.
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

    // Replaces the token chosen above as the outcome of the next registration, so the same call
    // now ends in the failure callback with code 3010.
    platform::testing::setRemoteRegistrationFailure(Error{"PushErrorDomain", 3010, "unavailable", {}});
    app.registerForRemoteNotifications();
    settle();
    EXPECT_EQ(d->calls.back(), "failure 3010");

    // The user allows only some types; the categories stay.
    platform::testing::setUserAllowedNotificationTypes(UserNotificationTypeAlert);
    // The braces give the identifier, the default actions and the minimal actions: "sale" has one
    // default action, "buy" with the title "Buy", and no minimal ones.
    NotificationCategory category{"sale", {{"buy", "Buy"}}, {}};
    EXPECT_EQ(app.currentUserNotificationSettings().types, 0);
    // The application asks for 7 while the user allows alerts only, so the granted types come out
    // as the alert type alone. The category is not subject to the user's choice and reaches the
    // delegate whole.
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
    // The answer is written from another thread into locals of the test. settle() has to come
    // before those locals are read and before the second request, which appends to the same
    // vector.
    center.requestAuthorizationWithOptions(7, [&](bool granted, std::optional<Error>) {
        answers.push_back(granted);
        onCaller = std::this_thread::get_id() == caller;
    });
    settle();
    // The simulated user would now say yes, but the first answer stands: the second request gets
    // the stored refusal, so `answers` holds false twice and no options are authorized.
    platform::testing::setUserGrantsNotificationAuthorization(true);
    center.requestAuthorizationWithOptions(7, [&](bool granted, std::optional<Error>) { answers.push_back(granted); });
    settle();
    EXPECT_EQ(answers, (std::vector<bool>{false, false})) << "the user answered once";
    EXPECT_FALSE(onCaller);
    EXPECT_EQ(center.authorizedOptions(), 0);

    center.setNotificationCategories({NotificationCategory{"sale", {{"buy", "Buy"}}, {{"later", "Later"}}}});
    EXPECT_EQ(center.notificationCategories().at(0).minimalActions.at(0).identifier, "later");
    EXPECT_TRUE(UserNotificationCenter::isSupported());
    // The user notification center came with system version 10, so on 9.3 it must report itself as
    // unsupported.
    platform::testing::setSystemVersion("9.3");
    EXPECT_FALSE(UserNotificationCenter::isSupported());
}

// Walks the choice of callback by narrowing or widening `implements` between deliveries, then
// reads the completion records. The plain form yields no record, while the forms that hand out a
// completion yield one that the checker follows.
TEST_F(NotificationsPlatformTest, SystemPicksTheVariantTheDelegateImplementsAndChecksEachCompletionOnce) {
    auto d = std::make_shared<AppDelegate>();
    Application::shared().setDelegate(d);
    const Value payload(Dictionary{{"aps", Value(Dictionary{{"alert", "Hi"}})}});

    d->implements = {Op::DidReceiveRemoteNotification};
    EXPECT_FALSE(platform::testing::deliverRemoteNotification(payload)) << "the plain form hands out no completion";
    d->implements.insert(Op::DidReceiveRemoteNotificationFetchCompletionHandler);
    // Both the plain and the fetch form are implemented now, and the fetch form wins: `calls`
    // gains "fetch" and no second "plain".
    auto twice = platform::testing::deliverRemoteNotification(payload);
    d->implements.insert(Op::PerformFetchWithCompletionHandler);
    auto never = platform::testing::performBackgroundFetch();
    EXPECT_EQ(d->calls, (std::vector<std::string>{"plain", "fetch", "perform fetch"}));
    ASSERT_TRUE(twice && never);
    // The record keeps each result in the order given: NewData is 0 and NoData is 1. Both calls
    // are kept, so the fault shows in the record itself and not only in the log.
    EXPECT_EQ(twice->results(), (std::vector<long>{0, 1}));
    auto faulty = platform::testing::completionsNotCalledExactlyOnce();
    // Being called twice and never being called are both faults, and they are listed in the order
    // the completions were handed out.
    EXPECT_EQ(faulty, (std::vector<platform::testing::CompletionRecordPtr>{twice, never}));
    EXPECT_FALSE(oltest::logLinesContaining("completion called more than once").empty());

    // URL forms: options (from 9.0), then source application, then the plain one.
    d->calls.clear();
    // All three URL forms are implemented at first, so the system version decides: the options
    // form on the version set at the start, the source application form on 8.4. With only
    // HandleOpenURL left, still on 8.4, the plain form is used.
    d->implements = {Op::OpenURLOptions, Op::OpenURLSourceApplicationAnnotation, Op::HandleOpenURL};
    EXPECT_TRUE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    platform::testing::setSystemVersion("8.4");
    EXPECT_TRUE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    d->implements = {Op::HandleOpenURL};
    EXPECT_TRUE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    d->implements.clear();
    // With no form implemented the URL is not opened: the result is false and `calls` stays at
    // three entries.
    EXPECT_FALSE(platform::testing::openURLFromApplication("demo://a", "com.example.mail", Value()));
    EXPECT_EQ(d->calls, (std::vector<std::string>{"options com.example.mail", "sourceApplication com.example.mail",
                                                  "handleOpenURL"}));
}

TEST_F(NotificationsPlatformTest, LaunchOptionsCarryALocalOrARemoteNotification) {
    const Value info(Dictionary{{"OL", Value(Dictionary{{"i", "n1"}})}});
    platform::testing::setLaunchOptions(platform::testing::launchOptionsWithLocalNotification({0, "Hello", info, 0}));
    // Launch options carry the notification as a plain Value, so this turns it back into a
    // LocalNotification; the body and the user info must survive the round trip.
    auto local = localNotificationFromValue(Application::shared().launchOptions()[kApplicationLaunchOptionsLocalNotificationKey]);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->alertBody, "Hello");
    EXPECT_EQ(local->userInfo, info);
    platform::testing::setLaunchOptions(platform::testing::launchOptionsWithRemoteNotification(info));
    EXPECT_EQ(Application::shared().launchOptions()[kApplicationLaunchOptionsRemoteNotificationKey], info);
    // A dictionary that does not describe a local notification gives an empty result, so a remote
    // payload is not mistaken for a local one.
    EXPECT_FALSE(localNotificationFromValue(info));
}

// --- Local notifications of the center and of earlier systems ------------------------------------

TEST_F(NotificationsPlatformTest, TimeTriggersDeliverOnTheClockAndSetTheBadge) {
    auto& center = UserNotificationCenter::current();
    NotificationRequest a;
    a.identifier = "a";
    a.title = "A";
    a.triggerSeconds = 10;
    a.badge = 3;
    // Copies `a`, title included, so the two differ only in identifier, delay and badge. They fall
    // due 10 and 20 seconds after being added.
    NotificationRequest b = a;
    b.identifier = "b";
    b.triggerSeconds = 20;
    b.badge = -1;
    center.addNotificationRequest(a);
    center.addNotificationRequest(b);
    // Stops just short of the first trigger, then steps onto it: at 9.9 both requests are pending,
    // at 10 only `b` is.
    advance(9.9);
    EXPECT_EQ(center.pendingRequests().size(), 2u);
    advance(0.1);
    ASSERT_EQ(deliveredIds(), std::vector<std::string>{"a"});
    // The manual clock still stands at the moment of delivery, so the record's date can be
    // compared with now exactly.
    EXPECT_EQ(center.deliveredNotifications()[0].date.timeIntervalSince(Clock::now()), 0);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 3);
    ASSERT_EQ(center.pendingRequests().size(), 1u);

    // Replacing a pending request restarts its trigger; a removed one never arrives.
    b.triggerSeconds = 30;
    // At second 10, `b` is added again under its identifier with a delay of 30, which makes it due
    // at 40 instead of 20. At 25 nothing new has come; at 40 it arrives.
    center.addNotificationRequest(b);
    advance(15);
    EXPECT_EQ(deliveredIds(), std::vector<std::string>{"a"});
    advance(15);
    EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 0) << "a negative badge clears it";
    NotificationRequest c = a;
    // `c` inherits the 10-second trigger and is removed while pending. The 60 seconds that follow
    // go well past its time, so a trigger left behind would show.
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
    // The refusal comes through the callback and not from the call, so `answered` tells a refusal
    // from a callback that never ran.
    center.addNotificationRequest(r, [&](std::optional<Error> e) {
        refused = e;
        answered = true;
    });
    settle();
    ASSERT_TRUE(answered);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, kUserNotificationsErrorDomain);
    EXPECT_TRUE(center.pendingRequests().empty());

    // 60 is the limit itself and must be accepted. `refused` still holds the error of the first
    // attempt, so finding it empty also proves that this callback ran.
    r.triggerSeconds = 60;
    center.addNotificationRequest(r, [&](std::optional<Error> e) { refused = e; });
    settle();
    EXPECT_FALSE(refused);
    // The trigger falls due at 60 and at 120. Both arrivals carry the identifier "r", so the later
    // one takes the place of the earlier in the delivered list, while the request stays pending
    // for the next round.
    advance(120);
    EXPECT_EQ(center.pendingRequests().size(), 1u);
    EXPECT_EQ(center.deliveredNotifications().size(), 1u) << "one delivered entry per identifier";
}

TEST_F(NotificationsPlatformTest, AttachmentsMoveTheirFileIntoTheStoreOrAreRefused) {
    // The extension .tmp names no attachment type, so the PNG type must come from the hint passed
    // below.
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

    // One attachment that must be refused, with the error code expected for it. The cases cover a
    // hint of a type not accepted, no usable hint or extension, an empty file, one of 10485761
    // bytes, a single byte over 10 MiB, and a path where no file exists.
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
        // A fresh error for each case, so a code left by the case before cannot make this one
        // pass.
        Error e;
        EXPECT_FALSE(NotificationAttachment::attachmentWithIdentifier("att", r.path, r.options, &e)) << r.path;
        EXPECT_EQ(e.code, r.code) << r.path;
    }
    // No hint is given, so the type comes from the extension, which is matched without regard to
    // case: "MP4" counts as "mp4".
    auto byExtension = NotificationAttachment::attachmentWithIdentifier("att", file("clip.MP4", 10), {}, &error);
    ASSERT_TRUE(byExtension);
    EXPECT_EQ(byExtension->type, uti::kUTTypeMPEG4);
}

TEST_F(NotificationsPlatformTest, OlderLocalNotificationsLeaveTheListAtTheirFireDateAndUndatedOnesAtOnce) {
    auto& scheduled = ScheduledLocalNotifications::shared();
    LocalNotification n;
    n.alertBody = "Hello";
    n.fireDate = Clock::now().addingTimeInterval(30);
    n.applicationIconBadgeNumber = 4;
    // The id, not the content, identifies a scheduled notification: the copy scheduled next is
    // identical yet gets an id of its own, and cancelling that one leaves this one in the list.
    long id = scheduled.schedule(n);
    LocalNotification cancelled = n;
    long other = scheduled.schedule(cancelled);
    EXPECT_TRUE(scheduled.cancel(other));
    // Steps to one second before the fire date and then onto it: the notification is still listed
    // at 29 and has moved from the list to the delivered ones at 30.
    advance(29);
    ASSERT_EQ(scheduled.all().size(), 1u);
    advance(1);
    EXPECT_TRUE(scheduled.all().empty());
    ASSERT_EQ(scheduled.delivered().size(), 1u);
    EXPECT_EQ(scheduled.delivered()[0].id, id);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 4);

    // Without a fire date it is delivered at once; a badge of -1 clears the icon.
    LocalNotification undated;
    undated.alertBody = "Now";
    undated.applicationIconBadgeNumber = -1;
    long undatedId = scheduled.schedule(undated);
    // The clock does not move here: an undated notification needs only the queues to run. It is
    // appended after the first, so its id is found at index 1.
    settle();
    EXPECT_TRUE(scheduled.all().empty());
    ASSERT_EQ(scheduled.delivered().size(), 2u);
    EXPECT_EQ(scheduled.delivered()[1].id, undatedId);
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 0);
}

// --- One way in: arrivals, presentation and taps ----------------------------------------------------

// A center delegate that answers each notification with the options chosen for
// its identifier (none by default) and records what it was handed.
class AnsweringCenterDelegate : public UserNotificationCenterDelegate {
public:
    std::map<std::string, int> answers;
    std::vector<UserNotification> presented;
    std::vector<UserNotificationResponse> responses;
    bool respondsTo(Operation) const override { return true; }
    void userNotificationCenterWillPresentNotificationWithCompletionHandler(UserNotificationCenter&,
                                                                           const UserNotification& n,
                                                                           std::function<void(int)> c) override {
        presented.push_back(n);
        auto it = answers.find(n.request.identifier);
        // Answers within the callback and exactly once, so the completion checker has nothing to
        // report for this delegate.
        c(it == answers.end() ? 0 : it->second);
    }
    void userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(UserNotificationCenter&,
                                                                                  const UserNotificationResponse& r,
                                                                                  std::function<void()> c) override {
        responses.push_back(r);
        c();
    }
};

// Follows one center through every state that matters to an arrival: foreground with a delegate,
// foreground without one, background, a tap, and foreground again. Later steps count on what
// earlier ones left, such as "shown" staying delivered until it is tapped.
TEST_F(NotificationsPlatformTest, ArrivalsOfTheForegroundAskTheDelegateAndATapAnswersWithTheDeliveredRecord) {
    auto& center = UserNotificationCenter::current();
    auto d = std::make_shared<AnsweringCenterDelegate>();
    d->answers = {{"shown", UserNotificationTypeAlert | UserNotificationTypeBadge},
                  {"silent", UserNotificationTypeSound}};
    center.setDelegate(d);
    platform::testing::launchApplication();

    NotificationRequest shown;
    shown.identifier = "shown";
    shown.triggerSeconds = 5;
    shown.badge = 2;
    // `silent` falls due at the same moment as `shown` and differs in identifier and badge. Its
    // answer allows sound only, so it is neither kept in the list nor allowed to set the badge,
    // which ends at 2 and not 9.
    NotificationRequest silent = shown;
    silent.identifier = "silent";
    silent.badge = 9;
    center.addNotificationRequest(shown);
    center.addNotificationRequest(silent);
    advance(5);
    ASSERT_EQ(d->presented.size(), 2u);
    EXPECT_EQ(d->presented[0].date, Clock::now());
    EXPECT_EQ(deliveredIds(), std::vector<std::string>{"shown"}) << "only the alerted one is kept";
    EXPECT_EQ(center.deliveredNotifications()[0].date, d->presented[0].date) << "the record the delegate saw";
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 2) << "badged only when asked";
    EXPECT_TRUE(center.pendingRequests().empty());

    // Without a delegate to ask, a notification of the foreground is not shown.
    center.setDelegate(nullptr);
    NotificationRequest unseen = shown;
    unseen.identifier = "unseen";
    // A badge of its own makes a wrong result visible: had this notification been shown unasked,
    // the icon would read 4 and not stay at 2.
    unseen.badge = 4;
    center.addNotificationRequest(unseen);
    advance(5);
    EXPECT_EQ(deliveredIds(), std::vector<std::string>{"shown"});
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 2);
    center.setDelegate(d);

    // Out of the foreground a remote notification is shown, badge and all, without asking.
    platform::testing::enterBackground();
    auto remote = platform::testing::receiveRemoteNotification(Value(Dictionary{
        {"aps", Value(Dictionary{{"alert", Value(Dictionary{{"title", "Sale"}, {"body", "Half price"}})}, {"badge", 7}})}}));
    settle();
    // No delegate was asked, so there is no completion to follow, and the count of presented
    // notifications stays at 2. The request's identifier is not in the payload, so the test takes
    // it from the arrival.
    EXPECT_FALSE(remote.completion);
    EXPECT_EQ(d->presented.size(), 2u);
    EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"shown", remote.request.identifier}));
    EXPECT_EQ(center.deliveredNotifications()[1].request.title, "Sale");
    EXPECT_EQ(center.deliveredNotifications()[1].request.body, "Half price");
    EXPECT_EQ(Application::shared().applicationIconBadgeNumber(), 7);

    // A tap brings the application forward and answers with the delivered record itself.
    const Date shownAt = center.deliveredNotifications()[0].date;
    // Moves the clock away from the time of delivery, so a response built with the time of the tap
    // would carry a date 30 seconds off and fail the comparison with `shownAt`.
    advance(30);
    auto tapped = platform::testing::tapDeliveredNotification("shown", "buy");
    ASSERT_TRUE(tapped);
    EXPECT_TRUE(tapped->calledExactlyOnce());
    ASSERT_EQ(d->responses.size(), 1u);
    EXPECT_EQ(d->responses[0].actionIdentifier, "buy");
    EXPECT_EQ(d->responses[0].notification.request.identifier, "shown");
    EXPECT_EQ(d->responses[0].notification.date, shownAt);
    EXPECT_EQ(Application::shared().state(), ApplicationState::Active);
    EXPECT_EQ(deliveredIds(), std::vector<std::string>{remote.request.identifier});
    EXPECT_FALSE(platform::testing::tapDeliveredNotification("shown")) << "gone once tapped";

    // The same remote notification in the foreground is the delegate's to present.
    auto again = platform::testing::receiveRemoteNotification(Value(Dictionary{{"aps", Value(Dictionary{{"alert", "Hi"}})}}));
    ASSERT_TRUE(again.completion);
    // The new arrival's identifier has no entry in `answers`, so the delegate replies 0, meaning
    // no presentation, and the record holds that one result.
    EXPECT_EQ(again.completion->results(), std::vector<long>{0});
    EXPECT_EQ(d->presented.back().request.identifier, again.request.identifier);
    // Looks back over the whole test: each completion handed out for a presentation or a tap was
    // called once.
    EXPECT_TRUE(platform::testing::completionsNotCalledExactlyOnce().empty());
}

TEST_F(NotificationsPlatformTest, OlderLocalNotificationsGoToTheActiveApplicationOrWaitForATap) {
    // Chooses a system older than the notification center, where local notifications reach the
    // application delegate.
    platform::testing::setSystemVersion("9.3");
    auto d = std::make_shared<AppDelegate>();
    d->implements = {Op::DidReceiveLocalNotification, Op::HandleActionWithIdentifierForLocalNotification};
    Application::shared().setDelegate(d);
    platform::testing::launchApplication();
    auto& scheduled = ScheduledLocalNotifications::shared();
    LocalNotification n;
    n.alertBody = "Now";
    n.fireDate = Clock::now().addingTimeInterval(10);
    scheduled.schedule(n);
    advance(10);
    EXPECT_EQ(d->calls, std::vector<std::string>{"local Now"});
    EXPECT_TRUE(scheduled.delivered().empty()) << "an active application is told, nothing is shown";

    platform::testing::enterBackground();
    n.alertBody = "Later";
    n.fireDate = Clock::now().addingTimeInterval(10);
    // `n` is reused: its body changes to "Action" after this call, yet tapping `later` still
    // reports "Later", so scheduling keeps the content as it was at the time.
    long later = scheduled.schedule(n);
    n.alertBody = "Action";
    long action = scheduled.schedule(n);
    advance(10);
    EXPECT_EQ(d->calls.size(), 1u);
    ASSERT_EQ(scheduled.delivered().size(), 2u);
    // A tap without an action uses the same callback as an arrival in the active application,
    // recorded as "local Later". It also brings the application out of the background.
    EXPECT_FALSE(platform::testing::tapDeliveredLocalNotification(later)) << "this form hands out no completion";
    EXPECT_EQ(Application::shared().state(), ApplicationState::Active);
    // Naming an action selects the callback that takes an identifier and a completion, hence the
    // record. The application is already active by now, and the notification can still be tapped
    // because it was delivered while in the background.
    auto record = platform::testing::tapDeliveredLocalNotification(action, "snooze");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->calledExactlyOnce());
    EXPECT_EQ(d->calls, (std::vector<std::string>{"local Now", "local Later", "action snooze Action"}));
    EXPECT_TRUE(scheduled.delivered().empty());
    // A tap takes the notification off the delivered list, so a second tap on the same id finds
    // nothing.
    EXPECT_FALSE(platform::testing::tapDeliveredLocalNotification(action));
}

}  // namespace

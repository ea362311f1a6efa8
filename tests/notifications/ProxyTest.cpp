// The proxy in front of the host's delegates: the library's work before the
// host's call, what it claims and who answers host operations, the
// notification center's delegate kept behind it, background work with its
// completions, the end of a session after background work, the URL forms.
#include <thread>

#include "NotificationsSupport.h"
#include "App/OLBadge.h"
#include "support/CaseName.h"

using namespace notiftest;

namespace {

// --- Order: the library first, the host once --------------------------------------------------

struct OrderCase {
    const char* what;
    // False empties the host's whole set of operations. The library's log is expected to be the
    // same in both cases; only the calls the host receives differ.
    bool hostImplements;
};

class LifeCycleOrderTest : public ProxyTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(LifeCycleOrderTest, LibraryWorkComesBeforeTheHostsOneCall) {
    // This has to come before startWithHost, so that the launch already meets a host without
    // callbacks.
    if (!GetParam().hostImplements) host_->implements.clear();
    // Only a filter: logNames gives back the logged names that are in this set, in the order of
    // the log and with repeats, so the foreground name can come twice.
    const std::set<std::string> library{OLLogNameEnterForeground, OLLogNameEnterBackground, OLLogNameMemoryWarning,
                                        OLLogNameApplicationTerminated};
    // What the library had done when the host got each call.
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    // Starts as true, so a willEnterForeground that never arrives fails the last check just as an
    // unsettled stay does.
    bool stayPendingAtReturn = true;
    // Installed before startWithHost because didFinishLaunching arrives during the start. Each
    // entry pairs the host's call with the library's log at that very moment, so comparing the
    // entries compares the order of the two.
    host_->onCall = [&](const std::string& name) {
        seen.emplace_back(name, logNames(library));
        if (name == "willEnterForeground")
            stayPendingAtReturn = OLGeneralManager::sharedGeneralManager()->backgroundStayIsUnsettled();
    };
    startWithHost();
    platform::testing::enterBackground();
    settle();
    advance(30);
    platform::testing::enterForeground();
    settle();
    platform::testing::sendMemoryWarning();
    platform::testing::terminateApplication();
    settle();

    // The first foreground entry belongs to the launch and the second to the return after the 30
    // seconds away.
    const std::vector<std::string> all{OLLogNameEnterForeground, OLLogNameEnterBackground, OLLogNameEnterForeground,
                                       OLLogNameMemoryWarning, OLLogNameApplicationTerminated};
    EXPECT_EQ(logNames(library), all) << "the library's work runs whatever the host implements";
    // The background stay and the termination together give one end of session, not one each.
    EXPECT_EQ(backendLogNames({OLLogNameEndSession}), std::vector<std::string>{OLLogNameEndSession});
    if (!GetParam().hostImplements) {
        EXPECT_TRUE(host_->calls.empty());
        return;
    }
    using Seen = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The first n names of the full log. For example, upTo(2) is the foreground entry of the
    // launch followed by the background entry.
    auto upTo = [&](std::size_t n) { return std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(n)); };
    // A prefix one name longer than in the row before means the library logged between the two
    // host calls. didEnterBackground already sees two names, so the library went first.
    // willResignActive adds none, and neither does willEnterForeground: the second foreground
    // entry is logged after it and before didBecomeActive, which sees three.
    EXPECT_EQ(seen, (Seen{{"didFinishLaunching", {}},
                          {"didBecomeActive", upTo(1)},
                          {"willResignActive", upTo(1)},
                          {"didEnterBackground", upTo(2)},
                          {"willEnterForeground", upTo(2)},
                          {"didBecomeActive", upTo(3)},
                          {"didReceiveMemoryWarning", upTo(4)},
                          {"willTerminate", upTo(5)}}));
    EXPECT_FALSE(stayPendingAtReturn) << "the stay was settled before the host heard of the return";
}

INSTANTIATE_TEST_SUITE_P(Hosts, LifeCycleOrderTest,
                         ::testing::Values(OrderCase{"HostImplementsTheCallbacks", true},
                                           OrderCase{"HostImplementsNothing", false}),
                         oltest::CaseName());

// --- Identity and host operations -----------------------------------------------------------------

TEST_F(ProxyTest, ProxyClaimsItsListAndWhatTheHostImplementsAndPassesForTheHost) {
    // Neither operation is on the proxy's own list, so a yes for them further down can only come
    // from the host. The assignment replaces the whole set, which leaves DidFinishLaunching out as
    // well.
    host_->implements = {AppOp::WillResignActive, AppOp::DidFailToRegisterForRemoteNotificationsWithError};
    EXPECT_FALSE(proxy()->delegateClass()) << "no host delegate before configuration";
    EXPECT_FALSE(proxy()->respondsTo(AppOp::WillResignActive));
    startWithHost();

    // The host implements none of these, so each yes is the proxy's own claim. If one were
    // missing, the system would not offer that call and the library would not hear of it.
    for (auto op : {AppOp::DidEnterBackground, AppOp::WillEnterForeground, AppOp::DidBecomeActive, AppOp::WillTerminate,
                    AppOp::DidReceiveMemoryWarning, AppOp::HandleActionWithIdentifierForRemoteNotification,
                    AppOp::HandleActionWithIdentifierForLocalNotification, AppOp::PerformFetchWithCompletionHandler,
                    AppOp::DidReceiveRemoteNotificationFetchCompletionHandler, AppOp::HandleEventsForBackgroundURLSession,
                    AppOp::DidRegisterForRemoteNotificationsWithDeviceToken, AppOp::DidReceiveRemoteNotification,
                    AppOp::OpenURLSourceApplicationAnnotation, AppOp::OpenURLOptions, AppOp::HandleOpenURL,
                    AppOp::DidReceiveLocalNotification})
        EXPECT_TRUE(proxy()->respondsTo(op)) << static_cast<int>(op);
    EXPECT_TRUE(proxy()->respondsTo(CenterOp::WillPresentNotification));
    EXPECT_TRUE(proxy()->respondsTo(CenterOp::DidReceiveNotificationResponse));
    // Claimed only because the host implements them.
    EXPECT_TRUE(proxy()->respondsTo(AppOp::WillResignActive));
    EXPECT_TRUE(proxy()->respondsTo(AppOp::DidFailToRegisterForRemoteNotificationsWithError));
    // These two are neither on the proxy's list nor in the host's set, so the proxy must not claim
    // them.
    EXPECT_FALSE(proxy()->respondsTo(AppOp::DidFinishLaunching));
    EXPECT_FALSE(proxy()->respondsTo(AppOp::DidRegisterUserNotificationSettings));

    // typeid evaluates an operand of polymorphic type. Binding the object to a reference first
    // keeps the call to proxy() out of it, and the result is still the dynamic type.
    auto& proxyObject = *proxy();
    // The proxy reports the host's class as its delegate class, while its real C++ type, checked
    // on the next line, stays a different one.
    EXPECT_EQ(proxy()->delegateClass(), std::type_index(typeid(HostAppDelegate)));
    EXPECT_NE(std::type_index(typeid(proxyObject)), std::type_index(typeid(HostAppDelegate)));
    // Kind checks say yes for the host's class and for the library's own, and no for a class that
    // belongs to neither.
    EXPECT_TRUE(proxy()->isKindOfClass<HostAppDelegate>());
    EXPECT_TRUE(proxy()->isKindOfClass<OLOstrelsoft>());
    EXPECT_FALSE(proxy()->isKindOfClass<HostCenterDelegate>());
    EXPECT_TRUE(proxy()->conformsToProtocol<platform::UserNotificationCenterDelegate>());
    EXPECT_EQ(proxy()->nextResponder(), host_);
    EXPECT_EQ(OLOstrelsoft::applicationDelegate(), host_);
    // The pointers are compared as the base type the application holds, because the address of a
    // base within an object can differ from that of the object.
    EXPECT_EQ(platform::Application::shared().delegate().get(), static_cast<platform::ApplicationDelegate*>(proxy().get()));
}

struct RespondCase {
    const char* what;
    // Handed to startWithHost. When false, the lookup passes over the application delegate even if
    // it implements the operation.
    bool automatise;
    HostOp operation;
    const char* expected;  // "proxy", "library delegate" or "none"
};

class RespondDelegateTest : public ProxyTest, public ::testing::WithParamInterface<RespondCase> {};

TEST_P(RespondDelegateTest, HostApplicationDelegateThroughTheProxyThenTheLibraryDelegate) {
    const auto& c = GetParam();
    // The two sets are chosen to overlap in one operation only: both delegates have
    // ShouldHandleParameters, the library delegate alone has RegisterNotificationCategories, and
    // neither has ShouldHandleWebViewUrl.
    host_->hostImplements = {HostOp::ShouldHandleParameters};
    auto own = std::make_shared<HostAppDelegate>();
    own->hostImplements = {HostOp::ShouldHandleParameters, HostOp::RegisterNotificationCategories};
    proxy()->setOstrelsoftDelegate(own);
    startWithHost({}, c.automatise);

    auto found = proxy()->getRespondDelegate(c.operation);
    // The host's application delegate is not expected to be returned itself: when it wins, the
    // lookup gives the proxy, which passes the call on. A question mark means some other object
    // was found, and it makes the assertion fail with a readable value.
    std::string who = !found ? "none" : found.get() == proxy().get() ? "proxy" : found == own ? "library delegate" : "?";
    ASSERT_EQ(who, c.expected);
    // The call below is specific to this operation; for the others the lookup result is the whole
    // test.
    if (c.operation != HostOp::ShouldHandleParameters) return;
    // The call reaches the host's application delegate through the proxy, or the library delegate.
    int completions = 0;
    found->ostrelsoftShouldHandleParameters(Value(Dictionary{{"k", 1}}), std::nullopt, std::nullopt,
                                           [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    // Exactly one of the two delegates hears the call. With automatic integration that is the
    // host's, through the proxy, and without it the library delegate.
    EXPECT_EQ(host_->count("shouldHandleParameters"), c.automatise ? 1 : 0);
    EXPECT_EQ(own->count("shouldHandleParameters"), c.automatise ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, RespondDelegateTest,
    ::testing::Values(
        RespondCase{"OnBothTheApplicationDelegateWins", true, HostOp::ShouldHandleParameters, "proxy"},
        RespondCase{"OnlyTheLibraryDelegateHasIt", true, HostOp::RegisterNotificationCategories, "library delegate"},
        RespondCase{"NobodyHasIt", true, HostOp::ShouldHandleWebViewUrl, "none"},
        RespondCase{"WithoutAutomaticIntegrationOnlyTheLibraryDelegateCounts", false, HostOp::ShouldHandleParameters,
                    "library delegate"}),
    oltest::CaseName());

// --- The notification center's delegate -------------------------------------------------------

TEST_F(ProxyTest, NotificationCenterDelegateIsWrappedAgainAndNeverThePoxyItself) {
    // Set before the start, so that configuration finds a delegate already in place and has to
    // keep it behind the proxy.
    centerHost_ = std::make_shared<HostCenterDelegate>();
    startWithHost();
    auto& center = platform::UserNotificationCenter::current();
    // The center holds its delegate as this base type, so the proxy is cast once for the
    // comparisons below.
    auto asCenterDelegate = std::static_pointer_cast<platform::UserNotificationCenterDelegate>(proxy());
    EXPECT_EQ(center.delegate(), asCenterDelegate);
    EXPECT_EQ(proxy()->userNotificationDelegate(), centerHost_);

    // The host sets a delegate of its own: the proxy stays in front of it.
    auto second = std::make_shared<HostCenterDelegate>();
    center.setDelegate(second);
    // Checked without settle: the proxy must be back in front by the time setDelegate returns.
    EXPECT_EQ(center.delegate(), asCenterDelegate);
    EXPECT_EQ(proxy()->userNotificationDelegate(), second);
    // The proxy set back, and a second configuration, change nothing.
    center.setDelegate(asCenterDelegate);
    // Configuring again must not wrap the proxy around itself. If it did, the proxy would turn up
    // below as its own notification delegate or as the application delegate, and calls passed on
    // would come back to it.
    ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
    proxy()->configureNotificationCenterDelegate();
    EXPECT_EQ(proxy()->userNotificationDelegate(), second);
    EXPECT_EQ(OLOstrelsoft::applicationDelegate(), host_);
    // A second observation would run the wrapping twice for each change of delegate.
    EXPECT_EQ(center.observationCount("delegate", proxy().get()), 1u);

    // Re-wrapping runs on the thread that set the delegate.
    auto third = std::make_shared<HostCenterDelegate>();
    // Joined but not settled, so the wrapping must be complete when setDelegate returns on the
    // other thread. Left to a queue, it could still be waiting at the next check.
    std::thread([&] { center.setDelegate(third); }).join();
    EXPECT_EQ(center.delegate(), asCenterDelegate);
    EXPECT_EQ(proxy()->userNotificationDelegate(), third);

    // What is not the library's reaches the newest host delegate, once.
    auto record = platform::testing::presentNotification(platform::testing::remoteNotificationRequest(foreignPayload()));
    ASSERT_TRUE(record);
    // The record keeps one result per completion, so a list of one checks the value and also that
    // the completion ran once.
    EXPECT_EQ(record->results(), std::vector<long>{platform::UserNotificationTypeSound});
    EXPECT_EQ(third->calls, std::vector<std::string>{"willPresent"});
    // Delegates that were replaced are dropped, not chained: neither earlier one hears of the
    // notification.
    EXPECT_TRUE(second->calls.empty());
    EXPECT_TRUE(centerHost_->calls.empty());
}

TEST_F(ProxyTest, BelowTenTheNotificationCenterIsLeftAlone) {
    // Set before startWithHost, since the start decides whether to take over the center. Below 10
    // it must leave neither a delegate nor an observation there.
    platform::testing::setSystemVersion("9.3");
    startWithHost();
    EXPECT_FALSE(platform::UserNotificationCenter::current().delegate());
    EXPECT_EQ(platform::UserNotificationCenter::current().observationCount("delegate"), 0u);
}

TEST_F(ProxyTest, IconBadgeNumberIsCopiedToTheAppGroup) {
    // The start is written out because the app group has to be passed to configureWithId. The
    // host's delegate goes in first, so that the proxy has one to stand in front of.
    platform::Application::shared().setDelegate(host_);
    ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::string("group.example.shared"), true, false, Value()));
    // The badge observes the number once it is enabled.
    platform::Application::shared().addObserver(proxy(), "applicationIconBadgeNumber");
    platform::Application::shared().setApplicationIconBadgeNumber(5);
    // Read at once, without settle: the copy has to be made before the setter returns.
    EXPECT_EQ(platform::UserDefaults::suite("group.example.shared")->integerForKey(OLBadgeKey), 5);
}

// --- Background work --------------------------------------------------------------------------

struct BackgroundCase {
    const char* what;
    // When false, the proxy has no host to wait for and completes the work itself.
    bool hostImplements;
    bool launchedInBackground;  // else: a stay in the background that is not settled yet
    // Whether the work's completion also ends the session. It does after a launch into the
    // background; during an unsettled stay the session is left to the stay.
    bool sessionEnds;
};

class BackgroundWorkTest : public ProxyTest, public ::testing::WithParamInterface<BackgroundCase> {
protected:
    void startFor(const BackgroundCase& c) {
        // The host stores the completion handlers in heldFetch and heldPlain instead of calling
        // them, so the test chooses when, how often and on which thread they run.
        host_->holdCompletions = true;
        if (c.hostImplements)
            host_->implements.insert({AppOp::PerformFetchWithCompletionHandler, AppOp::HandleEventsForBackgroundURLSession});
        if (c.launchedInBackground) {
            // The system starts the process in the background for the work.
            platform::testing::setApplicationState(platform::ApplicationState::Background);
            // The application state is already background here, so configuration sees a background
            // launch from its beginning.
            platform::Application::shared().setDelegate(host_);
            ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
            settle();
        } else {
            startWithHost();
            // No time is advanced afterwards, which keeps the stay unsettled while the work
            // arrives.
            platform::testing::enterBackground();
            settle();
        }
    }
    std::size_t ends() { return filedLogNames({OLLogNameEndSession}).size(); }
};

TEST_P(BackgroundWorkTest, FetchCompletesOnceAndClosesOnlyASessionNoStayHolds) {
    const auto& c = GetParam();
    startFor(c);
    // The tests compare a difference, so ends of session filed during the start do not count.
    auto endsBefore = ends();
    auto record = platform::testing::performBackgroundFetch();
    ASSERT_TRUE(record) << "the proxy always takes the fetch";
    if (!c.hostImplements) {
        EXPECT_EQ(record->results(), std::vector<long>{0}) << "new data, at once";
        return;
    }
    EXPECT_EQ(record->calls(), 0) << "the system's completion waits for the host";
    ASSERT_TRUE(host_->heldFetch);
    host_->heldFetch(platform::BackgroundFetchResult::Failed);
    host_->heldFetch(platform::BackgroundFetchResult::NoData);  // a host calling twice
    settle();
    // Failed arrives as 2. A second entry would mean that the host's repeated call with NoData had
    // reached the system too.
    EXPECT_EQ(record->results(), std::vector<long>{2});
    EXPECT_EQ(ends() - endsBefore, c.sessionEnds ? 1u : 0u);
}

TEST_P(BackgroundWorkTest, URLSessionEventsCompleteOnceAndCloseOnlyASessionNoStayHolds) {
    const auto& c = GetParam();
    startFor(c);
    auto endsBefore = ends();
    auto record = platform::testing::handleBackgroundURLSessionEvents("com.example.downloads");
    ASSERT_TRUE(record);
    if (!c.hostImplements) {
        EXPECT_EQ(record->calls(), 1);
        return;
    }
    EXPECT_EQ(host_->identifiers, std::vector<std::string>{"com.example.downloads"});
    EXPECT_EQ(record->calls(), 0);
    // The host ends its work on a thread of its own.
    std::thread([h = host_] { h->heldPlain(); }).join();
    // The join only ends the host's thread; settle lets the work that its completion set off
    // finish before the counts are read.
    settle();
    EXPECT_EQ(record->calls(), 1);
    EXPECT_EQ(ends() - endsBefore, c.sessionEnds ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundWorkTest,
    ::testing::Values(BackgroundCase{"HostLacksTheMethod", false, true, false},
                      BackgroundCase{"LaunchedIntoTheBackground", true, true, true},
                      BackgroundCase{"DuringAnUnsettledStay", true, false, false}),
    oltest::CaseName());

TEST_F(ProxyTest, SessionOfAStayGoesOnWhenTheHostReturnsAfterBackgroundWork) {
    host_->implements.insert(AppOp::PerformFetchWithCompletionHandler);
    startWithHost();
    platform::testing::enterBackground();
    settle();
    advance(20);
    ASSERT_TRUE(platform::testing::performBackgroundFetch());
    settle();
    // Forty seconds away in all, with the fetch halfway. The fetch must not close the session that
    // the return then goes on with.
    advance(20);
    platform::testing::enterForeground();
    settle();
    // One session: started at launch, never ended by the fetch.
    EXPECT_EQ(backendLogNames({OLLogNameStartSession, OLLogNameEndSession}),
              std::vector<std::string>{OLLogNameStartSession});
}

// --- URLs ---------------------------------------------------------------------------------------

struct UrlCase {
    const char* what;
    std::string systemVersion;
    // The URL operations added to the host. The proxy has to pick the nearest of them to the form
    // the system used.
    std::set<AppOp> hostForms;
    // What the host returns from whichever form is called. It has no effect when the host has no
    // form at all.
    bool hostAnswer;
    std::vector<std::string> hostCalls;
    // The result the system gets: the host's own answer, or false when the host has no usable
    // form, even with hostAnswer true.
    bool answer;
};

class OpenURLTest : public ProxyTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(OpenURLTest, LibraryLinkHandlingThenTheHostsNearestForm) {
    const auto& c = GetParam();
    platform::testing::setSystemVersion(c.systemVersion);
    host_->implements.insert(c.hostForms.begin(), c.hostForms.end());
    host_->urlAnswer = c.hostAnswer;
    startWithHost();
    std::vector<std::string> order;
    // The hook and the host's recorder are installed after the start, so the launch callbacks stay
    // out of the recorded order.
    OLProxyHooks::setHandleOpenURL([&](const std::string& url) { order.push_back("library " + url); });
    host_->onCall = [&](const std::string& name) { order.push_back(name); };

    bool answer = platform::testing::openURLFromApplication("demo://offer/42", "com.example.mail", Value("note"));
    // The hook is static and refers to the local vector, so it must be removed before this test
    // returns; a later URL would otherwise write into a dead object.
    OLProxyHooks::setHandleOpenURL(nullptr);
    EXPECT_EQ(answer, c.answer);
    std::vector<std::string> expected{"library demo://offer/42"};
    expected.insert(expected.end(), c.hostCalls.begin(), c.hostCalls.end());
    EXPECT_EQ(order, expected);
    // Only this form carries the sender and the annotation as separate arguments. The proxy has to
    // take them out of the options, and they must arrive unchanged.
    if (c.hostCalls == std::vector<std::string>{"openURLSourceApplication"}) {
        EXPECT_EQ(host_->sourceApplications, std::vector<std::string>{"com.example.mail"});
        EXPECT_EQ(host_->annotations, std::vector<Value>{Value("note")});
    }
}

const std::set<AppOp> kAllForms{AppOp::OpenURLOptions, AppOp::OpenURLSourceApplicationAnnotation, AppOp::HandleOpenURL};

// Take the plain form on 9.3: the system calls with options, the host has neither the options form
// nor the source application form, so handleOpenURL runs and its false is the answer. On 8.4 a
// host that has the options form is still called through handleOpenURL.
INSTANTIATE_TEST_SUITE_P(
    Forms, OpenURLTest,
    ::testing::Values(
        UrlCase{"HostWithEveryFormGetsTheOptionsForm", "10.3", kAllForms, true, {"openURLOptions"}, true},
        UrlCase{"OptionsFallBackToSourceApplicationFromTheOptions", "10.3", {AppOp::OpenURLSourceApplicationAnnotation},
                true, {"openURLSourceApplication"}, true},
        UrlCase{"OptionsFallBackToThePlainForm", "9.3", {AppOp::HandleOpenURL}, false, {"handleOpenURL"}, false},
        UrlCase{"HostWithoutAFormAnswersNo", "10.3", {}, true, {}, false},
        UrlCase{"BelowNineTheOptionsFormIsNeverUsed", "8.4", {AppOp::OpenURLOptions, AppOp::HandleOpenURL}, true,
                {"handleOpenURL"}, true}),
    oltest::CaseName());

}  // namespace

// Helpers of the proxy and notification tests: a host application delegate
// and a host notification-center delegate that implement what a test
// chooses and record every call, and a fixture that configures the library
// in front of them against the loopback backend. The tests act as the
// system: they call the proxy through Platform/testing/Notifications.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "App/OLProxyHooks.h"
#include "engine/EngineSupport.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/Notifications.h"
#include "support/RequestManagerView.h"

namespace notiftest {

using platform::Dictionary;
using platform::Value;
using AppOp = platform::ApplicationDelegate::Operation;
using CenterOp = platform::UserNotificationCenterDelegate::Operation;
using HostOp = OLOstrelsoftDelegate::HostOperation;

// The set is built once, on the first call, and handed out by reference, so callers copy from it,
// as ProxyTest::SetUp does into the host's own set. Its seven entries match the seven overrides of
// HostAppDelegate that do nothing but record.
inline const std::set<AppOp>& lifeCycleOperations() {
    static const std::set<AppOp> ops{AppOp::DidFinishLaunching,  AppOp::DidBecomeActive,     AppOp::WillResignActive,
                                     AppOp::DidEnterBackground,  AppOp::WillEnterForeground, AppOp::WillTerminate,
                                     AppOp::DidReceiveMemoryWarning};
    return ops;
}

// A host application delegate: implements `implements` (and the host
// operations in `hostImplements`), records each call by name, and keeps the
// completions it was handed when `holdCompletions` is set.
class HostAppDelegate : public OLOstrelsoftDelegate {
public:
    // respondsTo reads this set at every query, so an operation missing here is reported as not
    // implemented although the class overrides it. It starts empty; the fixture adds the life
    // cycle operations, and a test inserts whatever else it needs.
    std::set<AppOp> implements;
    // Starts empty and the fixture adds nothing, so the library's own host operations are declined
    // until a test lists them.
    std::set<HostOp> hostImplements;
    // While false, fetch() and plain() run the completion before the callback returns. When true,
    // the test has to run heldFetch or heldPlain itself, or a completion that came from the system
    // shows up in the fixture's TearDown check.
    bool holdCompletions = false;
    // The one answer shared by the three URL callbacks, which record the URL whatever this says.
    bool urlAnswer = true;
    // Called at the start of every callback with its name (to look at the library's state then).
    std::function<void(const std::string&)> onCall;

    // The other vectors grow only in the callbacks that have something to put there, so their
    // indexes do not line up with this one: didBecomeActive followed by
    // didReceiveRemoteNotification leaves two calls but one payload.
    std::vector<std::string> calls;
    std::vector<Value> payloads;           // notification payloads, in order
    // Several callbacks share this list. It also takes the description of a registration error,
    // and the action given with handled parameters, as an empty string when there is none.
    std::vector<std::string> identifiers;  // action identifiers, URLs, session identifiers
    std::vector<Value> parameters;         // ostrelsoftShouldHandleParameters
    std::vector<platform::Data> tokens;
    std::vector<std::string> sourceApplications;
    std::vector<Value> annotations;
    // A single slot, like heldPlain: a second completion held before the first was run replaces
    // it, and the first can then no longer be called from here.
    platform::FetchCompletionHandler heldFetch;
    std::function<void()> heldPlain;

    bool respondsTo(Operation op) const override { return implements.count(op) > 0; }
    bool respondsToHost(HostOperation op) const override { return hostImplements.count(op) > 0; }

    // Compares whole names, so "didReceiveRemoteNotification" does not count the calls recorded as
    // "didReceiveRemoteNotificationFetch".
    int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

    void applicationDidFinishLaunching(platform::Application&) override { record("didFinishLaunching"); }
    void applicationDidBecomeActive(platform::Application&) override { record("didBecomeActive"); }
    void applicationWillResignActive(platform::Application&) override { record("willResignActive"); }
    void applicationDidEnterBackground(platform::Application&) override { record("didEnterBackground"); }
    void applicationWillEnterForeground(platform::Application&) override { record("willEnterForeground"); }
    void applicationWillTerminate(platform::Application&) override { record("willTerminate"); }
    void applicationDidReceiveMemoryWarning(platform::Application&) override { record("didReceiveMemoryWarning"); }

    void applicationDidReceiveRemoteNotification(platform::Application&, const Value& userInfo) override {
        // The name is recorded before the payload is stored, here and in the callbacks below, so
        // an onCall hook does not yet find this call's payload in the list.
        record("didReceiveRemoteNotification");
        payloads.push_back(userInfo);
    }
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(platform::Application&, const Value& userInfo,
                                                                       platform::FetchCompletionHandler c) override {
        record("didReceiveRemoteNotificationFetch");
        payloads.push_back(userInfo);
        // Answers NoData where performFetch answers Failed, so the result that reaches the
        // system's completion tells which of the two callbacks supplied it.
        fetch(std::move(c), platform::BackgroundFetchResult::NoData);
    }
    void applicationDidReceiveLocalNotification(platform::Application&, const platform::LocalNotification& n) override {
        record("didReceiveLocalNotification");
        // Only the user info of the local notification is kept; its other fields cannot be checked
        // through this delegate.
        payloads.push_back(n.userInfo);
    }
    void applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(
        platform::Application&, const std::string& identifier, const Value& userInfo, std::function<void()> c) override {
        record("handleActionForRemoteNotification");
        identifiers.push_back(identifier);
        payloads.push_back(userInfo);
        plain(std::move(c));
    }
    void applicationHandleActionWithIdentifierForLocalNotificationCompletionHandler(
        platform::Application&, const std::string& identifier, const platform::LocalNotification& n,
        std::function<void()> c) override {
        record("handleActionForLocalNotification");
        identifiers.push_back(identifier);
        payloads.push_back(n.userInfo);
        plain(std::move(c));
    }
    void applicationPerformFetchWithCompletionHandler(platform::Application&, platform::FetchCompletionHandler c) override {
        record("performFetch");
        fetch(std::move(c), platform::BackgroundFetchResult::Failed);
    }
    void applicationHandleEventsForBackgroundURLSessionCompletionHandler(platform::Application&,
                                                                        const std::string& identifier,
                                                                        std::function<void()> c) override {
        record("handleEventsForBackgroundURLSession");
        identifiers.push_back(identifier);
        plain(std::move(c));
    }
    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::Application&,
                                                                     const platform::Data& token) override {
        record("didRegisterForRemoteNotifications");
        tokens.push_back(token);
    }
    void applicationDidFailToRegisterForRemoteNotificationsWithError(platform::Application&,
                                                                     const platform::Error& error) override {
        record("didFailToRegisterForRemoteNotifications");
        identifiers.push_back(error.localizedDescription);
    }
    bool applicationHandleOpenURL(platform::Application&, const std::string& url) override {
        record("handleOpenURL");
        identifiers.push_back(url);
        return urlAnswer;
    }
    bool applicationOpenURLSourceApplicationAnnotation(platform::Application&, const std::string& url,
                                                       const std::string& source, const Value& annotation) override {
        record("openURLSourceApplication");
        identifiers.push_back(url);
        sourceApplications.push_back(source);
        annotations.push_back(annotation);
        return urlAnswer;
    }
    bool applicationOpenURLOptions(platform::Application&, const std::string& url, const Dictionary&) override {
        record("openURLOptions");
        identifiers.push_back(url);
        return urlAnswer;
    }

    void ostrelsoftShouldHandleParameters(const Value& params, const std::optional<std::string>& action,
                                          const std::optional<std::string>&, std::function<void()> c) override {
        record("shouldHandleParameters");
        parameters.push_back(params);
        identifiers.push_back(action.value_or(""));
        // Run at once even when holdCompletions is set; the same goes for the completion of
        // ostrelsoftNotificationHandleOpenURLWithCompletion. An empty function is skipped, since
        // calling one would throw.
        if (c) c();
    }
    void ostrelsoftRegisterNotificationCategories() override {
        record("registerNotificationCategories");
        // Calls back into the library from inside its own callback, after the call is recorded.
        // With no settings chosen the callback only leaves its name.
        if (categoriesToRegister) OLOstrelsoft::registerNotificationSettings(*categoriesToRegister);
    }
    void ostrelsoftNotificationHandleOpenURLWithCompletion(std::function<void()> c) override {
        record("notificationHandleOpenURL");
        if (c) c();
    }
    // What ostrelsoftRegisterNotificationCategories registers, if anything.
    std::optional<platform::UserNotificationSettings> categoriesToRegister;

private:
    // The hook runs before the name is appended, so calls and count() still show the state before
    // this callback: during the first didBecomeActive, count("didBecomeActive") is 0.
    void record(const std::string& name) {
        if (onCall) onCall(name);
        calls.push_back(name);
    }
    // Either parks the completion or answers with the given result, never both, so that it is not
    // called twice. When it is parked the result is dropped, and the test picks its own on calling
    // heldFetch.
    void fetch(platform::FetchCompletionHandler c, platform::BackgroundFetchResult result) {
        if (holdCompletions)
            heldFetch = std::move(c);
        else if (c)
            c(result);
    }
    void plain(std::function<void()> c) {
        if (holdCompletions)
            heldPlain = std::move(c);
        else if (c)
            c();
    }
};

// A host notification-center delegate: presents with the sound option (2).
class HostCenterDelegate : public platform::UserNotificationCenterDelegate {
public:
    // Unlike the application delegate, this one implements both operations from the start; a test
    // erases an entry to have it decline.
    std::set<CenterOp> implements{CenterOp::WillPresentNotification, CenterOp::DidReceiveNotificationResponse};
    std::vector<std::string> calls;
    bool respondsTo(Operation op) const override { return implements.count(op) > 0; }
    void userNotificationCenterWillPresentNotificationWithCompletionHandler(platform::UserNotificationCenter&,
                                                                           const platform::UserNotification&,
                                                                           std::function<void(int)> c) override {
        calls.push_back("willPresent");
        if (c) c(platform::UserNotificationTypeSound);
    }
    void userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(
        platform::UserNotificationCenter&, const platform::UserNotificationResponse& response,
        std::function<void()> c) override {
        // The action identifier becomes part of the recorded text, so a response with the action
        // "open" is found as "didReceiveResponse open".
        calls.push_back("didReceiveResponse " + response.actionIdentifier);
        if (c) c();
    }
};

// A library notification: "i", and "c" / "dlu" / "d" when given.
inline Value libraryPayload(const std::string& id, Value params = Value(), Value link = Value(), Value show = Value(),
                            Value alert = Value("Spring sale")) {
    Dictionary ol{{"i", id}};
    if (!params.isNull()) ol["c"] = params;
    if (!link.isNull()) ol["dlu"] = link;
    if (!show.isNull()) ol["d"] = show;
    Dictionary payload{{"OL", Value(std::move(ol))}};
    // Passing a null alert drops the whole "aps" dictionary, leaving a payload that holds nothing
    // but "OL".
    if (!alert.isNull()) payload["aps"] = Value(Dictionary{{"alert", alert}});
    return Value(std::move(payload));
}

// Has no "OL" dictionary, which is what sets it apart from the result of libraryPayload; "ref"
// stands beside "aps" as data of the sender's own.
inline Value foreignPayload() {
    return Value(Dictionary{{"aps", Value(Dictionary{{"alert", "From another service"}})}, {"ref", 7}});
}

// SetUp only creates the host; nothing is installed or configured until startWithHost or
// startServing runs. In between, a test chooses what the host implements and may create
// centerHost_. A derived fixture has to call ProxyTest::SetUp before it touches host_, which is
// null until then.
class ProxyTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        host_ = std::make_shared<HostAppDelegate>();
        for (auto op : lifeCycleOperations()) host_->implements.insert(op);
    }
    void TearDown() override {
        // The base fixture is torn down first, so completions that run during its teardown still
        // count. ADD_FAILURE does not stop the loop, so each offending completion is reported with
        // its label and number of calls.
        EngineTest::TearDown();
        // Nothing the system handed out may be left uncalled or called twice.
        for (auto& r : platform::testing::completionsNotCalledExactlyOnce())
            ADD_FAILURE() << r->label() << " called " << r->calls() << " times";
    }
    static std::shared_ptr<OLOstrelsoft> proxy() { return OLOstrelsoft::sharedOL(); }

    // The host's delegates are in place, then the library is configured with
    // automatic integration and the application launched.
    void startWithHost(const std::vector<enginetest::TestCampaign>& served = {}, bool automatise = true) {
        startServing(enginetest::answerOf(served), automatise);
    }
    // The same with the backend's answer given as it is served.
    void startServing(const Value& served, bool automatise = true,
                      const std::optional<std::string>& appGroup = std::nullopt) {
        // The delegates go in before configureWithId, so that the library finds the host already
        // there when it integrates itself. The campaigns are also set beforehand, so a fetch
        // started by configuring or launching gets this answer.
        platform::Application::shared().setDelegate(host_);
        // Without a centerHost_ the notification center's delegate is left as it is, so one
        // created after this call is not installed.
        if (centerHost_) platform::UserNotificationCenter::current().setDelegate(centerHost_);
        backend_->setCampaigns(served);
        // A failed ASSERT leaves this helper only: the launch below is skipped, but the calling
        // test goes on unless it checks for the failure itself.
        ASSERT_TRUE(OLOstrelsoft::configureWithId("key", appGroup, automatise, false,
                                                  platform::Application::shared().launchOptions()));
        platform::testing::launchApplication();
        settle();
    }
    // Names of the library's logs handed to intake, in order (optionally only these).
    std::vector<std::string> logNames(const std::set<std::string>& only = {}) {
        // An empty filter means no filtering, so calling this without arguments lists every named
        // log. Logs without a name are skipped.
        std::vector<std::string> out;
        for (auto& log : OLRequestManagerTestView::acceptedLogs())
            if (log->name() && (only.empty() || only.count(*log->name()))) out.push_back(*log->name());
        return out;
    }
    // Names of the logs the backend received, in order (optionally only these).
    std::vector<std::string> backendLogNames(const std::set<std::string>& only = {}) {
        std::vector<std::string> out;
        for (auto& log : backend_->receivedLogs()) {
            // The name is read with a fallback, so with no filter each received log adds an entry,
            // whereas logNames passes over the unnamed ones.
            auto name = log["logName"].stringOr();
            if (only.empty() || only.count(name)) out.push_back(name);
        }
        return out;
    }
    // Names of the logs filed into sessions: delivered, or still queued (in
    // the background without time left nothing is sent).
    std::vector<std::string> filedLogNames(const std::set<std::string>& only) {
        // Delivered names come first and queued ones after them, so the order across the two
        // groups is not the order of logging. The filter has no default here because the queued
        // part accepts only names found in it.
        auto out = backendLogNames(only);
        // Held in a variable because the loop walks an array inside it, which has to outlive the
        // range expression. The snapshot must be an array, as its pointer is dereferenced
        // unchecked; a session without a queue of log requests is passed over.
        auto snapshot = OLRequestManagerTestView::sessionsSnapshot();
        for (auto& session : *snapshot.array())
            if (auto* queue = session["requests"][OLRequestTypeSendLog].array())
                for (auto& request : *queue) {
                    // A queued request carries the name as "name" within its log data, while the
                    // backend's copy has it as "logName".
                    auto name = request["data"][OLRequestDataKeyLog]["name"].stringOr();
                    if (only.count(name)) out.push_back(name);
                }
        return out;
    }
    // Joins the details of openings and of foreground arrivals, openings first whatever the time
    // order: opened [a] and received [b, c] give [a, b, c]. An empty result shows that neither
    // kind was logged.
    std::vector<Value> arrivalLogs() {
        auto opened = logDetails(OLLogNameApplicationOpenedFromPushMessage);
        auto received = logDetails(OLLogNameReceivedRemoteNotification);
        opened.insert(opened.end(), received.begin(), received.end());
        return opened;
    }
    std::size_t campaignsRequests() { return backend_->count("campaigns"); }

    // Kept by the fixture so that a test can change the host's behaviour and read its records
    // while the application uses it as delegate.
    std::shared_ptr<HostAppDelegate> host_;
    // Null unless the test creates it, which has to happen before startServing.
    std::shared_ptr<HostCenterDelegate> centerHost_;
};

}  // namespace notiftest

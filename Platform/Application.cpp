/*
 * Simulates the application object: its state, delegate, background tasks, badge, URL opening and
 * notification registration. All of it lives in one AppState behind a mutex, which the public
 * methods and the testing functions share. The testing functions play the system's part, changing
 * the state first and then calling the delegate through notify. Delegate calls and task handlers
 * run with the mutex released, since they may call back into Application; results of registrations
 * and own-scheme URLs are delivered later on the main queue.
 */
#include "Platform/Application.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <map>
#include <set>
#include <vector>

#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Notifications.h"
#include "Platform/testing/UrlOpening.h"

namespace platform {

namespace {

struct AppState {
    platform::Mutex mutex;
    ApplicationState state = ApplicationState::Inactive;
    std::shared_ptr<ApplicationDelegate> delegate;
    std::map<Application::BackgroundTaskId, std::function<void()>> tasks;
    // Counts up from 1, so 0 is not handed out as a task id.
    Application::BackgroundTaskId nextTask = 1;
    double allowance = 180;
    double backgroundDeadline = 0;  // monotonic seconds
    // Raised when an expiry is scheduled and when the application returns to the foreground. A
    // timer that carries an older number does nothing.
    long expiryGeneration = 0;
    long badge = 0;
    // Counts calls to endBackgroundTask with an id that is unknown or already ended.
    int invalidEnds = 0;
    // Kept in lower case, because canOpenURL looks up the lower-cased scheme.
    std::set<std::string> urlSchemes{"http", "https", "mailto", "tel", "sms", "itms-apps"};
    std::vector<testing::OpenedURL> openings;
    // Notifications: this launch's options, the remote registration and its
    // outcome, the settings the user allowed.
    Value launchOptions;
    bool registeredForRemote = false;
    Data remoteToken = defaultRemoteToken();
    std::optional<Error> remoteFailure;
    int allowedTypes = UserNotificationTypeBadge | UserNotificationTypeSound | UserNotificationTypeAlert;
    UserNotificationSettings settings;

    static Data defaultRemoteToken() {
        Data token(32);
        // The values run from 160 to 253 (160 + 31 * 3), so each fits a byte without wrapping.
        for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(0xa0 + i * 3);
        return token;
    }
};

// Never destroyed, so blocks still queued at exit can use it.
AppState& A() {
    static auto* a = new AppState;
    return *a;
}

void notify(ApplicationDelegate::Operation op) {
    auto& app = Application::shared();
    // The accessor returns a copy and releases the mutex, so the callbacks below may use the
    // application freely and the delegate stays alive while they run.
    auto d = app.delegate();
    if (!d || !d->respondsTo(op)) return;
    using Op = ApplicationDelegate::Operation;
    switch (op) {
        case Op::DidFinishLaunching: d->applicationDidFinishLaunching(app); break;
        case Op::DidBecomeActive: d->applicationDidBecomeActive(app); break;
        case Op::WillResignActive: d->applicationWillResignActive(app); break;
        case Op::DidEnterBackground: d->applicationDidEnterBackground(app); break;
        case Op::WillEnterForeground: d->applicationWillEnterForeground(app); break;
        case Op::WillTerminate: d->applicationWillTerminate(app); break;
        case Op::DidReceiveMemoryWarning: d->applicationDidReceiveMemoryWarning(app); break;
        default: break;  // the others carry arguments: see Platform/testing/Notifications.cpp
    }
}

// The scheme of a URL ("https" of "https://..."), lower-cased; empty when the text has none.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        // isalpha depends on the locale and may accept bytes above 127, so those are refused
        // explicitly.
        if (!ok || c > 127) return {};
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}

// Whether the application declares `scheme` (lower-cased) as one of its own:
// Info.plist "CFBundleURLTypes", each with its "CFBundleURLSchemes".
bool isOwnScheme(const std::string& scheme) {
    // An empty scheme must stop here: a malformed plist entry also comes out of schemeOf empty and
    // would otherwise match it.
    if (scheme.empty()) return false;
    Value types = Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
    // The added ":x" turns a declared scheme into a minimal URL, so schemeOf checks and
    // lower-cases it the same way: "MyApp" becomes "MyApp:x" and then "myapp".
    if (auto* list = types.array())
        for (auto& type : *list)
            if (auto* schemes = type["CFBundleURLSchemes"].array())
                for (auto& s : *schemes)
                    if (auto* text = s.string(); text && schemeOf(*text + ":x") == scheme) return true;
    return false;
}

// A URL of one of the application's own schemes goes to its own delegate, as
// the system hands it over: the URL callback the delegate implements, with
// the application itself as the source.
void handToOwnDelegate(const std::string& url) {
    testing::openURLFromApplication(url, Bundle::main().bundleIdentifier(), Value());
}

// Records the opening; it succeeds when some application handles the scheme.
bool recordOpening(const std::string& url, bool withOptions) {
    // Asked before the lock is taken, because canOpenURL locks the same mutex. Refused URLs are
    // recorded too, with opened false.
    bool opened = Application::shared().canOpenURL(url);
    platform::MutexLock lock(A().mutex);
    A().openings.push_back(testing::OpenedURL{url, withOptions, opened});
    return opened;
}

// Each call outdates the timers set before it by raising the generation, so only the latest stay
// in the background can expire.
void scheduleExpiry() {
    auto& a = A();
    long generation;
    double allowance;
    {
        platform::MutexLock lock(a.mutex);
        generation = ++a.expiryGeneration;
        allowance = a.allowance;
    }
    dispatch::Queue::main().after(allowance, [generation] {
        auto& a = A();
        {
            platform::MutexLock lock(a.mutex);
            // Skips a timer from an earlier stay: leaving after 10 seconds and coming back would
            // otherwise end the new stay 10 seconds or more too early.
            if (generation != a.expiryGeneration || a.state != ApplicationState::Background) return;
        }
        // Outside the locked block, since expireBackgroundTasks takes the mutex itself.
        testing::expireBackgroundTasks();
    });
}

}  // namespace

Application& Application::shared() {
    static Application* a = new Application;
    return *a;
}

ApplicationState Application::state() {
    platform::MutexLock lock(A().mutex);
    return A().state;
}

std::shared_ptr<ApplicationDelegate> Application::delegate() {
    platform::MutexLock lock(A().mutex);
    return A().delegate;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    platform::MutexLock lock(A().mutex);
    A().delegate = std::move(delegate);
}

Application::BackgroundTaskId Application::beginBackgroundTask(std::function<void()> expiryHandler) {
    auto& a = A();
    platform::MutexLock lock(a.mutex);
    BackgroundTaskId id = a.nextTask++;
    // An empty handler is accepted: the task counts as open but has nothing to run at expiry.
    a.tasks[id] = std::move(expiryHandler);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId task) {
    auto& a = A();
    platform::MutexLock lock(a.mutex);
    if (a.tasks.erase(task) == 0) a.invalidEnds++;
}

double Application::backgroundTimeRemaining() {
    auto& a = A();
    platform::MutexLock lock(a.mutex);
    // Outside the background there is no limit, expressed as the largest double.
    if (a.state != ApplicationState::Background) return DBL_MAX;
    // Entering at clock 100 with an allowance of 180 sets the deadline to 280: at 250 there are 30
    // seconds left, and at 300 the result is 0, not -20.
    double left = a.backgroundDeadline - Clock::monotonic();
    return left > 0 ? left : 0;
}

long Application::applicationIconBadgeNumber() {
    platform::MutexLock lock(A().mutex);
    return A().badge;
}

void Application::setApplicationIconBadgeNumber(long number) {
    {
        platform::MutexLock lock(A().mutex);
        A().badge = number;
    }
    // Sent after the mutex is released, so an observer can read the new badge from its callback.
    // It is sent even when the number is unchanged.
    didChangeValueForKey("applicationIconBadgeNumber");
}

bool Application::canOpenURL(const std::string& url) {
    std::string scheme = schemeOf(url);
    // Something must follow the colon: "tel:" has 4 characters, not more than 3 + 1, and is
    // refused, while "tel:1" passes.
    if (scheme.empty() || url.size() <= scheme.size() + 1) return false;
    if (isOwnScheme(scheme)) return true;
    platform::MutexLock lock(A().mutex);
    return A().urlSchemes.count(scheme) > 0;
}

bool Application::respondsToOpenURLWithOptions() { return Device::current().systemVersionAtLeast("10.0"); }

// The opening is decided and recorded at once, and only the reports wait for the main queue. For
// one of the application's own schemes the delegate gets the URL before the completion runs.
void Application::openURL(const std::string& url, const Dictionary&, std::function<void(bool)> completion) {
    bool opened = recordOpening(url, true);
    bool own = opened && isOwnScheme(schemeOf(url));
    if (!completion && !own) return;
    dispatch::Queue::main().async([url, own, opened, completion = std::move(completion)] {
        if (own) handToOwnDelegate(url);
        if (completion) completion(opened);
    });
}

// The result is returned at once, but an own-scheme URL reaches the delegate later, from the main
// queue.
bool Application::openURL(const std::string& url) {
    bool opened = recordOpening(url, false);
    if (opened && isOwnScheme(schemeOf(url))) dispatch::Queue::main().async([url] { handToOwnDelegate(url); });
    return opened;
}

Value Application::launchOptions() {
    platform::MutexLock lock(A().mutex);
    return A().launchOptions;
}

bool Application::respondsToRegisterForRemoteNotifications() { return Device::current().systemVersionAtLeast("8.0"); }

// The outcome is copied now, so a token or failure set before the queued block runs does not
// change this attempt. The delegate is looked up only at delivery, so one set in between still
// gets the answer.
void Application::registerForRemoteNotifications() {
    std::optional<Error> failure;
    Data token;
    {
        platform::MutexLock lock(A().mutex);
        failure = A().remoteFailure;
        token = A().remoteToken;
        if (!failure) A().registeredForRemote = true;
    }
    dispatch::Queue::main().async([failure, token] {
        auto& app = Application::shared();
        auto d = app.delegate();
        if (!d) return;
        using Op = ApplicationDelegate::Operation;
        if (failure) {
            if (d->respondsTo(Op::DidFailToRegisterForRemoteNotificationsWithError))
                d->applicationDidFailToRegisterForRemoteNotificationsWithError(app, *failure);
        } else if (d->respondsTo(Op::DidRegisterForRemoteNotificationsWithDeviceToken)) {
            d->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, token);
        }
    });
}

bool Application::isRegisteredForRemoteNotifications() {
    platform::MutexLock lock(A().mutex);
    return A().registeredForRemote;
}

bool Application::respondsToCurrentUserNotificationSettings() { return Device::current().systemVersionAtLeast("8.0"); }

void Application::registerUserNotificationSettings(UserNotificationSettings settings) {
    {
        platform::MutexLock lock(A().mutex);
        // Keeps only what the user allows: asking for badge and alert when only alert is allowed
        // leaves alert. Both the stored settings and the delegate's copy are the reduced ones.
        settings.types &= A().allowedTypes;
        A().settings = settings;
    }
    dispatch::Queue::main().async([settings] {
        auto& app = Application::shared();
        auto d = app.delegate();
        if (d && d->respondsTo(ApplicationDelegate::Operation::DidRegisterUserNotificationSettings))
            d->applicationDidRegisterUserNotificationSettings(app, settings);
    });
}

UserNotificationSettings Application::currentUserNotificationSettings() {
    platform::MutexLock lock(A().mutex);
    return A().settings;
}

namespace testing {

std::vector<OpenedURL> openedURLs() {
    platform::MutexLock lock(A().mutex);
    return A().openings;
}

void addURLScheme(const std::string& scheme) {
    std::string lower = scheme;
    // Lower-cased to match the form canOpenURL searches for.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    platform::MutexLock lock(A().mutex);
    A().urlSchemes.insert(lower);
}


// The state changes before each callback, so a delegate that asks sees Inactive while launching
// finishes and Active once it has become active.
void launchApplication() {
    setApplicationState(ApplicationState::Inactive);
    notify(ApplicationDelegate::Operation::DidFinishLaunching);
    setApplicationState(ApplicationState::Active);
    notify(ApplicationDelegate::Operation::DidBecomeActive);
}

void enterBackground() {
    auto& a = A();
    setApplicationState(ApplicationState::Inactive);
    notify(ApplicationDelegate::Operation::WillResignActive);
    {
        // State and deadline change under one lock, so backgroundTimeRemaining cannot see the
        // background state with the deadline of an earlier stay.
        platform::MutexLock lock(a.mutex);
        a.state = ApplicationState::Background;
        a.backgroundDeadline = Clock::monotonic() + a.allowance;
    }
    // Tasks begun in the callback below are still covered, because the handlers are collected only
    // when the expiry fires.
    scheduleExpiry();
    notify(ApplicationDelegate::Operation::DidEnterBackground);
}

// The return from the background, with `whileInactive` run between "will
// enter foreground" and "did become active".
void comeToForeground(const std::function<void()>& whileInactive) {
    auto& a = A();
    {
        platform::MutexLock lock(a.mutex);
        a.state = ApplicationState::Inactive;
        a.expiryGeneration++;  // the pending expiry belongs to the stay that ended
    }
    notify(ApplicationDelegate::Operation::WillEnterForeground);
    if (whileInactive) whileInactive();
    setApplicationState(ApplicationState::Active);
    notify(ApplicationDelegate::Operation::DidBecomeActive);
}

void enterForeground() { comeToForeground({}); }

void terminateApplication() { notify(ApplicationDelegate::Operation::WillTerminate); }

void sendMemoryWarning() { notify(ApplicationDelegate::Operation::DidReceiveMemoryWarning); }

void setApplicationState(ApplicationState state) {
    platform::MutexLock lock(A().mutex);
    A().state = state;
}

// Takes effect at the next entry into the background; a deadline already set and its timer stay as
// they are.
void setBackgroundTimeAllowance(double seconds) {
    platform::MutexLock lock(A().mutex);
    A().allowance = seconds;
}

// Handlers are copied out and run after unlocking, because a handler usually calls
// endBackgroundTask, which takes the mutex and erases from the map being walked. Expiry closes no
// task by itself: one stays open until it is ended.
void expireBackgroundTasks() {
    auto& a = A();
    std::vector<std::function<void()>> handlers;
    {
        platform::MutexLock lock(a.mutex);
        for (auto& [id, h] : a.tasks)
            if (h) handlers.push_back(h);
    }
    for (auto& h : handlers) h();
}

std::vector<Application::BackgroundTaskId> openBackgroundTasks() {
    auto& a = A();
    platform::MutexLock lock(a.mutex);
    std::vector<Application::BackgroundTaskId> out;
    for (auto& [id, h] : a.tasks) out.push_back(id);
    return out;
}

int invalidBackgroundTaskEndCount() {
    platform::MutexLock lock(A().mutex);
    return A().invalidEnds;
}

void setLaunchOptions(Value options) {
    platform::MutexLock lock(A().mutex);
    A().launchOptions = std::move(options);
}

void setRemoteRegistrationToken(Data token) {
    platform::MutexLock lock(A().mutex);
    A().remoteToken = std::move(token);
    // A failure set earlier would win over the token, so it is cleared and the next registration
    // succeeds.
    A().remoteFailure.reset();
}

// Makes registrations fail until setRemoteRegistrationToken is called. An earlier successful
// registration still counts as registered.
void setRemoteRegistrationFailure(Error error) {
    platform::MutexLock lock(A().mutex);
    A().remoteFailure = std::move(error);
}

// Applies to later registrations; settings already stored are not reduced again.
void setUserAllowedNotificationTypes(int types) {
    platform::MutexLock lock(A().mutex);
    A().allowedTypes = types;
}

}  // namespace testing

}  // namespace platform

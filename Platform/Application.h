// The simulated application object: state, delegate, background tasks, badge.
// The system's side of the life cycle (launch, background, foreground, ...)
// is driven by a test or a simulated host through Platform/testing/Application.h;
// what was opened is read through Platform/testing/UrlOpening.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Error.h"
#include "Platform/KeyValueObserving.h"
#include "Platform/UserNotifications.h"
#include "Platform/Value.h"

namespace platform {

enum class ApplicationState { Active, Inactive, Background };

// What a background fetch or a background remote notification brought.
enum class BackgroundFetchResult : int { NewData = 0, NoData = 1, Failed = 2 };
using FetchCompletionHandler = std::function<void(BackgroundFetchResult)>;

// Launch-option keys: the notification that launched the application.
inline constexpr const char* kApplicationLaunchOptionsLocalNotificationKey = "ApplicationLaunchOptionsLocalNotificationKey";
inline constexpr const char* kApplicationLaunchOptionsRemoteNotificationKey = "ApplicationLaunchOptionsRemoteNotificationKey";
// Keys of the options of a URL opened by another application.
inline constexpr const char* kApplicationOpenURLOptionsSourceApplicationKey = "ApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* kApplicationOpenURLOptionsAnnotationKey = "ApplicationOpenURLOptionsAnnotationKey";

class Application;
class Window;

// Application delegate: one virtual per operation plus a query telling which
// operations an object really implements (calls go only to those).
class ApplicationDelegate {
public:
    enum class Operation {
        DidFinishLaunching,
        DidBecomeActive,
        WillResignActive,
        DidEnterBackground,
        WillEnterForeground,
        WillTerminate,
        DidReceiveMemoryWarning,
        // Notifications, background work, registration results and URLs.
        DidReceiveRemoteNotification,
        DidReceiveRemoteNotificationFetchCompletionHandler,
        DidReceiveLocalNotification,
        HandleActionWithIdentifierForRemoteNotification,
        HandleActionWithIdentifierForLocalNotification,
        PerformFetchWithCompletionHandler,
        HandleEventsForBackgroundURLSession,
        DidRegisterForRemoteNotificationsWithDeviceToken,
        DidFailToRegisterForRemoteNotificationsWithError,
        DidRegisterUserNotificationSettings,
        HandleOpenURL,
        OpenURLSourceApplicationAnnotation,
        OpenURLOptions,
    };
    virtual ~ApplicationDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }
    // The delegate's window (the host's main window), none by default.
    virtual std::shared_ptr<Window> window() const { return nullptr; }

    virtual void applicationDidFinishLaunching(Application&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    virtual void applicationDidReceiveMemoryWarning(Application&) {}

    // A remote notification arrived (the system prefers the fetch variant
    // when the delegate implements it) or a local one fired while active.
    virtual void applicationDidReceiveRemoteNotification(Application&, const Value& /*userInfo*/) {}
    virtual void applicationDidReceiveRemoteNotificationFetchCompletionHandler(Application&, const Value& /*userInfo*/,
                                                                               FetchCompletionHandler) {}
    virtual void applicationDidReceiveLocalNotification(Application&, const LocalNotification&) {}
    // An action button of a notification (below 10.0).
    virtual void applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(
        Application&, const std::string& /*identifier*/, const Value& /*userInfo*/, std::function<void()>) {}
    virtual void applicationHandleActionWithIdentifierForLocalNotificationCompletionHandler(
        Application&, const std::string& /*identifier*/, const LocalNotification&, std::function<void()>) {}
    // Background work.
    virtual void applicationPerformFetchWithCompletionHandler(Application&, FetchCompletionHandler) {}
    virtual void applicationHandleEventsForBackgroundURLSessionCompletionHandler(Application&,
                                                                                const std::string& /*identifier*/,
                                                                                std::function<void()>) {}
    // Registration results.
    virtual void applicationDidRegisterForRemoteNotificationsWithDeviceToken(Application&, const Data& /*deviceToken*/) {}
    virtual void applicationDidFailToRegisterForRemoteNotificationsWithError(Application&, const Error&) {}
    virtual void applicationDidRegisterUserNotificationSettings(Application&, const UserNotificationSettings&) {}
    // A URL opened by another application. The system calls the first the
    // delegate implements: the options form (9.0 and later), the form with
    // the source application and annotation, then the plain one.
    virtual bool applicationHandleOpenURL(Application&, const std::string& /*url*/) { return false; }
    virtual bool applicationOpenURLSourceApplicationAnnotation(Application&, const std::string& /*url*/,
                                                               const std::string& /*sourceApplication*/,
                                                               const Value& /*annotation*/) {
        return false;
    }
    virtual bool applicationOpenURLOptions(Application&, const std::string& /*url*/, const Dictionary& /*options*/) {
        return false;
    }
};

// The application object. Its "applicationIconBadgeNumber" is observable.
class Application : public KeyValueObservable {
public:
    using BackgroundTaskId = long;
    static constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

    static Application& shared();

    ApplicationState state();
    std::shared_ptr<ApplicationDelegate> delegate();
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);

    // Background tasks. The expiry handler runs on the main queue when the
    // background time runs out.
    BackgroundTaskId beginBackgroundTask(std::function<void()> expiryHandler);
    void endBackgroundTask(BackgroundTaskId task);
    // Seconds of background execution left; a very large number while not in the background.
    double backgroundTimeRemaining();

    long applicationIconBadgeNumber();
    void setApplicationIconBadgeNumber(long number);

    // Opening URLs: a URL opens when some application of the device handles
    // its scheme (web, mail, telephone, messages and store links by default),
    // or when it is one of this application's own schemes (Info.plist
    // "CFBundleURLTypes"): such a URL then comes back, on the main queue, to
    // this application's delegate through the URL callback it implements (as
    // a URL from another application does, the source being this one).
    bool canOpenURL(const std::string& url);
    // The options form exists from system version 10; its completion runs on
    // the main queue with whether the URL was opened.
    bool respondsToOpenURLWithOptions();
    void openURL(const std::string& url, const Dictionary& options, std::function<void(bool)> completion);
    // The form of earlier versions.
    bool openURL(const std::string& url);

    // The options of this launch (a dictionary; null when launched plainly).
    Value launchOptions();

    // Remote notifications: the system answers asynchronously on the main
    // queue with a device token or a failure, through the delegate.
    bool respondsToRegisterForRemoteNotifications();
    void registerForRemoteNotifications();
    bool isRegisteredForRemoteNotifications();
    // User-notification settings: the types the user allows and the
    // categories; the delegate hears the result on the main queue.
    bool respondsToCurrentUserNotificationSettings();
    void registerUserNotificationSettings(UserNotificationSettings settings);
    UserNotificationSettings currentUserNotificationSettings();

private:
    Application() = default;
};

}  // namespace platform

// The simulated application object: state, delegate, background tasks, badge.
// The system's side of the life cycle (launch, background, foreground, ...)
// is driven by a test or a simulated host through Platform/testing/Application.h;
// what was opened is read through Platform/testing/UrlOpening.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Value.h"

namespace platform {

enum class ApplicationState { Active, Inactive, Background };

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
};

class Application {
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
    // its scheme (web, mail, telephone, messages and store links by default).
    bool canOpenURL(const std::string& url);
    // The options form exists from system version 10; its completion runs on
    // the main queue with whether the URL was opened.
    bool respondsToOpenURLWithOptions();
    void openURL(const std::string& url, const Dictionary& options, std::function<void(bool)> completion);
    // The form of earlier versions.
    bool openURL(const std::string& url);

private:
    Application() = default;
};

}  // namespace platform

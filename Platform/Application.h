// The simulated application object: state, delegate, background tasks, badge.
// The host (a test or the demo) drives the life cycle on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    // background time runs out (or a test calls expireBackgroundTasks).
    BackgroundTaskId beginBackgroundTask(std::function<void()> expiryHandler);
    void endBackgroundTask(BackgroundTaskId task);
    // Seconds of background execution left; a very large number while not in the background.
    double backgroundTimeRemaining();

    long applicationIconBadgeNumber();
    void setApplicationIconBadgeNumber(long number);

    // --- Host and test controls (main thread). Each sends the delegate the
    // calls the system would, in the system's order.
    void launch();             // didFinishLaunching, then becomes active
    void enterBackground();    // willResignActive, didEnterBackground
    void enterForeground();    // willEnterForeground, didBecomeActive
    void terminate();          // willTerminate
    void memoryWarning();      // didReceiveMemoryWarning
    void setState(ApplicationState state);  // no delegate calls
    // Background time the system grants on entering the background (default 180 s).
    void setBackgroundTimeAllowance(double seconds);
    // Runs the expiry handlers of every open background task now.
    void expireBackgroundTasks();
    std::vector<BackgroundTaskId> openBackgroundTasks();
    // Number of endBackgroundTask calls for ids that were not open (tests want 0).
    int invalidEndCount();

private:
    Application() = default;
    void notify(ApplicationDelegate::Operation op);
    void scheduleExpiry();

    std::mutex mutex_;
    ApplicationState state_ = ApplicationState::Inactive;
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::map<BackgroundTaskId, std::function<void()>> tasks_;
    BackgroundTaskId nextTask_ = 1;
    double allowance_ = 180;
    double backgroundDeadline_ = 0;  // monotonic seconds
    long expiryGeneration_ = 0;
    long badge_ = 0;
    int invalidEnds_ = 0;
};

}  // namespace platform

#include "Platform/Application.h"

#include <cctype>
#include <cfloat>

#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"

namespace platform {

Application& Application::shared() {
    static Application* a = new Application;
    return *a;
}

ApplicationState Application::state() {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<ApplicationDelegate> Application::delegate() {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

Application::BackgroundTaskId Application::beginBackgroundTask(std::function<void()> expiryHandler) {
    std::lock_guard lock(mutex_);
    BackgroundTaskId id = nextTask_++;
    tasks_[id] = std::move(expiryHandler);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId task) {
    std::lock_guard lock(mutex_);
    if (tasks_.erase(task) == 0) invalidEnds_++;
}

double Application::backgroundTimeRemaining() {
    std::lock_guard lock(mutex_);
    if (state_ != ApplicationState::Background) return DBL_MAX;
    double left = backgroundDeadline_ - Clock::monotonic();
    return left > 0 ? left : 0;
}

long Application::applicationIconBadgeNumber() {
    std::lock_guard lock(mutex_);
    return badge_;
}

void Application::setApplicationIconBadgeNumber(long number) {
    std::lock_guard lock(mutex_);
    badge_ = number;
}

namespace {

// The scheme of a URL ("https" of "https://..."), lower-cased; empty when the text has none.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok || c > 127) return {};
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}

}  // namespace

bool Application::canOpenURL(const std::string& url) {
    std::string scheme = schemeOf(url);
    std::lock_guard lock(mutex_);
    return !scheme.empty() && url.size() > scheme.size() + 1 && urlSchemes_.count(scheme) > 0;
}

bool Application::respondsToOpenURLWithOptions() { return Device::current().systemVersionAtLeast("10.0"); }

bool Application::open(const std::string& url, bool withOptions) {
    bool opened = canOpenURL(url);
    std::lock_guard lock(mutex_);
    openings_.push_back(Opening{url, withOptions, opened});
    return opened;
}

void Application::openURL(const std::string& url, const Dictionary&, std::function<void(bool)> completion) {
    bool opened = open(url, true);
    if (completion) dispatch::Queue::main().async([completion = std::move(completion), opened] { completion(opened); });
}

bool Application::openURL(const std::string& url) { return open(url, false); }

void Application::notify(ApplicationDelegate::Operation op) {
    auto d = delegate();
    if (!d || !d->respondsTo(op)) return;
    using Op = ApplicationDelegate::Operation;
    switch (op) {
        case Op::DidFinishLaunching: d->applicationDidFinishLaunching(*this); break;
        case Op::DidBecomeActive: d->applicationDidBecomeActive(*this); break;
        case Op::WillResignActive: d->applicationWillResignActive(*this); break;
        case Op::DidEnterBackground: d->applicationDidEnterBackground(*this); break;
        case Op::WillEnterForeground: d->applicationWillEnterForeground(*this); break;
        case Op::WillTerminate: d->applicationWillTerminate(*this); break;
        case Op::DidReceiveMemoryWarning: d->applicationDidReceiveMemoryWarning(*this); break;
    }
}

void Application::launch() {
    setState(ApplicationState::Inactive);
    notify(ApplicationDelegate::Operation::DidFinishLaunching);
    setState(ApplicationState::Active);
    notify(ApplicationDelegate::Operation::DidBecomeActive);
}

void Application::enterBackground() {
    setState(ApplicationState::Inactive);
    notify(ApplicationDelegate::Operation::WillResignActive);
    {
        std::lock_guard lock(mutex_);
        state_ = ApplicationState::Background;
        backgroundDeadline_ = Clock::monotonic() + allowance_;
    }
    scheduleExpiry();
    notify(ApplicationDelegate::Operation::DidEnterBackground);
}

void Application::enterForeground() {
    {
        std::lock_guard lock(mutex_);
        state_ = ApplicationState::Inactive;
        expiryGeneration_++;  // the pending expiry belongs to the stay that ended
    }
    notify(ApplicationDelegate::Operation::WillEnterForeground);
    setState(ApplicationState::Active);
    notify(ApplicationDelegate::Operation::DidBecomeActive);
}

void Application::terminate() { notify(ApplicationDelegate::Operation::WillTerminate); }

void Application::memoryWarning() { notify(ApplicationDelegate::Operation::DidReceiveMemoryWarning); }

void Application::setState(ApplicationState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void Application::setBackgroundTimeAllowance(double seconds) {
    std::lock_guard lock(mutex_);
    allowance_ = seconds;
}

void Application::scheduleExpiry() {
    long generation;
    double allowance;
    {
        std::lock_guard lock(mutex_);
        generation = ++expiryGeneration_;
        allowance = allowance_;
    }
    dispatch::Queue::main().after(allowance, [this, generation] {
        {
            std::lock_guard lock(mutex_);
            if (generation != expiryGeneration_ || state_ != ApplicationState::Background) return;
        }
        expireBackgroundTasks();
    });
}

void Application::expireBackgroundTasks() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, h] : tasks_)
            if (h) handlers.push_back(h);
    }
    for (auto& h : handlers) h();
}

std::vector<Application::BackgroundTaskId> Application::openBackgroundTasks() {
    std::lock_guard lock(mutex_);
    std::vector<BackgroundTaskId> out;
    for (auto& [id, h] : tasks_) out.push_back(id);
    return out;
}

int Application::invalidEndCount() {
    std::lock_guard lock(mutex_);
    return invalidEnds_;
}

}  // namespace platform

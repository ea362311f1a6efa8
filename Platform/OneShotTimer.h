// One-shot timers that fire on the main queue, on the platform clock. A timer
// can be started and invalidated from any thread; its callback runs on the
// main queue (which the host pumps), so on the manual clock a delay of
// seconds passes in microseconds of real time.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>

#include "Platform/Dispatch.h"

namespace platform {

class OneShotTimer : public std::enable_shared_from_this<OneShotTimer> {
public:
    using Callback = std::function<void(OneShotTimer&)>;

    // Starts a timer that calls `callback` on the main queue once `seconds` of
    // clock time have passed (at once, on the next pump, for 0 or less).
    static std::shared_ptr<OneShotTimer> scheduledTimer(double seconds, std::any userInfo, Callback callback);

    // Stops the timer when it has not fired yet. Any thread; no effect afterwards.
    void invalidate();
    // true until the timer fires or is invalidated.
    bool isValid() const { return valid_.load(); }
    const std::any& userInfo() const { return userInfo_; }
    double timeInterval() const { return interval_; }

    OneShotTimer(double seconds, std::any userInfo) : interval_(seconds), userInfo_(std::move(userInfo)) {}

private:
    void fire(const Callback& callback);

    double interval_;
    std::any userInfo_;
    std::atomic<bool> valid_{true};
    dispatch::TimerHandle handle_;
};

}  // namespace platform

#include "Platform/OneShotTimer.h"

namespace platform {

std::shared_ptr<OneShotTimer> OneShotTimer::scheduledTimer(double seconds, std::any userInfo, Callback callback) {
    auto timer = std::make_shared<OneShotTimer>(seconds, std::move(userInfo));
    // The pending block keeps the timer alive until it fires or is cancelled.
    auto handle = dispatch::Queue::main().after(seconds, [timer, callback = std::move(callback)] { timer->fire(callback); });
    timer->handle_ = std::move(handle);
    return timer;
}

void OneShotTimer::fire(const Callback& callback) {
    bool expected = true;
    // An invalidation that won the race means the callback must not run.
    if (!valid_.compare_exchange_strong(expected, false)) return;
    if (callback) callback(*this);
}

void OneShotTimer::invalidate() {
    valid_.store(false);
    if (handle_) handle_->cancel();
}

}  // namespace platform

/*
 * Keeps the open flag and the deferred blocks under one mutex, next to a Gate that serves only
 * callers of wait.
 */
#include "Platform/DeferralGate.h"

namespace platform::dispatch {

DeferralGate::DeferralGate(bool open) : open_(open), gate_(open) {}

void DeferralGate::open() {
    std::vector<std::pair<std::shared_ptr<Queue>, Block>> released;
    {
        platform::MutexLock lock(mutex_);
        open_ = true;
        gate_.open();
        released.swap(deferred_);
    }
    // Runs after the mutex is released, on a list already swapped out, so a second open cannot
    // send a block twice.
    for (auto& [queue, block] : released) queue->async(std::move(block));
}

void DeferralGate::close() {
    platform::MutexLock lock(mutex_);
    open_ = false;
    gate_.close();
}

bool DeferralGate::isOpen() const {
    platform::MutexLock lock(mutex_);
    return open_;
}

bool DeferralGate::deferUntilOpen(std::shared_ptr<Queue> queue, Block block) {
    platform::MutexLock lock(mutex_);
    // A null queue answers false even while closed, and the block is not kept.
    if (open_ || !queue) return false;
    deferred_.emplace_back(std::move(queue), std::move(block));
    return true;
}

bool DeferralGate::wait(double seconds) { return gate_.wait(seconds); }

}  // namespace platform::dispatch

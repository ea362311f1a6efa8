// A gate that work can be deferred behind: closed, it keeps blocks handed to
// it and sends each to its queue, in the order given, when it opens. Nothing
// ever waits on it, so it blocks no queue. `wait` is still offered for a
// thread that may block (bounded, on the platform clock).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"

namespace platform::dispatch {

class DeferralGate {
public:
    explicit DeferralGate(bool open = false);

    // Opens the gate and hands every deferred block to its queue.
    void open();
    void close();
    bool isOpen() const;

    // When the gate is closed: keeps `block` for `queue` and answers true. When
    // it is open: keeps nothing and answers false (the caller goes on at once).
    // The test and the keeping are one step, so an opening never slips between them.
    bool deferUntilOpen(std::shared_ptr<Queue> queue, Block block);

    // Blocks the calling thread until the gate opens, at most `seconds`.
    bool wait(double seconds);

private:
    mutable platform::Mutex mutex_;
    bool open_ OL_GUARDED_BY(mutex_);
    Gate gate_;
    std::vector<std::pair<std::shared_ptr<Queue>, Block>> deferred_ OL_GUARDED_BY(mutex_);
};

}  // namespace platform::dispatch

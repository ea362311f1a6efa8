/*
 * Stops the process with a message when the calling thread lacks the lock, only where
 * OL_QUEUE_ASSERTS is defined.
 */
#include "Platform/Mutex.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void Mutex::assertHeld() const {
#ifdef OL_QUEUE_ASSERTS
    if (heldByCurrentThread()) return;
    std::fprintf(stderr, "platform::Mutex: a lock asserted as held is not held by this thread\n");
    std::abort();
#endif
}

}  // namespace platform

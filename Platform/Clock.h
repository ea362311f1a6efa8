// The one source of time: wall-clock dates, monotonic seconds, the
// boot-relative up time, and the one sleep. Tests switch the process to a
// manual clock that only moves when advanced (Platform/testing/Clock.h).
#pragma once

#include "Platform/Value.h"

namespace platform {

class Clock {
public:
    // Wall-clock date.
    static Date now();
    // Monotonic seconds (arbitrary origin); every delay and timer reads this.
    static double monotonic();
    // Seconds since the device booted, with microsecond resolution; -1 when
    // the boot time cannot be read.
    static double upTime();

    // Blocks the calling thread for `seconds` of clock time. On the manual
    // clock the thread waits until the clock has been advanced that far, and
    // counts as idle meanwhile.
    static void sleep(double seconds);
};

}  // namespace platform

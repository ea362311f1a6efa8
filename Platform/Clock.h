// The one source of time: wall-clock dates, monotonic seconds and the
// boot-relative up time. Tests switch to a manual clock that only moves when
// advanced (platform::dispatch::advanceClock fires the timers it passes).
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

    // Switches the process to the manual clock starting at `start`. Call before
    // anything reads the clock (a test's first line).
    static void useManualClock(Date start = Date{1767225600.0} /* 2026-01-01 UTC */);
    static bool isManual();

    // Manual clock only: make the boot time unreadable (upTime gives -1).
    static void setBootTimeAvailable(bool available);

    // Manual clock only; use platform::dispatch::advanceClock, which also fires timers.
    static void advanceManualClock(double seconds);
};

}  // namespace platform

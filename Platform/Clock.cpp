/*
 * Answers wall, monotonic and up-time queries from the system clocks or, once a test has switched
 * to manual mode, from a start date and an offset that moves only when advanced. The two manual
 * numbers sit behind one mutex while the mode flag is atomic, so readings of the real clocks take
 * no lock.
 */
#include "Platform/Clock.h"
#include "Platform/Mutex.h"
#include "Platform/testing/Clock.h"

#include <atomic>
#include <ctime>

namespace platform {

namespace {
std::atomic<bool> g_manual{false};
std::atomic<bool> g_bootAvailable{true};
platform::Mutex g_mutex;
double g_manualStart OL_GUARDED_BY(g_mutex) = 0;   // wall seconds at offset 0
double g_manualOffset OL_GUARDED_BY(g_mutex) = 0;  // seconds advanced so far
constexpr double kManualBootAge = 3600.0;  // the simulated device booted an hour before the test

double realSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
}  // namespace

Date Clock::now() {
    if (g_manual.load()) {
        platform::MutexLock lock(g_mutex);
        return Date{g_manualStart + g_manualOffset};
    }
    return Date{realSeconds(CLOCK_REALTIME)};
}

double Clock::monotonic() {
    if (g_manual.load()) {
        platform::MutexLock lock(g_mutex);
        // The start date plays no part: after advancing 5 seconds this gives 3605, whatever the
        // wall date.
        return kManualBootAge + g_manualOffset;
    }
    return realSeconds(CLOCK_MONOTONIC);
}

double Clock::upTime() {
    if (g_manual.load()) {
        if (!g_bootAvailable.load()) return -1;
        platform::MutexLock lock(g_mutex);
        return kManualBootAge + g_manualOffset;
    }
    // Boot time as the kernel keeps it: wall time minus time since boot, both read now.
    timespec wall{}, boot{};
    if (clock_gettime(CLOCK_REALTIME, &wall) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return -1;
    long bootSec = wall.tv_sec - boot.tv_sec;
    long bootUsec = (wall.tv_nsec - boot.tv_nsec) / 1000;
    // Borrows a second when the microseconds go negative: wall 1000.2 and boot 300.5 give 700 s
    // and -300000 us, which become 699 s and 700000 us.
    if (bootUsec < 0) {
        bootUsec += 1000000;
        bootSec -= 1;
    }
    if (bootSec == 0) return -1;
    long nowUsec = wall.tv_nsec / 1000;
    return static_cast<double>(wall.tv_sec - bootSec) + static_cast<double>(nowUsec - bootUsec) / 1000000.0;
}

namespace testing {

void useManualClock(Date start) {
    platform::MutexLock lock(g_mutex);
    g_manualStart = start.secondsSince1970;
    g_manualOffset = 0;
    // Set after both numbers, so a reader that sees manual mode finds them ready.
    g_manual.store(true);
}

bool isManualClock() { return g_manual.load(); }

void setBootTimeAvailable(bool available) { g_bootAvailable.store(available); }

void advanceClockWithoutTimers(double seconds) {
    // Written as a negation so that NaN is rejected too, along with zero and negative steps.
    if (!(seconds > 0)) return;
    platform::MutexLock lock(g_mutex);
    g_manualOffset += seconds;
}

}  // namespace testing

}  // namespace platform

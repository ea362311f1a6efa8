// Queue controls of tests and simulated hosts.
#pragma once

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Main thread only: pumps the main queue until every queue is empty (or its
// worker waits on a semaphore, a gate or a clock sleep) and no timer is due.
// False when that did not happen within `safetySeconds` of real time.
bool runUntilIdle(double safetySeconds = 30);

// Number of refused sync calls so far (tests check that none happened).
int refusedSyncCount();

}  // namespace platform::testing

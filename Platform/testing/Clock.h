// The manual clock of tests and simulated hosts: it starts at a fixed date and
// moves only when advanced.
#pragma once

#include "Platform/Value.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Switches the process to the manual clock starting at `start`. Call before
// anything reads the clock (a test's first line).
void useManualClock(Date start = Date{1767225600.0} /* 2026-01-01 UTC */);
bool isManualClock();

// Moves the manual clock forward, firing every timer it passes at its own
// time and letting the work settle after each.
void advanceClock(double seconds);
// Moves the manual clock without firing anything (a suspended process).
void advanceClockWithoutTimers(double seconds);

// Manual clock only: make the boot time unreadable (upTime gives -1).
void setBootTimeAvailable(bool available);

}  // namespace platform::testing

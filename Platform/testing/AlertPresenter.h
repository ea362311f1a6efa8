// The user's side of the simulated alerts: read what was shown, press buttons.
// One alert is on screen at a time, the oldest one not yet dismissed; the
// others wait behind it and their buttons cannot be pressed yet.
#pragma once

#include <optional>
#include <vector>

#include "Platform/AlertPresenter.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

std::vector<ShownAlert> shownAlerts();
std::vector<ShownAlert> visibleAlerts();

// Presses the cancel button (false when the alert has none, is gone or is not on screen).
bool pressAlertCancel(int id);
// Presses the other button at `index` (false when out of range, gone or not on screen).
bool pressAlertOther(int id, int index);

// The alert on screen, if any.
std::optional<ShownAlert> alertOnScreen();
// Taps the other button at `index` (from 0) of the alert on screen; false when
// there is no alert or no such button.
bool tapButton(int index);
// Taps the cancel button of the alert on screen.
bool tapCancel();

}  // namespace platform::testing

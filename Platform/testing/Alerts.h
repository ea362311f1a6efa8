// Test and simulated-host controls of the alert presenter: the alert on
// screen, and taps on its buttons by position.
#pragma once

#include <optional>
#include <vector>

#include "Platform/AlertPresenter.h"

namespace platform::testing {

// The alert on screen (the oldest one not yet dismissed), if any.
std::optional<ShownAlert> alertOnScreen();
// Every alert shown so far, dismissed ones included, oldest first.
std::vector<ShownAlert> shownAlerts();
// Taps the other button at `index` (from 0) of the alert on screen; false when
// there is no alert or no such button.
bool tapButton(int index);
// Taps the cancel button of the alert on screen.
bool tapCancel();

}  // namespace platform::testing

// The user's side of the simulated alerts: read what was shown, press buttons.
#pragma once

#include <vector>

#include "Platform/AlertPresenter.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

std::vector<ShownAlert> shownAlerts();
std::vector<ShownAlert> visibleAlerts();

// Presses the cancel button (false when the alert has none or is gone).
bool pressAlertCancel(int id);
// Presses the other button at `index` (false when out of range or gone).
bool pressAlertOther(int id, int index);

}  // namespace platform::testing

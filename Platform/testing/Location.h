// Test controls of the simulated location services: where the device is,
// what the user allows, and what the device offers.
#pragma once

#include <optional>

#include "Platform/LocationManager.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// The device moves to `coordinate` now: running updates deliver the fix, it
// becomes the last known location when a service is running, and monitored
// regions that it enters or leaves report it (with "always" authorization).
void moveDevice(const Coordinate& coordinate);
// The device's position, none before the first move.
std::optional<Coordinate> devicePosition();
// The fix the device keeps from earlier (any age); none clears it.
void setLastKnownLocation(const std::optional<Location>& location);

// The user changes the authorization in the settings; every manager's
// delegate hears of a change.
void setLocationAuthorization(AuthorizationStatus status);
// What the user answers to a request while the status is not determined
// (always, unless set).
void setLocationAuthorizationAnswer(AuthorizationStatus status);

void setSignificantLocationChangeMonitoringAvailable(bool available);
// Negative: region monitoring is not available on the device.
void setMaximumRegionMonitoringDistance(double metres);

// Whether some manager has standard updates, or significant changes, running.
bool isUpdatingLocation();
bool isMonitoringSignificantLocationChanges();

}  // namespace platform::testing

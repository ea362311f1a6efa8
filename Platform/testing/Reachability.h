// The device's network, as tests and simulated hosts change it. Every change
// reaches the monitors' handlers and the observers on the main queue.
#pragma once

#include "Platform/Reachability.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

void setNetworkStatus(NetworkStatus status);

}  // namespace platform::testing

// Test and simulated-host controls of URL opening on the simulated device.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace platform::testing {

// Every URL the application handed over, in order.
std::vector<std::string> openedURLs();
void clearOpenedURLs();
// The URL schemes that some application takes (default: http, https, mailto, tel, sms).
void setOpenableSchemes(std::set<std::string> schemes);

}  // namespace platform::testing

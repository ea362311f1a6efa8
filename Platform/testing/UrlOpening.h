// Test controls of URL opening: what the application was asked to open, and
// the schemes other applications of the simulated device handle.
#pragma once

#include <string>
#include <vector>

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

struct OpenedURL {
    std::string url;
    bool withOptions;  // through the options form (system version 10 and later)
    bool opened;
};

// Every opening asked for so far, in order.
std::vector<OpenedURL> openedURLs();
// Some application of the device now handles `scheme` (the host's own, a partner's).
void addURLScheme(const std::string& scheme);

}  // namespace platform::testing

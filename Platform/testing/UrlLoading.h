// URL-loading counters.
#pragma once

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Number of requests handed to the transport so far (tests check that nothing
// left before it should).
long sentRequestCount();

}  // namespace platform::testing

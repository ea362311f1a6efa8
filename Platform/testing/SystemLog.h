// The device console as tests read it.
#pragma once

#include <string>
#include <vector>

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Entries written so far, oldest first.
std::vector<std::string> systemLogEntries();
void clearSystemLog();

}  // namespace platform::testing

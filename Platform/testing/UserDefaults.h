// User-defaults controls: what another process (the Settings app, an
// extension) writes to a suite's file.
#pragma once

#include <string>

#include "Platform/Value.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Changes a key in a suite's file as another process would, without touching
// any in-memory copy ("" names the standard suite; a null value removes the key).
void writeUserDefaultsExternally(const std::string& suiteName, const std::string& key, const Value& value);

}  // namespace platform::testing

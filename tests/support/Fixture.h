// Base fixture: every test gets the manual clock and a sandbox of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Sandbox.h"
#include "Platform/SystemLog.h"
#include "Platform/Value.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"

namespace platform {
// Readable values in test failures.
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.description(); }
}  // namespace platform

namespace oltest {

// A fresh, empty folder for one test (under the build tree when known).
std::filesystem::path freshDirectory(const std::string& tag);

// System-log entries that contain `needle`.
std::vector<std::string> logLinesContaining(const std::string& needle);

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Pumps the main queue until all work is done.
    void settle() { ASSERT_TRUE(platform::testing::runUntilIdle()); }
    void advance(double seconds) { platform::testing::advanceClock(seconds); }
    std::filesystem::path sandbox_;
};

}  // namespace oltest

#include "support/Fixture.h"

#include <cstdlib>
#include <random>

#include "Platform/Bundle.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "Platform/testing/SystemLog.h"
#include "support/RequestManagerView.h"

namespace oltest {

namespace fs = std::filesystem;

fs::path freshDirectory(const std::string& tag) {
    fs::path base;
    if (const char* b = std::getenv("OL_BINARY_DIR"))
        base = fs::path(b) / "test-sandboxes";
    else
        base = fs::temp_directory_path() / "ol-test-sandboxes";
    std::random_device rd;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (auto& c : name)
        if (c == '/') c = '_';
    fs::path dir = base / (name + "-" + tag + "-" + std::to_string(rd()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> logLinesContaining(const std::string& needle) {
    std::vector<std::string> out;
    for (auto& e : platform::testing::systemLogEntries())
        if (e.find(needle) != std::string::npos) out.push_back(e);
    return out;
}

void SandboxTest::SetUp() {
    platform::testing::useManualClock();
    sandbox_ = freshDirectory("sandbox");
    platform::Sandbox::setRoot(sandbox_);
    platform::testing::clearSystemLog();
    // Every log the request manager accepts from the start, for the tests that read them.
    OLRequestManagerTestView::recordAcceptedLogs();
    // No test reaches a public host: the default API domain is a closed
    // loopback port (tests with the loopback backend point the client at it).
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
}

void SandboxTest::TearDown() {
    // Let queued work finish before the process ends.
    platform::testing::runUntilIdle(10);
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(sandbox_, ec);
}

}  // namespace oltest

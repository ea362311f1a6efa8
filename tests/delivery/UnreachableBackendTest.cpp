// A key check that fails: the console keeps its one line for it and, in
// debug mode, says what went wrong and where (the transport's own reason, or
// the backend's refusal).
#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "DeliveryFixture.h"
#include "Platform/testing/Application.h"
#include "support/CaseName.h"

namespace {

struct UnreachableCase {
    const char* what;
    bool https;
    enum class Authority { Given, None, MissingFile } authority;
    bool closedPort;
    bool keyRefused;
    const char* reason;  // in the debug line; "@file" stands for the missing file's path
};

class UnreachableBackendTest : public oltest::BackendTest, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableBackendTest, TheDebugLineGivesTheTransportsReason) {
    const auto& c = GetParam();
    startBackend(c.https);
    std::string missing = (sandbox_ / "no-such-authority.pem").string();
    if (c.authority == UnreachableCase::Authority::None) platform::net::setExtraCAFile("");
    if (c.authority == UnreachableCase::Authority::MissingFile) platform::net::setExtraCAFile(missing);
    if (c.closedPort) api()->setAPIEnvironment("", "api.localhost:9", backend_->protocol());
    if (c.keyRefused) backend_->setValidApiKeys({"another-key"});

    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, true, platform::Value()));
    for (int i = 0; i < 3; ++i) advance(61);
    settle();

    EXPECT_EQ(backend_->requests("deployment").empty(), !c.keyRefused);
    // Each failed try: the line that was always there, then what went wrong.
    auto kept = oltest::logLinesContaining("OL DEBUG: ERROR - No connection or wrong API Key");
    auto lines = oltest::logLinesContaining("OL DEBUG: Could not check the API key with " + api()->APIURL() + ": ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.size(), kept.size());
    std::string reason = c.reason;
    if (reason == "@file") reason = "could not load the extra certificate authority file " + missing;
    for (auto& line : lines) EXPECT_NE(line.find(reason), std::string::npos) << line;
}

using A = UnreachableCase::Authority;
INSTANTIATE_TEST_SUITE_P(
    Causes, UnreachableBackendTest,
    ::testing::Values(UnreachableCase{"closed_port", true, A::Given, true, false, "Couldn't connect to server"},
                      UnreachableCase{"authority_not_trusted", true, A::None, false, false, "SSL certificate problem"},
                      UnreachableCase{"authority_file_missing", true, A::MissingFile, false, false, "@file"},
                      UnreachableCase{"key_refused", false, A::Given, false, true, "Invalid API key"}),
    oltest::CaseName());

}  // namespace

// The console of a build for the library's own developers (OLDevDebugMode
// on), which writes every request the library makes: the API key never
// appears there, while the rest of each body and query does.
#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "Managers/InApp Template Managers/OLDownloadZipManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Services/OLAPIManager.h"
#include "delivery/DeliveryFixture.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/SystemLog.h"

using namespace platform;

namespace {

class DevModeConsoleTest : public oltest::BackendTest {};

TEST_F(DevModeConsoleTest, TheKeyIsMaskedWhereverARequestIsWritten) {
    ASSERT_TRUE(OLDevDebugMode);
    const std::string key = "s3cret-API-key";
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(key, std::nullopt, false, true, Value()));
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("dev-event"), Value()));
    for (int i = 0; i < 10; ++i) advance(61);
    settle();
    ASSERT_EQ(backend_->requests("deployment").at(0).json()["OLID"].stringOr(), key);
    ASSERT_EQ(backend_->requests("campaigns").at(0).param("OLID"), key);
    // A package URL carries the key in its query too.
    OLDownloadZipManager::sharedZipManager()->downloadZipAtUrlString(
        "http://cdn.example/p.zip?OLID=" + key + "&lang=en", "dev-campaign");
    settle();

    for (auto& line : platform::testing::systemLogEntries()) EXPECT_EQ(line.find(key), std::string::npos) << line;
    auto posts = oltest::logLinesContaining("created request with URL:");
    ASSERT_GE(posts.size(), 4u);
    EXPECT_FALSE(oltest::logLinesContaining(R"("OLID":"********")").empty());
    EXPECT_FALSE(oltest::logLinesContaining("queryString:OLID=********&").empty());
    EXPECT_FALSE(oltest::logLinesContaining("dev-event").empty()) << "the rest of a body is still written";
    EXPECT_FALSE(oltest::logLinesContaining("p.zip?OLID=********&lang=en").empty());
}

TEST(MaskedForConsoleTest, EveryValueOfTheKeyIsMaskedAndNothingElse) {
    struct Case {
        std::string text, masked;
    } cases[] = {
        {R"({"OLID":"k1","sdkPlatform":"iOS"})", R"({"OLID":"********","sdkPlatform":"iOS"})"},
        {R"({ "OLID" : "k\"1\\" , "x": 1})", R"({ "OLID" : "********" , "x": 1})"},
        {R"({"a":{"OLID":"k1"},"OLID":"k2"})", R"({"a":{"OLID":"********"},"OLID":"********"})"},
        {R"({"OLID":null})", R"({"OLID":null})"},
        {R"({"OLID":"unterminated)", R"({"OLID":"********)"},
        {"OLID=k1&deviceId=d", "OLID=********&deviceId=d"},
        {"deviceId=d&OLID=k1", "deviceId=d&OLID=********"},
        {"https://acme.api/api/campaigns?lang=en&OLID=k1#top", "https://acme.api/api/campaigns?lang=en&OLID=********#top"},
        {"https://acme.api/api/campaigns?OLID=k1", "https://acme.api/api/campaigns?OLID=********"},
        {"XOLID=k1&NOTOLID=k2", "XOLID=k1&NOTOLID=k2"},
        {"no key here", "no key here"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(OLAPIManager::maskedForConsole(c.text), c.masked) << c.text;
}

}  // namespace

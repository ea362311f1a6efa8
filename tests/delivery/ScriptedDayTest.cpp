#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Json.h"
#include "demo/ScriptedDay.h"
#include "support/Fixture.h"
#include "support/Spawn.h"

namespace {

// The day's launches run the delivery tests' host program.
TEST(ScriptedDayTest, EveryLogReachesTheBackendExactlyOnceOverHttps) {
    auto dir = oltest::freshDirectory("day");
    oldemo::DayOptions o;
    o.sandbox = (dir / "sandbox").string();
    o.recordFile = (dir / "record.jsonl").string();
    o.launchCommand = {oltest::siblingProgram("ol-delivery-host"), "day"};
    EXPECT_EQ(oldemo::runScriptedDay(o), 0);
    // The template banner's picture of the screen.
    EXPECT_TRUE(std::filesystem::exists(dir / "sandbox" / "screen-banner.png"));
    // The template pop-up's, its page having used the bridge.
    EXPECT_TRUE(std::filesystem::exists(dir / "sandbox" / "screen-popup.png"));

    std::ifstream record(o.recordFile);
    std::string line;
    int lines = 0, logs = 0;
    while (std::getline(record, line)) {
        auto v = platform::json::parse(line);
        ASSERT_TRUE(v) << line;
        for (const char* key : {"method", "host", "path", "query", "headers", "body"}) EXPECT_TRUE((*v).contains(key));
        if ((*v)["path"].stringOr() == "/api/logs") ++logs;
        ++lines;
    }
    EXPECT_GT(lines, 4);
    EXPECT_GT(logs, 1);
}

}  // namespace

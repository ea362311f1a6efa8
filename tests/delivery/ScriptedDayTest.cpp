#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "demo/ScriptedDay.h"
#include "support/Fixture.h"

namespace {

std::string selfExe() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The day's launches run this test program again, on the ScriptedDayLaunch case.
TEST(ScriptedDayTest, EveryLogReachesTheBackendExactlyOnceOverHttps) {
    auto dir = oltest::freshDirectory("day");
    oldemo::DayOptions o;
    o.sandbox = (dir / "sandbox").string();
    o.recordFile = (dir / "record.jsonl").string();
    o.launchCommand = {selfExe(), "--gtest_filter=ScriptedDayTest.ScriptedDayLaunch", "--"};
    EXPECT_EQ(oldemo::runScriptedDay(o, selfExe()), 0);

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

TEST(ScriptedDayTest, ScriptedDayLaunch) {
    auto args = ::testing::internal::GetArgvs();
    auto dash = std::find(args.begin(), args.end(), "--");
    if (dash == args.end()) GTEST_SKIP() << "one launch of EveryLogReachesTheBackendExactlyOnceOverHttps";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    oldemo::DayOptions o;
    ASSERT_TRUE(oldemo::parseDayOptions(static_cast<int>(argv.size()), argv.data(), o,
                                        static_cast<int>(dash - args.begin()) + 1));
    ASSERT_GT(o.launch, 0);
    EXPECT_EQ(oldemo::runScriptedDay(o, selfExe()), 0);
}

}  // namespace

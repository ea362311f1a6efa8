// The short form of the crash-consistency check (docs/reliability.md has the
// full run): seeded kills of a host that logs, sets attributes and keeps a
// campaign counting, each relaunch delivering to the loopback backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Sandbox.h"
#include "support/Fixture.h"
#include "support/Spawn.h"

namespace {

struct CheckRun {
    int exitCode;
    std::string text;  // the figures and every problem found
};

CheckRun runCrashCheck(const std::string& tag, std::vector<std::string> args) {
    auto work = oltest::freshDirectory(tag);
    auto output = (work.parent_path() / (work.filename().string() + ".txt")).string();
    oltest::ChildOptions options;
    options.outputFile = output;
    args.insert(args.begin(), oltest::siblingProgram("ol-crashcheck"));
    args.insert(args.end(), {"--work", (work / "run").string()});
    auto run = oltest::runChild(args, options);
    auto text = platform::Sandbox::readFile(output).value_or("");
    std::printf("%s", text.c_str());
    return {run.exitCode(), run.description() + "\n" + text};
}

TEST(CrashConsistencyTest, TwentyKillsLoseNothingThatReachedTheFile) {
    auto run = runCrashCheck("crashcheck", {"--kills", "20", "--seed", "18", "--events", "200"});
    EXPECT_EQ(run.exitCode, 0) << run.text;
    EXPECT_NE(run.text.find("| Lost after reaching the request file | 0 |"), std::string::npos) << run.text;
}

// The figure of a row of the check's table ("| label | N |"), -1 when absent.
long figure(const std::string& text, const std::string& label) {
    auto at = text.find("| " + label + " | ");
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + label.size() + 5, nullptr, 10);
}

// On a slow disk the write that records a launch's last answer is still
// under way when its queue is empty. With seed 24 the first launch ends by
// itself (its batches never reach the kill at the third), the second is
// killed at intake before it sends: a launch that ended before that write
// would leave its delivered events in the file for the third to send again.
// How many batches a launch sends depends on its threads, so a kill while
// sending may still come: what it sends again is then explained by it.
TEST(CrashConsistencyTest, ALaunchThatEndsLeavesNothingToSendAgainOnASlowDisk) {
    auto run = runCrashCheck("crashcheck-slow",
                             {"--kills", "1", "--seed", "24", "--events", "200", "--slow-writes", "100"});
    EXPECT_EQ(run.exitCode, 0) << run.text;
    EXPECT_EQ(run.text.find("ended by itself leaving"), std::string::npos) << run.text;
    long extra = figure(run.text, "Delivered twice or more (extra deliveries)");
    ASSERT_GE(extra, 0) << run.text;
    EXPECT_EQ(extra, figure(run.text, "... explained by an answer the killed launch never recorded")) << run.text;
}

}  // namespace

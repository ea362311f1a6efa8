// The short form of the crash-consistency check (docs/reliability.md has the
// full run): 20 seeded kills of a host that logs, sets attributes and keeps a
// campaign counting, each relaunch delivering to the loopback backend.
#include <gtest/gtest.h>

#include "Platform/Sandbox.h"
#include "support/Fixture.h"
#include "support/Spawn.h"

namespace {

TEST(CrashConsistencyTest, TwentyKillsLoseNothingThatReachedTheFile) {
    auto work = oltest::freshDirectory("crashcheck");
    auto output = (work.parent_path() / (work.filename().string() + ".txt")).string();
    oltest::ChildOptions options;
    options.outputFile = output;
    auto run = oltest::runChild({oltest::siblingProgram("ol-crashcheck"), "--kills", "20", "--seed", "18", "--events",
                                 "200", "--work", (work / "run").string()},
                                options);
    auto text = platform::Sandbox::readFile(output).value_or("");
    EXPECT_EQ(run.exitCode(), 0) << run.description() << "\n" << text;
    EXPECT_NE(text.find("| Lost after reaching the request file | 0 |"), std::string::npos) << text;
    std::printf("%s", text.c_str());
}

}  // namespace

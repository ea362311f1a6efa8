// A real relaunch: a child process of the simulated host logs, then crashes;
// this process then launches on the same sandbox and finds the crash log.
#include <gtest/gtest.h>

#include "Platform/CrashReporter.h"
#include "Managers/OLLog.h"
#include "SessionsSupport.h"
#include "support/CaseName.h"
#include "support/Spawn.h"

using namespace sessiontest;

namespace {

// Runs the host program as a child on this test's sandbox, first in a mode that crashes or exits,
// then as "relaunch", and inspects the files both leave behind. This process never configures the
// library: it only reads the crash reports and the request file. Between the two runs the report
// is still stored in full; after the second it has been consumed and its reduced form sits in the
// crashed session.
std::string hostPath() { return oltest::siblingProgram("ol-sessions-host"); }

// Runs the host to its end.
oltest::ChildResult runHost(const std::string& sandbox, const std::string& mode) {
    oltest::ChildOptions options;
    // The sanitizers' own fault handlers stand aside for the library's; a dying
    // child has no leaks worth reporting.
    options.environment = {
        "ASAN_OPTIONS=handle_segv=0:handle_abort=0:allow_user_segv_handler=1:detect_leaks=0",
        "TSAN_OPTIONS=handle_segv=0:handle_abort=0:allow_user_segv_handler=1:report_signal_unsafe=0"};
    return oltest::runChild({hostPath(), sandbox, mode}, options);
}

struct CrashCase {
    // Handed to the host as its last argument; it also selects the checks for the kind of crash.
    const char* mode;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.mode; }

class RelaunchTest : public oltest::SandboxTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RelaunchTest, CrashOfTheLastRunComesBackAsACrashLog) {
    auto run = runHost(sandbox_.string(), GetParam().mode);
    ASSERT_TRUE(run.started) << "could not start " << hostPath();
    // It died: by a signal or, under a sanitizer that reports the signal, with an error exit.
    ASSERT_NE(run.exitCode(), 0) << run.description();
    // Exit codes 2 to 4 are the host's own failures. They are nonzero too, so without this line a
    // broken setup would pass for a crash.
    ASSERT_FALSE(run.exitCode() >= 2 && run.exitCode() <= 4) << "host failed before crashing: " << run.description();
    // This process sees the child's report because both use the same sandbox.
    ASSERT_EQ(platform::CrashReporter::reportCount(), 1u);
    {
        // The stored report whole, before the pickup leaves its images out.
        auto stored = platform::CrashReporter::allReports();
        ASSERT_EQ(stored.size(), 1u);
        for (const auto& image : *stored[0]["binary_images"].array())
            EXPECT_TRUE(image["cpu_type"].isInt() && image["cpu_subtype"].isInt()) << image["name"].stringOr();
        for (const char* key : {"cpu_type", "cpu_subtype", "binary_cpu_type", "binary_cpu_subtype"})
            EXPECT_TRUE(stored[0]["system"][key].isInt()) << key;
#if defined(__x86_64__)
        const Value& notable = stored[0]["crash"]["threads"][0]["notable_addresses"];
        // Only a signal brings processor registers with it, so only this mode has addresses to
        // describe.
        if (std::string(GetParam().mode) == "segv") {
            // The stack pointer and the instruction pointer point into mapped memory, and so do stack words.
            for (const char* reg : {"rsp", "rip"}) {
                // The described address must be the very value of the register in the same report.
                EXPECT_EQ(notable[reg]["address"], stored[0]["crash"]["threads"][0]["registers"]["basic"][reg]) << reg;
                EXPECT_TRUE(notable[reg]["type"].isString()) << reg;
            }
            // The names of stack entries contain their address, which differs between runs, so
            // they are searched by prefix.
            bool stackWord = false;
            for (const auto& [name, description] : *notable.dictionary())
                if (name.rfind("stack@0x", 0) == 0 && description["address"].isInt()) stackWord = true;
            EXPECT_TRUE(stackWord) << notable.description();
            // The flags register holds no address and must not be described as one.
            EXPECT_FALSE(notable.contains("rflags"));
        } else {
            EXPECT_TRUE(notable.isNull());  // no processor state for an exception
        }
#endif
    }

    // The next launch of the same host.
    auto next = runHost(sandbox_.string(), "relaunch");
    // The relaunched host has to end cleanly, or the file read below may be incomplete.
    ASSERT_EQ(next.exitCode(), 0) << next.description();
    // The pickup removes the report, so a third launch would not log the same crash again.
    EXPECT_EQ(platform::CrashReporter::reportCount(), 0u);
    Value list = requestFile();
    // The crashed session, closed by the pickup, and the session of the new launch.
    ASSERT_EQ(list.size(), 2u);
    const Value& crashed = list[0];
    ASSERT_EQ(logNames(crashed), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground,
                                                           "before the end", OLLogNameCrash, OLLogNameEndSession}));
    EXPECT_TRUE(crashed["sessionEnded"].boolOr(false));
    // Index 3 follows the start log, the enter-foreground log and "before the end".
    Value crash = logs(crashed)[3];
    EXPECT_EQ(crash["type"], Value(0));
    // The crash log takes the session's last log date.
    EXPECT_EQ(crash["date"], crashed["lastLogDate"]);
    const Value& report = crash["details"];
    EXPECT_EQ(report["report"]["type"], Value("standard"));
    auto ts = report["report"]["timestamp"].stringOr();
    ASSERT_FALSE(ts.empty());
    // The trailing Z marks the time as UTC.
    EXPECT_EQ(ts.back(), 'Z');
    const Value& error = report["crash"]["error"];
    const Value& thread = report["crash"]["threads"][0];
    EXPECT_EQ(thread["crashed"], Value(true));
    EXPECT_FALSE(report["crash"]["diagnosis"].stringOr().empty());
    // Looks through all frames, since the crashing function need not be the top one: a thrown
    // exception has runtime frames above it.
    bool hostFrame = false;
    for (const auto& f : *thread["backtrace"]["contents"].array())
        if (f["symbol_name"].stringOr().find("hostCrashHere") != std::string::npos) hostFrame = true;
    EXPECT_TRUE(hostFrame) << "no symbolicated frame of the host";
    if (std::string(GetParam().mode) == "segv") {
        EXPECT_EQ(error["type"], Value("signal"));
        EXPECT_EQ(error["signal"]["name"], Value("SIGSEGV"));
        // An access refused by the page's protection, as opposed to SEGV_MAPERR for an unmapped
        // address.
        EXPECT_EQ(error["signal"]["code_name"], Value("SEGV_ACCERR"));
#if defined(__x86_64__)
        EXPECT_TRUE(thread["registers"]["basic"].contains("rip"));
        const Value& stack = thread["stack"];
        EXPECT_EQ(stack["grow_direction"], Value("-"));
        // The dump covers 240 bytes, written as two hex digits each, hence the 480 characters
        // below. Two missing bounds would give 0 and fail.
        EXPECT_EQ(stack["dump_end"].intOr(0) - stack["dump_start"].intOr(0), 240);
        EXPECT_EQ(stack["contents"].stringOr().size(), 480u);
        EXPECT_EQ(stack["overflow"], Value(false));
#endif
    } else {
        // The exception is reported by its C++ type and message rather than by the abort signal
        // that ends the process.
        EXPECT_EQ(error["type"], Value("cpp_exception"));
        EXPECT_EQ(error["cpp_exception"]["name"], Value("std::runtime_error"));
        EXPECT_EQ(error["reason"], Value("host gave up"));
    }
    // The new launch's own session.
    EXPECT_EQ(logNames(list[1]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
}

INSTANTIATE_TEST_SUITE_P(Crashes, RelaunchTest, ::testing::Values(CrashCase{"segv"}, CrashCase{"exception"}),
                         oltest::CaseName());

class RelaunchExitTest : public oltest::SandboxTest {};

TEST_F(RelaunchExitTest, CleanExitLeavesTheSessionToBeClosedAsTerminated) {
    auto run = runHost(sandbox_.string(), "exit");
    ASSERT_EQ(run.exitCode(), 0) << run.description();
    // A clean exit stores no report, so the next launch has only the open session to go by.
    EXPECT_EQ(platform::CrashReporter::reportCount(), 0u);
    auto next = runHost(sandbox_.string(), "relaunch");
    ASSERT_EQ(next.exitCode(), 0) << next.description();
    Value list = requestFile();
    ASSERT_EQ(list.size(), 2u);
    // Same beginning as in the crash case, but the next launch closes the session with a
    // terminated log in place of a crash log.
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground,
                                                           "before the end", OLLogNameApplicationTerminated,
                                                           OLLogNameEndSession}));
}

// A host that ends its process right after the termination, having waited
// only for the library's writes, leaves the session ended in the file; the
// next launch finds nothing to close.
TEST_F(RelaunchExitTest, TerminationWrittenBeforeTheProcessEnds) {
    auto run = runHost(sandbox_.string(), "terminate");
    ASSERT_EQ(run.exitCode(), 0) << run.description();
    const std::vector<std::string> terminated{OLLogNameStartSession, OLLogNameEnterForeground, "before the end",
                                              OLLogNameApplicationTerminated, OLLogNameEndSession};
    Value list = requestFile();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(logNames(list[0]), terminated);
    EXPECT_TRUE(list[0]["sessionEnded"].boolOr(false));
    auto next = runHost(sandbox_.string(), "relaunch");
    ASSERT_EQ(next.exitCode(), 0) << next.description();
    list = requestFile();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(logNames(list[0]), terminated);
}

}  // namespace

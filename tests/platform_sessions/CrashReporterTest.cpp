// Reading the crash reporter's store: the fix-ups, the order and the limit.
#include <elf.h>
#include <gtest/gtest.h>

#include <set>

#include "Platform/CrashReporter.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/Uuid.h"
#include "support/Fixture.h"

using platform::CrashReporter;
using platform::Value;

namespace {

// Checks what the crash reporter gives back when reports are written, read and deleted. Some tests
// put hand-made JSON straight into the store folder, so they control both file names and contents;
// others let reportUserException write a report about the running process. Both kinds then read
// through allReports and compare fields of the parsed values. The store is a folder on disk, so
// reports written earlier in a test are still there for later reads, up to the limit on how many
// are returned.
class CrashReporterTest : public oltest::SandboxTest {};

// A report as the handler writes it, with what reading must fix.
const char* kRawReport = R"({"report":{"version":"3.2.0","id":"0A1B2C3D-0000-4000-8000-000000000001",
"process_name":"host","timestamp":1767225600,"type":"standard"},
"binary_images":[{"image_addr":4096,"name":"/usr/lib/libx.so","uuid":null}],
"process":{},"system":{"model":"simulator","boot_time":1767222000,"app_start_time":1767225000,"CFBundleName":null},
"crash":{"error":{"cpp_exception":{"name":"St13runtime_error"},"address":0,"reason":"bad","type":"cpp_exception"},
"threads":[{"backtrace":{"contents":[{"instruction_addr":1,"symbol_name":"_ZN4demo5crashEv"},
{"instruction_addr":2,"symbol_name":"main"}],"skipped":0},"index":0,"name":null,"crashed":true,"current_thread":true}]},
"user":{},"debug":{}})";

// Returns void because ASSERT_TRUE leaves its function with a plain return. A failed write
// therefore ends only this helper; the calling test goes on and meets its own checks on the number
// of reports.
void storeRaw(const std::string& name, const std::string& text) {
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(CrashReporter::storePath() / name, text));
}

TEST_F(CrashReporterTest, ReadingAppliesTheFixUps) {
    storeRaw("report-0000000000000001-0000.json", kRawReport);
    auto reports = CrashReporter::allReports();
    // This check has to be fatal, since indexing an empty list on the next line would be out of
    // range.
    ASSERT_EQ(reports.size(), 1u);
    const Value& r = reports[0];
    // Seconds since 1970 become UTC text: 1767225600 is the first midnight of 2026. The boot time
    // is 3600 seconds less, so 23:00 the day before, and the start time 600 less, so 23:50.
    EXPECT_EQ(r["report"]["timestamp"], Value("2026-01-01T00:00:00Z"));
    EXPECT_EQ(r["system"]["boot_time"], Value("2025-12-31T23:00:00Z"));
    EXPECT_EQ(r["system"]["app_start_time"], Value("2025-12-31T23:50:00Z"));
    // The raw report holds null here, and reading drops the key altogether, as it does for the
    // bundle name and the thread name below.
    EXPECT_FALSE(r["binary_images"][0].contains("uuid"));
    EXPECT_FALSE(r["system"].contains("CFBundleName"));
    const Value& thread = r["crash"]["threads"][0];
    EXPECT_FALSE(thread.contains("name"));
    // Mangled names become readable, while a plain C name such as main passes through unchanged.
    EXPECT_EQ(thread["backtrace"]["contents"][0]["symbol_name"], Value("demo::crash()"));
    EXPECT_EQ(thread["backtrace"]["contents"][1]["symbol_name"], Value("main"));
    EXPECT_EQ(r["crash"]["error"]["cpp_exception"]["name"], Value("std::runtime_error"));
    // The raw report has no diagnosis, so reading adds one, and it must be worded with the
    // demangled names.
    auto diagnosis = r["crash"]["diagnosis"].stringOr();
    EXPECT_NE(diagnosis.find("std::runtime_error"), std::string::npos) << diagnosis;
    EXPECT_NE(diagnosis.find("demo::crash()"), std::string::npos) << diagnosis;
}

TEST_F(CrashReporterTest, OldestFirstAndAtMostFive) {
    for (int i = 1; i <= 7; ++i) {
        // Parsed afresh on each pass, so the stored files differ only in their id.
        auto parsed = platform::json::parse(kRawReport);
        (*parsed)["report"]["id"] = "id-" + std::to_string(i);
        char name[64];
        // Sixteen zero-padded hexadecimal digits keep the names equally long, so sorting by name
        // equals sorting by number.
        std::snprintf(name, sizeof name, "report-%016x-0000.json", i);
        storeRaw(name, *platform::json::write(*parsed));
    }
    // A file that is not a report is ignored.
    storeRaw("report-0000000000000008-0000.json", "{half");
    auto reports = CrashReporter::allReports();
    // Files 1 to 8 are stored and the limit picks 4 to 8. File 8 is cut-off JSON and still uses up
    // its place, so 4 to 7 remain and 3 does not move in.
    ASSERT_EQ(reports.size(), 4u);  // the five newest files, one of them unreadable
    EXPECT_EQ(reports.front()["report"]["id"], Value("id-4"));
    EXPECT_EQ(reports.back()["report"]["id"], Value("id-7"));
    CrashReporter::deleteAllReports();
    EXPECT_EQ(CrashReporter::reportCount(), 0u);
    EXPECT_TRUE(CrashReporter::allReports().empty());
}

TEST_F(CrashReporterTest, UserReportUsesTheHandlersWriter) {
    ASSERT_TRUE(CrashReporter::reportUserException("Trouble", "it broke"));
    auto reports = CrashReporter::allReports();
    ASSERT_EQ(reports.size(), 1u);
    const Value& r = reports[0];
    EXPECT_EQ(r["report"]["version"], Value("3.2.0"));
    EXPECT_TRUE(r["report"]["timestamp"].isString());
    EXPECT_TRUE(r["binary_images"].isArray());
    EXPECT_EQ(r["process"], Value(platform::Dictionary{}));
    EXPECT_EQ(r["crash"]["error"]["type"], Value("user"));
    EXPECT_EQ(r["crash"]["error"]["user_reported"]["name"], Value("Trouble"));
    EXPECT_EQ(r["crash"]["error"]["reason"], Value("it broke"));
    EXPECT_FALSE(r["crash"]["threads"][0]["backtrace"]["contents"].array()->empty());
    EXPECT_EQ(r["user"], Value(platform::Dictionary{}));
    EXPECT_EQ(r["debug"], Value(platform::Dictionary{}));
    for (const char* key : {"system_name", "system_version", "machine", "model", "kernel_version", "jailbroken",
                            "CFBundleExecutable", "cpu_arch", "process_id", "memory"})
        EXPECT_TRUE(r["system"].contains(key)) << key;
}

TEST_F(CrashReporterTest, CpuFactsComeFromTheElfHeadersAndTheRunningArchitecture) {
    ASSERT_TRUE(CrashReporter::reportUserException("Trouble", ""));
    auto reports = CrashReporter::allReports();
    ASSERT_EQ(reports.size(), 1u);
    const Value& system = reports[0]["system"];
#if defined(__x86_64__)
    const std::int64_t machine = EM_X86_64;
#elif defined(__aarch64__)
    const std::int64_t machine = EM_AARCH64;
#endif
    EXPECT_EQ(system["cpu_type"], Value(machine));
    EXPECT_EQ(system["cpu_subtype"], Value(0));
    EXPECT_EQ(system["binary_cpu_type"], Value(machine));
    // The machine type is compared exactly, but for the subtype any integer will do.
    EXPECT_TRUE(system["binary_cpu_subtype"].isInt());
    const Value& images = reports[0]["binary_images"];
    ASSERT_GT(images.size(), 1u);
    for (const auto& image : *images.array()) {
        EXPECT_EQ(image["cpu_type"], Value(machine)) << image["name"].stringOr();
        EXPECT_TRUE(image["cpu_subtype"].isInt()) << image["name"].stringOr();
    }
}

TEST_F(CrashReporterTest, EveryReportHasAnIdentifierOfItsOwn) {
    // More reports than identifiers made ahead of time: each used one is renewed.
    std::set<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(CrashReporter::reportUserException("R" + std::to_string(i), ""));
        // Only the newest few reports come back, so the id is read right after each write, while
        // the new report is last.
        auto reports = CrashReporter::allReports();
        ASSERT_FALSE(reports.empty());
        // Proves that the last entry is the one just written before its id is taken.
        ASSERT_EQ(reports.back()["crash"]["error"]["user_reported"]["name"], Value("R" + std::to_string(i)));
        auto id = reports.back()["report"]["id"].stringOr();
        // Parsing must give back the same text, so the id has to be stored in the parser's own
        // form.
        EXPECT_EQ(platform::parseUUID(id), id);
        ids.insert(id);
    }
    // A repeated id would collapse in the set and leave fewer than 40.
    EXPECT_EQ(ids.size(), 40u);
}

TEST_F(CrashReporterTest, SystemInfoForTheSessionInformation) {
    // Works without a stored report: nothing is written before the call.
    Value info = CrashReporter::systemInfo();
    EXPECT_EQ(info["isJailbroken"], Value(false));
    EXPECT_EQ(info["model"], Value("iPhone9,3"));
}

}  // namespace

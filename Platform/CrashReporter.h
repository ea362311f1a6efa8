// The crash reporter: catches fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP) and uncaught C++ exceptions, writes a JSON report into a
// store in the sandbox from inside the handler (async-signal-safe: everything
// that needs memory is prepared at install), and hands the reports back at the
// next launch as dictionaries.
//
// What Linux cannot give (Mach exceptions, platform exceptions, the other
// threads' stacks) is left out of the report.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Value.h"

namespace platform {

class CrashReporter {
public:
    // Installs the handlers once per process, with the store in the current
    // sandbox; false when a handler could not be installed. Keeps at most
    // `maxReportCount` reports (the oldest go first).
    static bool install(int maxReportCount = 5);
    static bool isInstalled();

    // Every stored report, oldest first, read back with the fix-ups: null values
    // left out, timestamps as UTC text, a "diagnosis" added to "crash", C++
    // names demangled and frames symbolicated against the images of this process
    // when they are the same build.
    static std::vector<Value> allReports();
    static void deleteAllReports();
    static std::size_t reportCount();

    // Facts of this device and process; holds "isJailbroken" (boolean) and "model" (text).
    static Value systemInfo();

    // A report of type "user" written without crashing (the same writer as the handlers).
    static bool reportUserException(const std::string& name, const std::string& reason);

    // Folder of the stored reports.
    static std::filesystem::path storePath();
};

}  // namespace platform

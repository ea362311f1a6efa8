// The crash reporter's public face over its three parts: the writer
// (CrashReportWriter.cpp), the system facts (CrashSystemFacts.cpp) and the
// read-back (CrashReportReading.cpp).
#include "Platform/CrashReporter.h"

#include <signal.h>

#include <algorithm>
#include <atomic>

#include "Platform/CrashReporterParts.h"
#include "Platform/Json.h"
#include "Platform/Mutex.h"
#include "Platform/Sandbox.h"

namespace platform {

namespace {
// Puts one mutex around the work on the report store, so that installing, reading, deleting,
// counting and writing user reports never overlap. The flag below is atomic because isInstalled
// reads it without that mutex. Reading back takes each file through load, parse and fix-up against
// one snapshot of the loaded images. systemInfo leaves the store alone and takes no lock.
std::atomic<bool> g_installed{false};
}  // namespace

std::filesystem::path CrashReporter::storePath() { return crash::storePath(); }

bool CrashReporter::install(int maxReportCount) {
    platform::MutexLock lock(crash::storeMutex());
    if (g_installed.load()) return true;
    crash::prepare(maxReportCount > 0 ? maxReportCount : 5);
    crash::trimStore();
    if (!crash::installHandlers()) return false;
    g_installed.store(true);
    return true;
}

bool CrashReporter::isInstalled() { return g_installed.load(); }

std::vector<Value> CrashReporter::allReports() {
    platform::MutexLock lock(crash::storeMutex());
    crash::trimStore();
    auto here = crash::loadedImages();
    std::vector<Value> out;
    for (const auto& path : crash::reportFiles()) {
        auto text = Sandbox::readFile(path);
        if (!text) continue;
        auto parsed = json::parse(*text);
        if (!parsed || !parsed->isDictionary()) continue;
        crash::fixUp(*parsed, here);
        out.push_back(std::move(*parsed));
    }
    return out;
}

void CrashReporter::deleteAllReports() {
    platform::MutexLock lock(crash::storeMutex());
    for (const auto& path : crash::reportFiles()) Sandbox::removeItem(path);
}

std::size_t CrashReporter::reportCount() {
    platform::MutexLock lock(crash::storeMutex());
    return std::min<std::size_t>(crash::reportFiles().size(), static_cast<std::size_t>(crash::maxReports()));
}

Value CrashReporter::systemInfo() {
    auto images = crash::loadedImages();
    Value s = crash::systemSection(images);
    s["isJailbroken"] = crash::jailbroken(images);
    s["model"] = crash::deviceModel();
    crash::textTime(s, "boot_time");
    crash::textTime(s, "app_start_time");
    return s;
}

bool CrashReporter::reportUserException(const std::string& name, const std::string& reason) {
    platform::MutexLock lock(crash::storeMutex());
    if (!crash::isPrepared()) crash::prepare(5);
    crash::CrashFacts f;
    f.kind = crash::Kind::User;
    f.exceptionName = name.c_str();
    f.reason = reason.empty() ? nullptr : reason.c_str();
    bool ok = crash::writeReportOutsideHandler(f);
    crash::trimStore();
    return ok;
}

}  // namespace platform

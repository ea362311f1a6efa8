// Reading the crash reporter's store back: the report files, oldest first,
// and the fix-ups every report gets (nulls out, times as text, names
// demangled, frames symbolicated, a diagnosis).
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "Platform/CrashReporterParts.h"
#include "Platform/Sandbox.h"

namespace platform::crash {

namespace fs = std::filesystem;

fs::path storePath() { return Sandbox::library() / "CrashReports"; }

// Lists finished reports only: the writer uses a ".tmp" name until a report is complete, and the
// extension test leaves those out. A missing or unreadable folder sets `ec` instead of throwing
// and gives an empty list.
std::vector<fs::path> reportFiles() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(storePath(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.rfind("report-", 0) == 0 && it->path().extension() == ".json") out.push_back(it->path());
    }
    // Name order is age order, because the writer puts the time in nanoseconds first, as 16
    // zero-padded hex digits, followed by a sequence number.
    std::sort(out.begin(), out.end());
    return out;
}

void trimStore() {
    auto files = reportFiles();
    // With 7 files and a limit of 5 the excess is 2, and the two oldest go. The signed type lets
    // the result be negative when the store is under its limit, and then the loop does not run.
    int excess = static_cast<int>(files.size()) - maxReports();
    for (int i = 0; i < excess; ++i) Sandbox::removeItem(files[static_cast<std::size_t>(i)]);
}

namespace {

// Removes null entries from dictionaries at every depth. Null elements of an array stay, so the
// positions of the others do not shift.
void dropNulls(Value& v) {
    if (auto d = v.dictionary()) {
        for (auto it = d->begin(); it != d->end();) {
            if (it->second.isNull()) {
                // erase() invalidates the current iterator and returns the next one, so this
                // branch must not advance it again.
                it = d->erase(it);
            } else {
                dropNulls(it->second);
                ++it;
            }
        }
    } else if (auto a = v.array()) {
        for (auto& e : *a) dropNulls(e);
    }
}

// Formats whole seconds since 1970 as UTC, for example 86400 as 1970-01-02T00:00:00Z.
std::string utcText(std::int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    tm u{};
    gmtime_r(&t, &u);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                  u.tm_hour, u.tm_min, u.tm_sec);
    return buf;
}

}  // namespace

// Rewrites a numeric time in place. A value that is already text is left alone, so a second pass
// over the same report changes nothing here.
void textTime(Value& dict, const std::string& key) {
    if (!dict.isDictionary() || !dict.contains(key)) return;
    Value& v = dict[key];
    if (v.isNumber()) v = utcText(v.intOr(0));
}

namespace {

// Symbols carry the "_Z" prefix of the scheme; type names (of exceptions) do not.
std::string demangle(const std::string& name, bool typeName = false) {
    // A plain symbol must not reach the demangler, which also accepts bare type encodings: a C
    // function called "i" would come back as "int". Exception type names are such encodings, so
    // they skip this test, and "St13runtime_error" becomes "std::runtime_error".
    if (!typeName && name.rfind("_Z", 0) != 0) return name;
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !out) return name;
    std::string s(out);
    // The demangler returns a malloc'ed buffer that the caller owns, so it is freed once the text
    // is copied.
    std::free(out);
    return s;
}

// Symbol names for frames of images that this process has loaded from the same build.
void symbolicate(Value& report, const std::vector<LoadedImage>& here) {
    std::map<std::string, std::string> reportIds;  // base name -> build id in the crashed process
    if (auto imgs = report["binary_images"].array())
        for (const auto& i : *imgs) reportIds[baseName(i["name"].stringOr())] = i["uuid"].stringOr();
    Value& threads = report["crash"]["threads"];
    auto list = threads.array();
    if (!list) return;
    for (auto& t : *list) {
        auto frames = t["backtrace"]["contents"].array();
        if (!frames) continue;
        for (auto& fr : *frames) {
            // Frames that already have a name are kept as they are, and a frame without an image
            // name cannot be matched to a loaded image.
            if (fr.contains("symbol_name") || !fr["object_name"].isString()) continue;
            const std::string obj = *fr["object_name"].string();
            auto known = reportIds.find(obj);
            const LoadedImage* mine = nullptr;
            for (const auto& h : here)
                if (baseName(h.path) == obj) mine = &h;
            // Offsets within an image carry over only between identical builds, so the build ids
            // must agree. An empty id counts as unknown and does not match, even against another
            // empty one.
            if (!mine || known == reportIds.end() || known->second.empty() || known->second != mine->buildId) continue;
            // The image may be loaded elsewhere in this process, so the address is rebased: object
            // address 0x1000, instruction 0x1234 and local base 0x5000 give 0x5234, less one for
            // the call, 0x5233.
            auto objAddr = static_cast<std::uintptr_t>(fr["object_addr"].intOr(0));
            auto instr = static_cast<std::uintptr_t>(fr["instruction_addr"].intOr(0));
            // Return addresses point after the call; look up the call itself.
            std::uintptr_t local = mine->base + (instr - objAddr) - (instr > objAddr ? 1 : 0);
            Dl_info info{};
            // Receives the ELF symbol entry, whose size bounds the match below; a symbol of size
            // zero is taken to cover one byte.
            void* symEntry = nullptr;
            // Only a symbol that really covers the address: the nearest exported one may be another function.
            if (dladdr1(reinterpret_cast<void*>(local), &info, &symEntry, RTLD_DL_SYMENT) &&
                info.dli_sname && symEntry && info.dli_saddr &&
                local < reinterpret_cast<std::uintptr_t>(info.dli_saddr) + (static_cast<const ElfW(Sym)*>(symEntry)->st_size ? static_cast<const ElfW(Sym)*>(symEntry)->st_size : 1)) {
                fr["symbol_name"] = std::string(info.dli_sname);
                // Moves the symbol's start back into the crashed process's addresses: with the
                // bases above, 0x5200 here is stored as 0x1200.
                fr["symbol_addr"] =
                    static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(info.dli_saddr) - mine->base + objAddr);
            }
        }
    }
}

void demangleNames(Value& crash) {
    if (auto threads = crash["threads"].array())
        for (auto& t : *threads)
            if (auto frames = t["backtrace"]["contents"].array())
                for (auto& fr : *frames)
                    if (auto s = fr["symbol_name"].string()) fr["symbol_name"] = demangle(*s);
    Value& err = crash["error"];
    // The writer stores the raw type_info name, which has no "_Z" prefix, hence the type-name
    // mode.
    if (err.isDictionary() && err["cpp_exception"].isDictionary())
        if (auto s = err["cpp_exception"]["name"].string()) err["cpp_exception"]["name"] = demangle(*s, true);
}

// Builds one sentence from the error's type and, where possible, a second naming a function. It
// expects names to be demangled already, since the filter below looks for readable text such as
// "platform::". A type other than the two named ones is treated as a signal.
std::string diagnose(const Value& crash) {
    const Value& err = crash["error"];
    std::string type = err["type"].stringOr();
    std::string reason = err["reason"].stringOr();
    char addr[32];
    std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(err["address"].intOr(0)));
    std::string text;
    if (type == "cpp_exception") {
        text = "The application terminated with an uncaught C++ exception";
        if (auto n = err["cpp_exception"]["name"].string()) text += " of type " + *n;
        if (!reason.empty()) text += ": " + reason;
        text += ".";
    } else if (type == "user") {
        text = "A crash was reported by the application";
        if (auto n = err["user_reported"]["name"].string()) text += ": " + *n;
        if (!reason.empty()) text += " (" + reason + ")";
        text += ".";
    } else {
        std::int64_t sig = err["signal"]["signal"].intOr(0);
        std::string code = err["signal"]["code_name"].stringOr();
        std::int64_t a = err["address"].intOr(0);
        // A small address usually means a member or element reached through a null pointer: a
        // field at offset 16 faults at 0x10. Addresses from 0 to 4095 are therefore reported as
        // null, and the lower bound keeps negative values out.
        if (sig == SIGSEGV || sig == SIGBUS)
            text = a >= 0 && a < 4096 ? "Attempted to dereference a null pointer."
                                      : std::string("Attempted to access memory at ") + addr +
                                            (code == "SEGV_ACCERR" ? ", which is protected." : ", which is not mapped.");
        else if (sig == SIGFPE)
            text = code == "FPE_INTDIV" ? "Integer division by zero." : "Arithmetic exception.";
        else if (sig == SIGILL)
            text = std::string("Illegal instruction at ") + addr + ".";
        else if (sig == SIGABRT)
            text = "The application aborted.";
        else if (sig == SIGTRAP)
            text = "The application hit a trap or breakpoint instruction.";
        else
            text = "The application crashed.";
    }
    // Name the innermost frame of the application's own code, when known.
    if (auto threads = crash["threads"].array())
        for (const auto& t : *threads) {
            if (!t["crashed"].boolOr(false)) continue;
            if (auto frames = t["backtrace"]["contents"].array())
                for (const auto& fr : *frames) {
                    // Frames run from the innermost outwards. Unnamed ones and those of the
                    // reporter, the runtime or the abort path are passed over, so the first name
                    // left is the one reported.
                    auto s = fr["symbol_name"].string();
                    if (!s) continue;
                    if (s->find("platform::") != std::string::npos || s->rfind("__", 0) == 0 ||
                        s->find("backtrace") != std::string::npos || s->find("abort") != std::string::npos ||
                        s->find("raise") != std::string::npos || s->find("terminate") != std::string::npos ||
                        s->find("__cxa") != std::string::npos)
                        continue;
                    text += " Crashed in " + *s + ".";
                    break;
                }
        }
    return text;
}

}  // namespace

void fixUp(Value& report, const std::vector<LoadedImage>& here) {
    // Runs first, so the contains() tests that follow do not meet keys whose value is null, such
    // as the thread name the writer leaves null when it has none.
    dropNulls(report);
    textTime(report["report"], "timestamp");
    textTime(report["system"], "boot_time");
    textTime(report["system"], "app_start_time");
    // A report nested in this one gets its timestamp, names and diagnosis treated in the same way,
    // but its frames are not symbolicated.
    if (report.contains("recrash_report")) {
        Value& inner = report["recrash_report"];
        textTime(inner["report"], "timestamp");
        if (inner["crash"].isDictionary()) {
            demangleNames(inner["crash"]);
            inner["crash"]["diagnosis"] = diagnose(inner["crash"]);
        }
    }
    if (report["crash"].isDictionary()) {
        // The order matters: symbolicating adds mangled names, demangling makes them readable, and
        // the diagnosis then quotes them. This step takes the whole report because the build ids
        // are in "binary_images", outside "crash".
        symbolicate(report, here);
        demangleNames(report["crash"]);
        report["crash"]["diagnosis"] = diagnose(report["crash"]);
    }
}

}  // namespace platform::crash

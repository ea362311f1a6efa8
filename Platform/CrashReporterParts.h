// The crash reporter's parts, shared between its source files and used by
// nothing else: the signal-safe writer (CrashReportWriter.cpp), the loaded
// images and system facts (CrashSystemFacts.cpp), and the read-back with its
// fix-ups (CrashReportReading.cpp). CrashReporter.cpp joins them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Value.h"

namespace platform::crash {

// --- Images and system facts (read at install and when reading back).

// One image loaded in this process, with its ELF facts.
struct LoadedImage {
    std::string path;
    std::uintptr_t base = 0;    // load address of the lowest segment
    std::uintptr_t vmaddr = 0;  // link-time address of that segment
    std::uintptr_t size = 0;
    std::string buildId;        // UUID text of the GNU build id, empty when none
    // The ELF header's machine (e_machine) and processor flags (e_flags):
    // what Linux has for a CPU type and subtype. -1 when the header is unreadable.
    std::int64_t cpuType = -1;
    std::int64_t cpuSubtype = -1;
};

// Every loaded image, the executable first.
std::vector<LoadedImage> loadedImages();
std::string baseName(const std::string& path);
bool jailbroken(const std::vector<LoadedImage>& images);
std::string deviceModel();
// The report's "system" section as known now (times as seconds since 1970).
Value systemSection(const std::vector<LoadedImage>& images);
// The report's "binary_images" section.
Value imagesSection(const std::vector<LoadedImage>& images);

// --- The writer (async-signal-safe once prepared).

enum class Kind { Signal, Cpp, User };

struct CrashFacts {
    Kind kind = Kind::Signal;
    int sig = 0;
    int code = 0;
    std::uintptr_t address = 0;
    const char* exceptionName = nullptr;
    const char* reason = nullptr;
    const void* context = nullptr;  // the handler's ucontext_t
};

// Guards install, the store and user reports (never taken by a handler).
platform::Mutex& storeMutex();
// Makes everything the handlers need (texts, images, report identifiers);
// once per process. Store mutex held.
void prepare(int maxReports);
bool isPrepared();
int maxReports();
// Installs the signal handlers and the terminate handler; false when a signal
// handler could not be installed (none stays installed then).
bool installHandlers();
// Writes a report of the current thread into the store, outside any handler
// (store mutex held), with the same writer as the handlers. Every report takes
// an identifier of its own from a pool made ahead of time; one used here is
// renewed at once.
bool writeReportOutsideHandler(const CrashFacts& facts);

// --- Reading back.

std::filesystem::path storePath();
// The store's report files, oldest first.
std::vector<std::filesystem::path> reportFiles();
// Removes the oldest files beyond the limit.
void trimStore();
// Null values out, times as UTC text, C++ names demangled, frames of images of
// the same build symbolicated against this process, and a "diagnosis".
void fixUp(Value& report, const std::vector<LoadedImage>& here);
// A number of seconds since 1970 under `key` becomes UTC text.
void textTime(Value& dictionary, const std::string& key);

}  // namespace platform::crash

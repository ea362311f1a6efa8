// What the benchmarks read of their own process: lines of /proc/self/status,
// the heap in use, and the shared objects it has loaded.
#pragma once

#include <link.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace olbench {

// A "kB" line of /proc/self/status ("VmRSS:", "RssAnon:", "RssFile:", "VmHWM:"), 0 when missing.
inline long statusKiB(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return 0;
}

// Bytes the program holds from malloc: the chunks in use of every arena and
// the blocks mapped on their own.
inline double heapInUseBytes() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// The shared objects loaded, by path (neither the program itself nor the kernel's vDSO).
inline std::vector<std::string> loadedSharedObjects() {
    std::vector<std::string> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name && !std::strstr(info->dlpi_name, "linux-vdso"))
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &out);
    return out;
}

// Whether the web engine (WebKitGTK) is loaded.
inline bool webEngineLoaded(const std::vector<std::string>& objects) {
    return std::any_of(objects.begin(), objects.end(),
                       [](const std::string& p) { return p.find("libwebkit2gtk") != std::string::npos; });
}

}  // namespace olbench

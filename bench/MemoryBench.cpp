// Memory of a host with its events queued offline: the process's resident
// size and heap in use before the first event and with N events stored in
// the request file, the heap each queued log costs, whether the web engine is
// loaded, and how many shared objects the process holds. The device is
// offline all along (the backend never reached), as a host's is in a tunnel.
// Each case is measured in a fresh process: scripts/bench runs them one by one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Platform/Dispatch.h"
#include "Platform/Reachability.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Reachability.h"
#include "ProcessFacts.h"
#include "Services/OLAPIManager.h"
#include "support/RequestManagerView.h"

using namespace platform;

namespace {

struct Facts {
    double rssMiB = 0, anonMiB = 0, fileMiB = 0, peakMiB = 0, heapBytes = 0;
    int sharedObjects = 0;
    bool engine = false;

    static Facts now() {
        Facts f;
        f.rssMiB = static_cast<double>(olbench::statusKiB("VmRSS:")) / 1024;
        f.anonMiB = static_cast<double>(olbench::statusKiB("RssAnon:")) / 1024;
        f.fileMiB = static_cast<double>(olbench::statusKiB("RssFile:")) / 1024;
        f.peakMiB = static_cast<double>(olbench::statusKiB("VmHWM:")) / 1024;
        f.heapBytes = olbench::heapInUseBytes();
        auto objects = olbench::loadedSharedObjects();
        f.sharedObjects = static_cast<int>(objects.size());
        f.engine = olbench::webEngineLoaded(objects);
        return f;
    }
};

// A configured host, offline, with nothing logged yet but what configuration
// logs itself; everything handed over is in the request file.
void configureOffline(const std::filesystem::path& root) {
    Sandbox::setRoot(root);
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    // A name that never resolves, should anything try.
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", "backend.invalid", "http");
    OLAPIManager::sharedAPIManager()->checkNetworkConnection();  // the monitor, made on the main thread
    platform::testing::launchApplication();
    OLOstrelsoft::configureWithId(std::string("bench-key"), std::nullopt, false, false, Value());
    dispatch::pumpMain();
    OLRequestManagerTestView::waitUntilStored();
}

// N events queued offline (a name, no details), stored in the request file.
void BM_MemoryQueuedOffline(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto root = std::filesystem::temp_directory_path() / ("ol-bench-memory-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    configureOffline(root);
    Facts before = Facts::now();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) OLOstrelsoft::logEventWithName(Value("queued"), Value());
        OLRequestManagerTestView::waitUntilStored();
    }
    Facts after = Facts::now();
    state.counters["queued"] = static_cast<double>(OLRequestManagerTestView::queuedLogCount());
    state.counters["rss_MiB"] = after.rssMiB;
    state.counters["rss_anon_MiB"] = after.anonMiB;
    state.counters["rss_file_MiB"] = after.fileMiB;
    // The most the process held at once: while the caller hands events over
    // faster than they are filed, the records waiting add to what stays.
    state.counters["peak_rss_MiB"] = after.peakMiB;
    state.counters["heap_MiB"] = after.heapBytes / (1024 * 1024);
    state.counters["before_rss_MiB"] = before.rssMiB;
    state.counters["before_heap_MiB"] = before.heapBytes / (1024 * 1024);
    if (n > 0) state.counters["heap_per_log_B"] = (after.heapBytes - before.heapBytes) / static_cast<double>(n);
    state.counters["web_engine_loaded"] = after.engine ? 1 : 0;
    state.counters["shared_objects"] = after.sharedObjects;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_MemoryQueuedOffline)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

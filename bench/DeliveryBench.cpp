// Caller-thread cost of a custom event, intake with the request file at
// several backlogs, and delivery of a large offline backlog to the loopback
// backend. Runs on the real clock in a sandbox of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Managers/OLLog.h"
#include "Platform/Reachability.h"
#include "Platform/Sandbox.h"
#include "Services/OLAPIManager.h"
#include "Services/OLRequestManager.h"
#include "backend/Backend.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Reachability.h"
#include "support/RequestManagerView.h"

using namespace platform;

namespace {

olbackend::Backend* g_backend = nullptr;

std::shared_ptr<OLRequestManager> rm() { return OLRequestManager::sharedRequestManager(); }

long peakRssKiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Waits until the log queue has filed everything handed to it (twice: a
// file write queued behind the last log runs too).
void waitForIntake() {
    for (int i = 0; i < 2; ++i) rm()->logQueue()->sync([] {});
}

std::size_t queuedLogs() { return OLRequestManagerTestView::queuedLogCount(); }

// Online until every queued log reached the backend.
void deliverBacklog() {
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < limit) {
        dispatch::pumpMain();
        waitForIntake();
        if (queuedLogs() == 0 && !OLRequestManagerTestView::sendPassRunning()) break;
        rm()->runRequestQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void goOffline() {
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    dispatch::pumpMain();
}

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    auto root = std::filesystem::temp_directory_path() / ("ol-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    Sandbox::setRoot(root);
    g_backend = new olbackend::Backend();
    g_backend->start();
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", g_backend->apiDomain(), "http");
    OLAPIManager::sharedAPIManager()->checkNetworkConnection();  // the monitor, made on the main thread
    platform::testing::launchApplication();
    OLOstrelsoft::configureWithId(std::string("bench-key"), std::nullopt, false, false, Value());
    waitForIntake();
    deliverBacklog();
}

void fill(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) OLOstrelsoft::logEventWithName(Value("fill"), Value());
    waitForIntake();
}

void BM_LogEventCallerThread(benchmark::State& state) {
    setUpOnce();
    deliverBacklog();
    goOffline();
    Dictionary details{{"screen", "home"}, {"count", 3}};
    Value d(details);
    std::vector<double> ns;
    ns.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = OLOstrelsoft::logEventWithName(Value("tap"), d);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ok);
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    waitForIntake();
    std::sort(ns.begin(), ns.end());
    if (!ns.empty()) {
        state.counters["p50_us"] = ns[ns.size() / 2] / 1000;
        state.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000;
    }
}
BENCHMARK(BM_LogEventCallerThread)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The part of the caller's cost that is the log record itself: building it
// and the 60000-byte check of its JSON form (no queue, no SDK state).
void BM_LogRecordBuildAndSizeCheck(benchmark::State& state) {
    Value d(Dictionary{{"screen", "home"}, {"count", 3}});
    for (auto _ : state) {
        auto log = OLLog::logWithType(2, Value("tap"), d);
        benchmark::DoNotOptimize(log->isTooBig());
    }
}
BENCHMARK(BM_LogRecordBuildAndSizeCheck)->Unit(benchmark::kMicrosecond);

// One iteration: a burst of events, until the log queue has filed them all
// and written the request file.
void BM_IntakeWithRequestFile(benchmark::State& state) {
    setUpOnce();
    deliverBacklog();
    goOffline();
    fill(static_cast<std::size_t>(state.range(0)));
    const int burst = 500;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) OLOstrelsoft::logEventWithName(Value("intake"), Value());
        waitForIntake();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.counters["us_per_event"] =
        benchmark::Counter(static_cast<double>(state.iterations() * burst), benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
    state.counters["backlog_after"] = static_cast<double>(queuedLogs());
}
BENCHMARK(BM_IntakeWithRequestFile)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DeliverOfflineBacklog(benchmark::State& state) {
    setUpOnce();
    deliverBacklog();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        goOffline();
        g_backend->clearRecords();
        fill(n);
        state.ResumeTiming();
        deliverBacklog();
    }
    std::size_t received = 0;
    for (auto& log : g_backend->receivedLogs())
        if (log["logName"].stringOr() == "fill") ++received;
    state.SetItemsProcessed(static_cast<int64_t>(received));
    state.counters["received"] = static_cast<double>(received);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakRssKiB()) / 1024;
    state.counters["batches"] = static_cast<double>(g_backend->count("logs"));
}
BENCHMARK(BM_DeliverOfflineBacklog)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace



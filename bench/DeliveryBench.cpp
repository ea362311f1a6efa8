// Caller-thread cost of a custom event, intake with the request file at
// several backlogs, the time until a log is on disk, and delivery of an
// offline backlog. Runs on the real clock in a sandbox of its own, against the
// loopback backend in a process of its own (the ol-backend program built
// beside this one), so that the memory figures are the library's process.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/Reachability.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Reachability.h"
#include "ProcessFacts.h"
#include "Services/OLAPIManager.h"
#include "Services/OLRequestManager.h"
#include "support/RequestManagerView.h"
#include "support/Spawn.h"

using namespace platform;
using Clock_ = std::chrono::steady_clock;
using olbench::statusKiB;

namespace {

std::shared_ptr<OLRequestManager> rm() { return OLRequestManager::sharedRequestManager(); }

// --- The backend in a process of its own ---------------------------------------

struct BackendProcess {
    oltest::RunningChild child;
    std::string domain;
    std::string record;

    bool start(const std::string& recordFile) {
        record = recordFile;
        child = oltest::startChild({oltest::siblingProgram("ol-backend"), "--http", "--quiet", "--record", record}, {},
                                   true);
        if (!child.started()) return false;
        // "ol-backend listening at http://HOST (API domain DOMAIN)"
        std::string line = oltest::readLine(child);
        auto at = line.find("(API domain ");
        if (at == std::string::npos) return false;
        domain = line.substr(at + 12, line.size() - at - 13);
        OLAPIManager::sharedAPIManager()->setAPIEnvironment("", domain, "http");
        return true;
    }
    // Stops it; its record holds every request it got.
    void stop() {
        if (!child.started()) return;
        oltest::signalChild(child, SIGTERM);
        oltest::waitChild(child);
    }
    // Logs named `name` in the bodies it got, and the number of "logs" requests.
    std::pair<std::size_t, std::size_t> countReceived(const std::string& name) const {
        std::ifstream f(record);
        std::string line;
        std::size_t logs = 0, batches = 0;
        while (std::getline(f, line)) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object() || j.value("path", "") != "/api/logs") continue;
            ++batches;
            auto& body = j["body"];
            if (!body.is_object() || !body["sessions"].is_array()) continue;
            for (auto& s : body["sessions"])
                if (s["logs"].is_array())
                    for (auto& l : s["logs"])
                        if (l.value("logName", "") == name) ++logs;
        }
        return {logs, batches};
    }
};

BackendProcess g_backend;
std::filesystem::path g_root;

// The calling thread's context switches: (waited, preempted).
std::pair<long, long> contextSwitches() {
    std::ifstream f("/proc/thread-self/status");
    std::string line;
    long waited = 0, preempted = 0;
    while (std::getline(f, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) waited = std::stol(line.substr(24));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) preempted = std::stol(line.substr(27));
    }
    return {waited, preempted};
}

// Starts the peak resident size (VmHWM) again from the present size.
void resetPeakRss() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// Until everything handed to the log queue is filed and in the request file.
void waitUntilStored() { OLRequestManagerTestView::waitUntilStored(); }

std::size_t queuedLogs() { return OLRequestManagerTestView::queuedLogCount(); }

void goOnline() {
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    dispatch::pumpMain();
}

void goOffline() {
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    dispatch::pumpMain();
}

// Online until no log is left queued and the send pass has ended.
void deliverBacklog() {
    goOnline();
    auto limit = Clock_::now() + std::chrono::minutes(10);
    while (Clock_::now() < limit) {
        dispatch::pumpMain();
        if (queuedLogs() == 0 && !OLRequestManagerTestView::sendPassRunning()) break;
        // A pass that ended with logs left (a failed try) is started again.
        if (!OLRequestManagerTestView::sendPassRunning()) rm()->runRequestQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waitUntilStored();
}

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    g_root = std::filesystem::temp_directory_path() / ("ol-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(g_root);
    std::filesystem::create_directories(g_root);
    Sandbox::setRoot(g_root);
    if (!g_backend.start((g_root / "backend-setup.jsonl").string())) std::abort();
    OLAPIManager::sharedAPIManager()->checkNetworkConnection();  // the monitor, made on the main thread
    platform::testing::launchApplication();
    OLOstrelsoft::configureWithId(std::string("bench-key"), std::nullopt, false, false, Value());
    waitUntilStored();
    deliverBacklog();
    std::atexit([] {
        g_backend.stop();
        std::error_code ec;
        std::filesystem::remove_all(g_root, ec);
    });
}

void fill(std::size_t n, const char* name = "fill") {
    for (std::size_t i = 0; i < n; ++i) OLOstrelsoft::logEventWithName(Value(name), Value());
    waitUntilStored();
}

void percentiles(benchmark::State& state, std::vector<double> us) {
    if (us.empty()) return;
    auto over = [&](double limit) {
        return static_cast<double>(std::count_if(us.begin(), us.end(), [&](double v) { return v > limit; }));
    };
    state.counters["over_100us"] = over(100);
    state.counters["over_1ms"] = over(1000);
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

// --- Caller's thread ---------------------------------------------------------------

// The host's heap in its steady state: as many logs as the run makes were
// made and delivered before, so that the measure is the call and not the
// process's first growth of its heap (fresh pages, each faulted in).
void warmHeap(std::size_t n, const Value& details) {
    goOffline();
    for (std::size_t i = 0; i < n; ++i) OLOstrelsoft::logEventWithName(Value("warm"), details);
    waitUntilStored();
    deliverBacklog();
}

void callerThread(benchmark::State& state, const Value& details) {
    setUpOnce();
    deliverBacklog();
    warmHeap(static_cast<std::size_t>(state.max_iterations), details);
    goOffline();
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(state.max_iterations));
    auto before = contextSwitches();
    for (auto _ : state) {
        auto t0 = Clock_::now();
        bool ok = OLOstrelsoft::logEventWithName(Value("tap"), details);
        auto t1 = Clock_::now();
        benchmark::DoNotOptimize(ok);
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    auto after = contextSwitches();
    // Times the caller waited (a lock, a queue) and was preempted by the system.
    state.counters["waited"] = static_cast<double>(after.first - before.first);
    state.counters["preempted"] = static_cast<double>(after.second - before.second);
    waitUntilStored();
    percentiles(state, std::move(us));
}

// The event of the first figures: a text and a number.
void BM_LogEventCallerThread(benchmark::State& state) {
    callerThread(state, Value(Dictionary{{"screen", "home"}, {"count", 3}}));
}
BENCHMARK(BM_LogEventCallerThread)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// A name and two text properties.
void BM_LogEventCallerThreadTwoTexts(benchmark::State& state) {
    callerThread(state, Value(Dictionary{{"screen", "home"}, {"button", "buy"}}));
}
BENCHMARK(BM_LogEventCallerThreadTwoTexts)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The part of the caller's cost that is the log record itself: building it
// and the 60000-byte check of its JSON form (no queue, no SDK state).
void BM_LogRecordBuildAndSizeCheck(benchmark::State& state) {
    Value d(Dictionary{{"screen", "home"}, {"button", "buy"}});
    for (auto _ : state) {
        auto log = OLLog::logWithType(2, Value("tap"), d);
        benchmark::DoNotOptimize(log->isTooBig());
    }
}
BENCHMARK(BM_LogRecordBuildAndSizeCheck)->Unit(benchmark::kMicrosecond);

// --- Intake --------------------------------------------------------------------------

// One iteration: a burst of events, until the log queue has filed them all
// and the request file holds them.
void BM_IntakeWithRequestFile(benchmark::State& state) {
    setUpOnce();
    deliverBacklog();
    goOffline();
    fill(static_cast<std::size_t>(state.range(0)));
    const int burst = 500;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) OLOstrelsoft::logEventWithName(Value("intake"), Value());
        waitUntilStored();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.counters["us_per_event"] = benchmark::Counter(static_cast<double>(state.iterations() * burst),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["backlog_after"] = static_cast<double>(queuedLogs());
}
BENCHMARK(BM_IntakeWithRequestFile)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- From the call to the disk -------------------------------------------------------

// Watches the request file's renames; after each, every event up to the
// newest one in the file is on disk.
class StoredWatcher {
public:
    StoredWatcher(const std::filesystem::path& file, std::string prefix, std::size_t count)
        : file_(file), prefix_(std::move(prefix)), stored_(count) {
        fd_ = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO);
        thread_ = std::thread([this] { run(); });
    }
    ~StoredWatcher() {
        stop_ = true;
        // A rename of our own wakes the reader.
        auto probe = file_.parent_path() / ".watcher-probe";
        std::ofstream(probe.string() + ".tmp") << "x";
        std::filesystem::rename(probe.string() + ".tmp", probe);
        thread_.join();
        std::filesystem::remove(probe);
        ::close(fd_);
    }
    // The moment event `i` was first found on disk.
    std::vector<Clock_::time_point> stored() {
        std::lock_guard lock(m_);
        return stored_;
    }
    std::size_t storedCount() const { return upTo_.load(); }

private:
    void run() {
        alignas(inotify_event) char buf[4096];
        while (!stop_) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            auto now = Clock_::now();
            bool ours = false;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len > 0 && file_.filename() == e->name) ours = true;
                p += sizeof(inotify_event) + e->len;
            }
            if (ours) record(now);
        }
    }
    // The newest event in the file is the last one of its kind: the file ends
    // with the newest session's log queue.
    void record(Clock_::time_point when) {
        int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        off_t size = ::lseek(fd, 0, SEEK_END);
        std::string tail(static_cast<std::size_t>(std::min<off_t>(size, 16384)), '\0');
        ssize_t got = ::pread(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size()));
        ::close(fd);
        if (got <= 0) return;
        tail.resize(static_cast<std::size_t>(got));
        std::string needle = "\"name\":\"" + prefix_;
        auto at = tail.rfind(needle);
        if (at == std::string::npos) return;
        std::size_t newest = std::strtoul(tail.c_str() + at + needle.size(), nullptr, 10);
        std::lock_guard lock(m_);
        for (std::size_t i = upTo_; i <= newest && i < stored_.size(); ++i) stored_[i] = when;
        upTo_ = std::max(upTo_.load(), std::min(newest + 1, stored_.size()));
    }

    std::filesystem::path file_;
    std::string prefix_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<Clock_::time_point> stored_;
    std::atomic<std::size_t> upTo_{0};
};

// Events one every 250 µs with N logs queued: the time from each call's
// return to the rename of the first request file holding it.
void BM_LogToDiskLatency(benchmark::State& state) {
    setUpOnce();
    deliverBacklog();
    goOffline();
    fill(static_cast<std::size_t>(state.range(0)));
    const std::size_t events = 2000;
    std::vector<double> us;
    int round = 0;
    for (auto _ : state) {
        std::string prefix = "lat" + std::to_string(round++) + "-";
        std::vector<Clock_::time_point> returned(events);
        {
            StoredWatcher watcher(OLGeneralManager::sharedGeneralManager()->serializationFileName(), prefix, events);
            auto next = Clock_::now();
            for (std::size_t i = 0; i < events; ++i) {
                while (Clock_::now() < next) {
                }
                OLOstrelsoft::logEventWithName(Value(prefix + std::to_string(i)), Value());
                returned[i] = Clock_::now();
                next += std::chrono::microseconds(250);
            }
            auto limit = Clock_::now() + std::chrono::seconds(60);
            while (watcher.storedCount() < events && Clock_::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto stored = watcher.stored();
            for (std::size_t i = 0; i < events; ++i)
                if (stored[i] != Clock_::time_point{})
                    us.push_back(std::chrono::duration<double, std::micro>(stored[i] - returned[i]).count());
        }
    }
    state.counters["stored"] = static_cast<double>(us.size());
    for (auto& v : us) v /= 1000;  // ms
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50_ms"] = us[us.size() / 2];
        state.counters["p99_ms"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        state.counters["max_ms"] = us.back();
    }
    state.counters["backlog_after"] = static_cast<double>(queuedLogs());
}
BENCHMARK(BM_LogToDiskLatency)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Delivery ------------------------------------------------------------------------

// N events logged offline, then the network returns: until the last batch is
// answered. Each run has a backend process of its own; the peak resident
// size is the library's process from the first event logged.
void deliver(benchmark::State& state, const char* name) {
    setUpOnce();
    deliverBacklog();
    const auto n = static_cast<std::size_t>(state.range(0));
    static int run = 0;
    BackendProcess backend;
    if (!backend.start((g_root / ("backend-" + std::to_string(run++) + ".jsonl")).string())) {
        state.SkipWithError("backend did not start");
        return;
    }
    long peakKiB = 0, startKiB = 0, startFileKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        goOffline();
        waitUntilStored();
        resetPeakRss();
        startKiB = statusKiB("VmRSS:");
        startFileKiB = statusKiB("RssFile:");
        fill(n, name);
        state.ResumeTiming();
        deliverBacklog();
        peakKiB = statusKiB("VmHWM:");
    }
    backend.stop();
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", g_backend.domain, "http");
    auto [received, batches] = backend.countReceived(name);
    state.SetItemsProcessed(static_cast<int64_t>(received));
    state.counters["received"] = static_cast<double>(received);
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024;
    // What the process held before the first event: the part the backlog did not make
    // (of it, mapped files: the program and its libraries).
    state.counters["start_rss_MiB"] = static_cast<double>(startKiB) / 1024;
    state.counters["start_file_MiB"] = static_cast<double>(startFileKiB) / 1024;
}

void BM_DeliverOfflineBacklog(benchmark::State& state) { deliver(state, "fill"); }
BENCHMARK(BM_DeliverOfflineBacklog)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same measure read as a latency, for smaller backlogs.
void BM_NetworkReturnToLastBatch(benchmark::State& state) { deliver(state, "back"); }
BENCHMARK(BM_NetworkReturnToLastBatch)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The host that ol-crashcheck launches and kills:
//
//   ol-crash-host SANDBOX DOMAIN LAUNCH EVENTS RECORD [KIND K]
//
// On the real clock, against the backend at DOMAIN (http), it logs the
// numbered events "ev-N" (N = LAUNCH * 100000 + i for i < EVENTS) in bursts,
// a "tick" (counted by a stored campaign, so the store writes) every 20 and a
// user attribute every 50, then waits until nothing is left queued and the
// request file holds that, and exits 0.
// With KIND it kills itself (SIGKILL) at an exact moment, so that a seed
// replays: "intake" right after the K-th logEventWithName returned, "write"
// when the K-th write of the request file has made its temporary file,
// "store" just before the K-th write to the campaign store's write-ahead log.
// OL_CRASH_HOST_WRITE_DELAY_MS makes each write of the request file that long
// (a slow disk), so that a launch ends with its last write still under way.
// RECORD gets one line per fact, written straight to the file so that a
// SIGKILL loses none that was written:
//   R N T   logEventWithName for ev-N returned at T
//   D N T   ev-N was first seen in the request file at T
//   K T     the host kills itself now
//   F       every queued log was delivered and the request file says so
// T is CLOCK_MONOTONIC in nanoseconds (shared by the processes of the machine).
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Files.h"
#include "Services/OLAPIManager.h"
#include "crashcheck/EventNames.h"
#include "support/RequestManagerView.h"

namespace {

int g_record = -1;

long long monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void record(const std::string& line) {
    std::string out = line + "\n";
    ssize_t n = ::write(g_record, out.data(), out.size());
    (void)n;
}

[[noreturn]] void killSelf() {
    record("K " + std::to_string(monotonicNow()));
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

// Counts the writes to the campaign store's write-ahead log through a VFS
// that is the default one with the log files' write replaced, and kills the
// process before the k-th of them.
namespace storewrites {

std::atomic<int> g_left{0};
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

// The methods of the real files, each with its copy whose write counts.
struct Patched {
    const sqlite3_io_methods* original;
    sqlite3_io_methods copy;
};
std::mutex g_mutex;
std::vector<std::unique_ptr<Patched>> g_patched;

int countingWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    auto* patched = reinterpret_cast<const Patched*>(reinterpret_cast<const char*>(file->pMethods) -
                                                     offsetof(Patched, copy));
    if (g_left.fetch_sub(1) == 1) killSelf();
    return patched->original->xWrite(file, data, amount, offset);
}

int countingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    int rc = g_real->xOpen(g_real, name, file, flags, outFlags);
    std::string path = name ? name : "";
    const std::string wal = "ostrelsoft.sqlite-wal";
    if (rc != SQLITE_OK || !file->pMethods || !(flags & SQLITE_OPEN_WAL) || path.size() < wal.size() ||
        path.compare(path.size() - wal.size(), wal.size(), wal) != 0)
        return rc;
    std::lock_guard lock(g_mutex);
    Patched* patched = nullptr;
    for (auto& p : g_patched)
        if (p->original == file->pMethods) patched = p.get();
    if (!patched) {
        g_patched.push_back(std::make_unique<Patched>(Patched{file->pMethods, *file->pMethods}));
        patched = g_patched.back().get();
        patched->copy.xWrite = countingWrite;
    }
    file->pMethods = &patched->copy;
    return rc;
}

void killAt(int k) {
    g_left = k;
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "ol-crash-count";
    g_vfs.xOpen = countingOpen;
    sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace storewrites

// Reads every new version of the request file and records the events it
// holds for the first time.
void watchRequestFile(const std::string& path) {
    auto slash = path.rfind('/');
    std::string dir = path.substr(0, slash), name = path.substr(slash + 1);
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) return;
    std::unordered_set<long long> seen;
    auto scan = [&] {
        auto text = platform::Sandbox::readFile(path);
        if (!text) return;
        long long now = monotonicNow();
        for (long long n : olcrashcheck::eventsIn(*text))
            if (seen.insert(n).second) record("D " + std::to_string(n) + " " + std::to_string(now));
    };
    scan();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t len = ::read(fd, buffer, sizeof buffer);
        if (len <= 0) continue;
        bool changed = false;
        for (char* p = buffer; p < buffer + len;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len && name == e->name) changed = true;
            p += sizeof(inotify_event) + e->len;
        }
        if (changed) scan();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8) {
        std::fprintf(stderr, "usage: %s SANDBOX DOMAIN LAUNCH EVENTS RECORD [intake|write|store K]\n", argv[0]);
        return 2;
    }
    long long launch = std::atoll(argv[3]);
    int events = std::atoi(argv[4]);
    std::string kind = argc == 8 ? argv[6] : "";
    int k = argc == 8 ? std::atoi(argv[7]) : 0;
    g_record = ::open(argv[5], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (g_record < 0) return 2;
    platform::Sandbox::setRoot(argv[1]);
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", argv[2], "http");
    auto requestFile = OLGeneralManager::sharedGeneralManager()->serializationFileName();
    std::thread(watchRequestFile, requestFile).detach();
    // A disk as slow as a loaded machine's, when asked (OL_CRASH_HOST_WRITE_DELAY_MS).
    int writeDelay = std::getenv("OL_CRASH_HOST_WRITE_DELAY_MS") ? std::atoi(std::getenv("OL_CRASH_HOST_WRITE_DELAY_MS")) : 0;
    if (kind == "write" || writeDelay > 0)
        platform::testing::setAtomicWriteObserver(
            [requestFile = std::filesystem::path(requestFile), left = std::make_shared<std::atomic<int>>(kind == "write" ? k : 0),
             writeDelay](const std::filesystem::path& target) {
                if (target != requestFile) return;
                if (left->fetch_sub(1) == 1) killSelf();
                if (writeDelay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(writeDelay));
            });
    if (kind == "store") storewrites::killAt(k);

    platform::testing::launchApplication();
    if (!OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, platform::Value())) return 3;
    std::mt19937 random(static_cast<unsigned>(launch));
    for (int i = 0; i < events;) {
        int burst = static_cast<int>(random() % 30) + 1;
        for (int b = 0; b < burst && i < events; ++b, ++i) {
            long long n = launch * 100000 + i;
            if (!OLOstrelsoft::logEventWithName(platform::Value("ev-" + std::to_string(n)), platform::Value()))
                return 4;
            record("R " + std::to_string(n) + " " + std::to_string(monotonicNow()));
            if (kind == "intake" && i + 1 == k) killSelf();
            if (i % 20 == 19) OLOstrelsoft::logEventWithName(platform::Value("tick"), platform::Value());
            if (i % 50 == 49) OLOstrelsoft::setString(platform::Value(std::to_string(n)), platform::Value("last"));
        }
        platform::dispatch::pumpMain();
    }
    // The host's main loop until everything queued is delivered (a bound of two minutes).
    long long deadline = monotonicNow() + 120LL * 1000000000LL;
    while (OLRequestManagerTestView::queuedLogCount() != 0 || OLRequestManagerTestView::sendPassRunning()) {
        if (monotonicNow() > deadline) return 5;
        platform::dispatch::pumpMain();
        platform::dispatch::waitForMainThreadEvent(0.01);
    }
    // The write that records the last answer may still be under way: ending
    // before it would leave delivered logs in the file, to be sent again.
    OLRequestManagerTestView::waitUntilStored();
    record("F");
    ::fsync(g_record);
    std::_Exit(0);
}

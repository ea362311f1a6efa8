// The host that ol-crashcheck launches and kills:
//
//   ol-crash-host SANDBOX DOMAIN LAUNCH EVENTS RECORD
//
// On the real clock, against the backend at DOMAIN (http), it logs the
// numbered events "ev-N" (N = LAUNCH * 100000 + i for i < EVENTS) in bursts,
// a "tick" (counted by a stored campaign, so the store writes) every 20 and a
// user attribute every 50, then waits until nothing is left queued and exits 0.
// RECORD gets one line per fact, written straight to the file so that a
// SIGKILL loses none that was written:
//   R N T   logEventWithName for ev-N returned at T
//   D N T   ev-N was first seen in the request file at T
//   F       every queued log was delivered
// T is CLOCK_MONOTONIC in nanoseconds (shared by the processes of the machine).
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>

#include "App/OLOstrelsoft.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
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
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SANDBOX DOMAIN LAUNCH EVENTS RECORD\n", argv[0]);
        return 2;
    }
    long long launch = std::atoll(argv[3]);
    int events = std::atoi(argv[4]);
    g_record = ::open(argv[5], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (g_record < 0) return 2;
    platform::Sandbox::setRoot(argv[1]);
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", argv[2], "http");
    std::thread(watchRequestFile, OLGeneralManager::sharedGeneralManager()->serializationFileName()).detach();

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
    record("F");
    ::fsync(g_record);
    std::_Exit(0);
}

// A host killed (SIGKILL) at seeded points while it delivers a backlog, then
// launched again: every log of the request file reaches the backend, and a
// log reaches it twice only when it was in one of the last two batches the
// killed run had sent. The seed is fixed, so that a failure comes back;
// OL_KILL_SEED=N replays seed N, OL_KILL_SEED=random draws a new one (each
// run prints the seed it used).
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryFixture.h"
#include "support/Spawn.h"

using namespace platform;

namespace {

constexpr int kLogs = 1200;         // "k-0" ... in the file before the first launch
constexpr int kDetailBytes = 4000;  // about 14 logs a batch, about 86 batches
constexpr int kKills = 20;
constexpr unsigned kDefaultSeed = 1;

// Where the killed launch is stopped: once it has sent `armAfter` batches of
// the backlog, at the `count`-th event of one kind.
enum class KillAt {
    TempFileCreated,  // a write of the request file begins
    TempFileWritten,  // part of it is written
    FileRenamed,      // a write has ended
    BatchArrived,     // a batch reached the backend, its answer not yet given
};

// A child host whose end is an event to wait for beside others. It is reaped
// only by wait(), so that a kill never reaches another process.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& output) : ended_(::eventfd(0, EFD_CLOEXEC)) {
        oltest::ChildOptions options;
        options.outputFile = output;
        child_ = oltest::startChild(args, options);
        if (!child_.started()) return;
        waiter_ = std::thread([pid = child_.pid, fd = ended_] {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
            std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        });
    }
    ~Child() {
        if (child_.started()) {
            kill();
            wait();
        }
        ::close(ended_);
    }
    bool started() const { return child_.started(); }
    int endedFd() const { return ended_; }
    void kill() { oltest::signalChild(child_, SIGKILL); }
    oltest::ChildResult wait() {
        if (waiter_.joinable()) waiter_.join();
        return oltest::waitChild(child_);
    }

private:
    oltest::RunningChild child_;
    int ended_;
    std::thread waiter_;
};

// The number after "k-" in each log of a "logs" body, in order.
std::vector<int> backlogIndices(const olbackend::RecordedRequest& request) {
    std::vector<int> out;
    for (auto& log : request.logs()) {
        auto name = log["logName"].stringOr();
        if (name.rfind("k-", 0) == 0) out.push_back(std::atoi(name.c_str() + 2));
    }
    return out;
}

void signal(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// What the backend sees of one launch: every "logs" request, the batches of
// the backlog among them, and the one whose answer is held back.
struct LaunchWatch {
    std::mutex m;
    std::condition_variable cv;
    std::size_t logsRequests = 0;
    int backlogBatches = 0;
    int holdAt = 0;  // 0: none
    bool released = false;
    int batchFd = ::eventfd(0, EFD_CLOEXEC);  // a batch of the backlog arrived
    int heldFd = ::eventfd(0, EFD_CLOEXEC);   // the one to hold arrived
    ~LaunchWatch() {
        ::close(batchFd);
        ::close(heldFd);
    }
    void observe(const olbackend::RecordedRequest& r) {
        if (r.endpoint != "logs") return;
        std::unique_lock lock(m);
        ++logsRequests;
        if (backlogIndices(r).empty()) return;
        signal(batchFd);
        if (++backlogBatches != holdAt) return;
        signal(heldFd);
        cv.wait(lock, [&] { return released; });
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
};

class KillDuringDrainTest : public oltest::BackendTest {
protected:
    std::string host() const { return oltest::siblingProgram("ol-delivery-host"); }
    std::string output(const std::string& tag) const { return (sandbox_ / ("host-" + tag + ".txt")).string(); }

    // Runs one launch and kills it. False when the launch ended first.
    bool launchAndKill(KillAt at, int armAfter, int count, int round) {
        auto watch = std::make_shared<LaunchWatch>();
        if (at == KillAt::BatchArrived) watch->holdAt = armAfter + count - 1;
        backend_->setRequestObserver([watch](const olbackend::RecordedRequest& r) { watch->observe(r); });
        auto caches = sandbox_ / "Library" / "Caches";
        int files = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(files, caches.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);
        bool killed = false;
        {
            Child child({host(), "relaunch", sandbox_.string(), backend_->apiDomain()}, output(std::to_string(round)));
            EXPECT_TRUE(child.started());
            int batches = 0, seen = 0;
            for (bool done = !child.started(); !done && !killed;) {
                pollfd fds[4] = {{files, POLLIN, 0}, {child.endedFd(), POLLIN, 0}, {watch->batchFd, POLLIN, 0},
                                 {watch->heldFd, POLLIN, 0}};
                // A generous safety net; every wake-up is an event.
                if (::poll(fds, 4, 300000) <= 0) {
                    ADD_FAILURE() << "no event from the host";
                    break;
                }
                if (fds[3].revents & POLLIN) {
                    child.kill();
                    killed = true;
                    break;
                }
                if (fds[2].revents & POLLIN) {
                    std::uint64_t n = 0;
                    if (::read(watch->batchFd, &n, sizeof n) == sizeof n) batches += static_cast<int>(n);
                }
                if (fds[0].revents & POLLIN) {
                    alignas(inotify_event) char buf[8192];
                    ssize_t n = ::read(files, buf, sizeof buf);
                    for (char* p = buf; n > 0 && p < buf + n && !killed;) {
                        auto* e = reinterpret_cast<inotify_event*>(p);
                        p += sizeof(inotify_event) + e->len;
                        std::string name = e->len ? e->name : "";
                        bool temp = name.rfind("..OLData.json.tmp-", 0) == 0;
                        bool match = (at == KillAt::TempFileCreated && temp && (e->mask & IN_CREATE)) ||
                                     (at == KillAt::TempFileWritten && temp && (e->mask & IN_MODIFY)) ||
                                     (at == KillAt::FileRenamed && name == ".OLData.json" && (e->mask & IN_MOVED_TO));
                        if (match && batches >= armAfter && ++seen == count) {
                            child.kill();
                            killed = true;
                        }
                    }
                }
                if (fds[1].revents & POLLIN) done = true;
            }
            auto result = child.wait();
            if (!killed) {
                EXPECT_EQ(result.exitCode(), 0) << result.description();
            }
            killed = killed && result.signalled();
        }
        // A held batch is answered into the closed connection; every batch that
        // arrived is recorded before the next launch sends anything.
        watch->release();
        std::size_t arrived = 0;
        {
            std::lock_guard lock(watch->m);
            arrived = watch->logsRequests;
        }
        EXPECT_TRUE(backend_->waitForCount("logs", logsRecorded_ + arrived));
        logsRecorded_ = backend_->count("logs");
        backend_->setRequestObserver(nullptr);
        ::close(files);
        return killed;
    }
    std::size_t logsRecorded_ = 0;
};

TEST_F(KillDuringDrainTest, EveryLogIsDeliveredAndOnlyTheLastTwoBatchesOfAKilledRunTwice) {
    auto filled = oltest::runChild({host(), "fill", sandbox_.string(), std::to_string(kLogs), std::to_string(kDetailBytes)},
                                   {{}, output("fill")});
    ASSERT_EQ(filled.exitCode(), 0) << filled.description();

    unsigned seed = kDefaultSeed;
    if (const char* s = std::getenv("OL_KILL_SEED"))
        seed = std::string(s) == "random" ? std::random_device{}() : static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    int kills = 0;
    std::map<KillAt, int> kinds;
    for (int round = 0; kills < kKills; ++round) {
        auto at = static_cast<KillAt>(std::uniform_int_distribution<int>(0, 3)(random));
        int armAfter = std::uniform_int_distribution<int>(1, 2)(random);
        int count = std::uniform_int_distribution<int>(1, 2)(random);
        bool killed = launchAndKill(at, armAfter, count, round);
        ASSERT_FALSE(HasFailure()) << "seed " << seed << ", round " << round;
        if (!killed) {
            // A launch that had nothing left to send: the backlog was too small for the kills.
            ADD_FAILURE() << "delivered before the " << kKills << " kills, seed " << seed;
            break;
        }
        ++kills;
        ++kinds[at];
    }
    // The next launch delivers what is left and ends with nothing queued.
    auto last = oltest::runChild({host(), "relaunch", sandbox_.string(), backend_->apiDomain()}, {{}, output("last")});
    ASSERT_EQ(last.exitCode(), 0) << last.description() << ", seed " << seed;
    // Writes cut short left temporary files; each launch removed those it found.
    for (auto& entry : std::filesystem::directory_iterator(sandbox_ / "Library" / "Caches"))
        EXPECT_NE(entry.path().filename().string().rfind("..OLData.json.tmp-", 0), 0u) << entry.path();

    // In arrival order, a batch holding a log already received starts the
    // resending of a relaunch: what it sends again must come from the last
    // two batches the backend got before it.
    std::vector<std::vector<int>> batches;
    for (auto& r : backend_->requests("logs")) {
        auto indices = backlogIndices(r);
        if (!indices.empty()) batches.push_back(std::move(indices));
    }
    if (std::getenv("OL_KILL_DEBUG"))
        for (auto& b : batches) std::printf("batch k-%d..k-%d\n", b.front(), b.back());
    std::vector<int> received(kLogs, 0);
    int maxSeen = -1, resends = 0, duplicates = 0;
    std::set<int> window;  // the last two batches before the resending that is under way
    for (std::size_t b = 0; b < batches.size(); ++b) {
        if (batches[b].front() <= maxSeen && (b == 0 || batches[b - 1].back() == maxSeen)) {
            ++resends;
            window.clear();
            for (std::size_t back = 1; back <= 2 && back <= b; ++back)
                window.insert(batches[b - back].begin(), batches[b - back].end());
        }
        for (int i : batches[b]) {
            ASSERT_TRUE(i >= 0 && i < kLogs) << i;
            if (received[i]++ > 0) {
                ++duplicates;
                EXPECT_TRUE(window.count(i)) << "k-" << i << " sent again from outside the last two batches, seed "
                                             << seed;
            }
            maxSeen = std::max(maxSeen, i);
        }
    }
    for (int i = 0; i < kLogs; ++i) EXPECT_GE(received[i], 1) << "k-" << i << " lost, seed " << seed;
    EXPECT_LE(resends, kills);
    RecordProperty("kills", kills);
    RecordProperty("resends", resends);
    RecordProperty("duplicates", duplicates);
    std::printf("%d kills (created %d, written %d, renamed %d, batch on the wire %d), %d resendings, %d logs "
                "received twice, seed %u\n",
                kills, kinds[KillAt::TempFileCreated], kinds[KillAt::TempFileWritten], kinds[KillAt::FileRenamed],
                kinds[KillAt::BatchArrived], resends, duplicates, seed);
}

}  // namespace

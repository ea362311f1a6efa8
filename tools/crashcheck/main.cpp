// Crash consistency: a host (ol-crash-host) logs a numbered stream of events,
// sets attributes and keeps a campaign counting, and is killed with SIGKILL at
// seeded moments: after its k-th logged event returned (intake), at the k-th
// write of its request file, while the backend answers its k-th logs request
// (sending) and at the k-th write of its campaign store. The host kills itself
// at the first, second and last (exactly there, whatever the machine's load),
// the backend's observer at the third, so that a seed replays its kills. Each
// relaunch on the same sandbox delivers to the loopback backend, which runs in
// this process and counts every delivery. After each kill the request file,
// the campaign store and the attribute archives must open cleanly, and a
// launch that ended by itself must leave no event in the request file; at the
// end every event that reached the request file must have been delivered, and
// every duplicate must come from a batch answered to a launch killed before it
// wrote that down.
//
//   ol-crashcheck [--kills N] [--seed S] [--events E] [--work DIR] [--report FILE] [--slow-writes MS]
//
// Exit 0 when no event was lost after reaching the file, every duplicate is
// explained and every file opened cleanly after every kill.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Json.h"
#include "backend/Backend.h"
#include "crashcheck/EventNames.h"
#include "crashcheck/StoreCheck.h"

using olcrashcheck::eventsIn;

// Kills and relaunches a host on one sandbox, then decides whether any event was lost or repeated
// without a reason. Evidence comes from three sides: the backend's observer notes deliveries, the
// host's record file gives times, and main reads the files left behind after each kill. What the
// observer shares with main is kept in State under its mutex. Event numbers join the three
// sources, and the table and verdict are worked out after the backend has stopped. Exit status 1
// means the check failed, 2 that it could not be run.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Must stay on the clock the host stamps its record lines with, because main subtracts times taken
// in the two processes. A wall clock could also be set back between two readings.
long long monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The order matters: main casts 1 + random() % 4 to this type, so None has to stay 0 and the kinds
// of kill 1 to 4. Reordering them changes the kills a seed stands for.
enum class Trigger { None, Intake, Write, Send, Store };
struct Options {
    int kills = 200;
    unsigned seed = 18;
    int events = 300;
    fs::path work;
    std::string report;
    std::string host;
    int slowWrites = 0;  // ms each write of the request file takes longer (a slow disk)
};

// One arrival of an event at the backend. An event's deliveries are kept in order of arrival, so
// neighbours in the list show which launch sent it first and which sent it again.
struct Delivery {
    int launch;
    long long answeredAt;
};

// The plan and the outcome of one host run. Launch numbers start at 1 and main appends in order,
// so launch n is found at index n - 1.
struct Launch {
    Trigger trigger = Trigger::None;
    int k = 0;
    // True for a SIGKILL that the plan called for. A host killed just for running past the
    // deadline leaves this false and is counted as stuck.
    bool killed = false;
    bool finished = false;  // the host said everything was delivered and stored
    long long killedAt = 0;
    long long selfKilledAt = 0;  // when the host said it kills itself (0: it did not)
    // Filled from the request file before the next launch can change it, and empty for a launch
    // that was not killed. It later decides whether a second delivery is explained.
    std::set<long long> inFileAtKill;
};

// The host compares its KIND argument with "intake", "write" and "store", so those three must
// match its strings. "sending" is used for printing, as the observer carries out that kill.
const char* triggerName(Trigger t) {
    switch (t) {
        case Trigger::Intake: return "intake";
        case Trigger::Write: return "write";
        case Trigger::Send: return "sending";
        case Trigger::Store: return "store";
        default: return "none";
    }
}

// Shared by main's loop and the observer, with m guarding the fields. The launch, the trigger and
// the counters are set anew for each host, while deliveries build up over the whole run.
struct State {
    std::mutex m;
    pid_t pid = 0;  // running host, 0 when none
    int launch = 0;
    Trigger trigger = Trigger::None;
    int k = 0;
    int logsAnswered = 0;
    bool killed = false;
    long long killedAt = 0;
    std::map<long long, std::vector<Delivery>> deliveries;

    // Caller holds m.
    void killHost() {
        // The pid test matters because kill with pid 0 signals the caller's own process group. The
        // killed flag keeps a second call from moving killedAt past the first kill.
        if (pid > 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
            killedAt = monotonicNow();
        }
    }
};

// readlink adds no terminating zero, so the string is built from the returned length. On failure
// the current folder is used to look for the host.
std::string selfDir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? fs::path(std::string(buf, static_cast<std::size_t>(n))).parent_path().string() : ".";
}

// Tells a missing file (nullopt) from an empty one (an empty string). The checks after a kill
// accept the first, as the kill may come before the file was ever written.
std::optional<std::string> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The store as the next launch finds it: a copy with its journal, opened and checked.
std::string storeCheck(const fs::path& library, const fs::path& scratch) {
    fs::path db = library / "ostrelsoft.sqlite";
    // A kill can come before the store was created, so a missing store is no failure.
    if (!fs::exists(db)) return "ok";
    std::error_code ec;
    // The scratch folder is emptied so that a log copied after an earlier kill cannot be applied
    // to this copy. Working on a copy matters too: opening a database makes SQLite recover its
    // log, and that has to be left to the next launch.
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch, ec);
    fs::copy_file(db, scratch / "s.sqlite", ec);
    // SQLite looks for the log under the database's name plus "-wal", so the copy is renamed to
    // match. Without it the newest commits would be missing from the check.
    if (fs::exists(library / "ostrelsoft.sqlite-wal")) fs::copy_file(library / "ostrelsoft.sqlite-wal", scratch / "s.sqlite-wal", ec);
    return olcrashcheck::integrity(scratch / "s.sqlite");
}

// A file that is missing, or holds a JSON array.
bool arrayFileOpens(const fs::path& p) {
    auto text = readFile(p);
    if (!text) return true;
    auto v = platform::json::parse(*text);
    return v && v->isArray();
}

double percentile(std::vector<long long> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Picks the nearest rank: with five values, q 0.5 gives 0.5 * 4 + 0.5 = 2.5, cut to index 2,
    // the middle one. The result is converted from nanoseconds to milliseconds.
    auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return static_cast<double>(v[std::min(i, v.size() - 1)]) / 1e6;
}

// An option at the end without its value gets null from next(), fails its own test, matches no
// later one and ends in the final else, so it is refused like an unknown option.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--kills" && (v = next())) o.kills = std::atoi(v);
        else if (a == "--seed" && (v = next())) o.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--events" && (v = next())) o.events = std::atoi(v);
        else if (a == "--work" && (v = next())) o.work = v;
        else if (a == "--report" && (v = next())) o.report = v;
        else if (a == "--host" && (v = next())) o.host = v;
        else if (a == "--slow-writes" && (v = next())) o.slowWrites = std::atoi(v);
        else return false;
    }
    // events divides the random number when an intake kill is drawn, so 0 has to be refused. Zero
    // kills is allowed and leaves just the closing launch without a kill.
    return o.kills >= 0 && o.events > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--kills N] [--seed S] [--events E] [--work DIR] [--report FILE] [--host PATH]\n"
                     "       [--slow-writes MS]\n",
                     argv[0]);
        return 2;
    }
    if (o.host.empty()) o.host = selfDir() + "/ol-crash-host";
    // A folder named by the caller is kept for a look afterwards.
    bool keepWork = !o.work.empty();
    if (o.work.empty()) o.work = fs::temp_directory_path() / ("ol-crashcheck-" + std::to_string(::getpid()));
    std::error_code ec;
    // Deletes whatever the folder held, also when the caller named it with --work. Old events in
    // the sandbox or the record would otherwise be counted in this run.
    fs::remove_all(o.work, ec);
    fs::path sandbox = o.work / "sandbox", library = sandbox / "Library", caches = library / "Caches";
    fs::path recordPath = o.work / "record.txt";
    fs::create_directories(caches, ec);
    { std::ofstream(recordPath).flush(); }

    // Declared before backend and so destroyed after it, because the observer holds a reference to
    // it.
    State state;
    olbackend::Backend backend(olbackend::plainHttp());
    // A campaign that counts "tick" and never shows, so that the store writes.
    backend.setCampaigns(*platform::json::parse(R"({"camp-1": {"identifier": "camp-1", "name": "Count", "type": "nothing",
        "triggers_conf": {"every_time": false, "boolean_logic": "and", "triggers": [{"boolean_logic": "and",
        "events_conf": [{"identifier": "c", "threshold": 1000000, "operator": ">=", "event": {"name": "tick", "type": 2}}]}]}}})"));
    backend.setRequestObserver([&](const olbackend::RecordedRequest& r) {
        // Only a logs request answered with 200 counts as a delivery. After any other status the
        // events are not taken as received.
        if (r.endpoint != "logs" || r.status != 200) return;
        auto body = r.json();
        std::lock_guard lock(state.m);
        long long now = monotonicNow();
        if (auto sessions = body["sessions"].array())
            for (auto& s : *sessions)
                if (auto logs = s["logs"].array())
                    for (auto& l : *logs) {
                        auto name = l["logName"].stringOr();
                        // Skips other logs such as "tick". The number starts at the fourth
                        // character: "ev-300012" gives 300012, which is event 12 of launch 3.
                        if (name.rfind("ev-", 0) == 0)
                            state.deliveries[std::atoll(name.c_str() + 3)].push_back({state.launch, now});
                    }
        // Killed while its answer is on the way: the backend has it, the host never learns.
        if (state.trigger == Trigger::Send && ++state.logsAnswered == state.k) state.killHost();
    });
    if (!backend.start()) {
        std::fprintf(stderr, "cannot start the backend\n");
        return 2;
    }

    // The sequence of mt19937 is fixed by the standard, and plain remainders are used instead of
    // library distributions, whose results may differ between platforms. A changed number or order
    // of draws gives an old seed a different plan.
    std::mt19937 random(o.seed);
    std::vector<Launch> launches;
    std::map<long long, long long> returnedAt, seenAt;
    int kills = 0, storeFailures = 0, attributeFailures = 0, requestFileFailures = 0, stuck = 0;
    // How far the record has been read. The launches append to one file, so the offset carries
    // over from one to the next.
    std::size_t recordOffset = 0;
    std::vector<std::string> problems;

    auto readRecord = [&](int& returnedCount, bool& finished, long long& selfKilledAt) {
        auto text = readFile(recordPath).value_or("");
        // Stops at the last newline, since the host may be in the middle of a line. From "R 300000
        // 5\nD 30" the first 11 bytes are used and "D 30" waits for the next call.
        std::size_t end = text.rfind('\n');
        if (end == std::string::npos || end + 1 <= recordOffset) return;
        std::istringstream lines(text.substr(recordOffset, end + 1 - recordOffset));
        recordOffset = end + 1;
        std::string kind;
        while (lines >> kind) {
            if (kind == "F") {
                finished = true;
                continue;
            }
            if (kind == "K") {
                lines >> selfKilledAt;
                continue;
            }
            long long n = 0, t = 0;
            lines >> n >> t;
            if (kind == "R") {
                returnedAt[n] = t;
                ++returnedCount;
            } else if (kind == "D" && !seenAt.count(n)) {
                // A relaunched host reports events still in the file as new to it, so only the
                // first sighting is kept.
                seenAt[n] = t;
            }
        }
    };

    // A launch can deliver everything before its k-th moment comes, and then adds no kill. This
    // bound, 603 launches for 200 kills, ends a run whose kills keep missing.
    const int maxLaunches = o.kills * 3 + 3;
    while (static_cast<int>(launches.size()) < maxLaunches) {
        Launch launch;
        // Once there are enough kills, the host runs without a trigger and with 20 events, to
        // deliver what is left. If it does not finish, another such launch follows while the bound
        // allows.
        bool last = kills >= o.kills;
        if (!last) {
            launch.trigger = static_cast<Trigger>(1 + random() % 4);
            switch (launch.trigger) {
                case Trigger::Intake: launch.k = 1 + static_cast<int>(random() % static_cast<unsigned>(o.events)); break;
                case Trigger::Write: launch.k = 1 + static_cast<int>(random() % 4); break;
                case Trigger::Send: launch.k = 1 + static_cast<int>(random() % 3); break;
                default: launch.k = 1 + static_cast<int>(random() % 6); break;
            }
        }
        int index = static_cast<int>(launches.size()) + 1;
        // The host numbers its events from index * 100000, so numbers from different launches stay
        // apart as long as a launch logs no more than 100000.
        std::vector<std::string> args = {o.host, sandbox.string(), backend.apiDomain(), std::to_string(index),
                                         std::to_string(last ? 20 : o.events), recordPath.string()};
        // The host kills itself at these; the backend's observer kills it while sending.
        if (launch.trigger == Trigger::Intake || launch.trigger == Trigger::Write || launch.trigger == Trigger::Store) {
            args.emplace_back(triggerName(launch.trigger));
            args.push_back(std::to_string(launch.k));
        }
        std::vector<char*> argv2;
        // These pointers lead into the strings of args, so args must not change until the host has
        // been spawned. The same holds for env and envp below.
        for (auto& a : args) argv2.push_back(a.data());
        argv2.push_back(nullptr);
        // A killed host has no leaks worth reporting.
        std::vector<std::string> env;
        bool asanOptions = false;
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
            // Appends to the caller's setting, so the other options in it stay in force.
            if (env.back().rfind("ASAN_OPTIONS=", 0) == 0) {
                env.back() += ":detect_leaks=0";
                asanOptions = true;
            }
        }
        if (!asanOptions) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        if (o.slowWrites > 0) env.emplace_back("OL_CRASH_HOST_WRITE_DELAY_MS=" + std::to_string(o.slowWrites));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        {
            // Held across the spawn so that the observer cannot handle the new host's first
            // request before pid is stored. Otherwise a kill due at that request would find pid 0
            // and do nothing.
            std::lock_guard lock(state.m);
            state.launch = index;
            state.trigger = launch.trigger;
            state.k = launch.k;
            state.logsAnswered = 0;
            state.killed = false;
            if (posix_spawn(&pid, o.host.c_str(), nullptr, nullptr, argv2.data(), envp.data()) != 0) {
                std::fprintf(stderr, "cannot start %s\n", o.host.c_str());
                return 2;
            }
            state.pid = pid;
        }
        int returnedCount = 0, status = 0;
        bool timedOut = false;
        // Longer than the two minutes the host allows itself for delivery, so a host that merely
        // cannot deliver normally ends by itself with its own status.
        long long deadline = monotonicNow() + 180LL * 1000000000LL;
        for (;;) {
            ::poll(nullptr, 0, 20);
            bool finished = false;
            readRecord(returnedCount, finished, launch.selfKilledAt);
            launch.finished = launch.finished || finished;
            if (monotonicNow() > deadline && !timedOut) {
                std::lock_guard lock(state.m);
                state.killHost();
                timedOut = true;
                ++stuck;
            }
            // Does not block, so that the loop can go on reading the record and watching the
            // deadline.
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
        }
        bool signalledKill = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        {
            std::lock_guard lock(state.m);
            state.pid = 0;
            // The deadline uses killHost as well, and such a kill must not pass for the planned
            // one.
            bool byObserver = state.killed && !timedOut;
            launch.killedAt = state.killedAt;
            bool finished = false;
            // The host writes its "K" or "F" line just before it ends, possibly after the loop's
            // last read, so the record is read once more now that the process is gone.
            readRecord(returnedCount, finished, launch.selfKilledAt);
            launch.finished = launch.finished || finished;
            // When the host killed itself, state.killedAt holds no time for this launch, so the
            // host's own stamp replaces it.
            if (launch.selfKilledAt != 0) launch.killedAt = launch.selfKilledAt;
            // Needs both the signal and a known origin, so a SIGKILL sent by something else, such
            // as the system when memory runs out, is not counted.
            launch.killed = signalledKill && (byObserver || launch.selfKilledAt != 0);
        }
        if (std::getenv("OL_CRASHCHECK_TRACE"))
            std::fprintf(stderr, "launch %d: %s %d, %d returned, %s\n", index, triggerName(launch.trigger), launch.k,
                         returnedCount, launch.killed ? "killed" : launch.finished ? "ended by itself" : "ended otherwise");
        if (!launch.killed && !launch.finished)
            problems.push_back("launch " + std::to_string(index) + " ended without delivering everything (status " +
                               std::to_string(status) + ")");
        if (launch.finished && !launch.killed) {
            // It said everything was delivered and stored: the file holds no event.
            auto left = eventsIn(readFile(caches / ".OLData.json").value_or(""));
            if (!left.empty())
                problems.push_back("launch " + std::to_string(index) + " ended by itself leaving " +
                                   std::to_string(left.size()) + " events in the request file (ev-" +
                                   std::to_string(*left.begin()) + " first)");
        }
        if (launch.killed) {
            ++kills;
            // Read while no host is running, because the next launch will rewrite the file.
            auto text = readFile(caches / ".OLData.json");
            if (text) {
                launch.inFileAtKill = eventsIn(*text);
                auto v = platform::json::parse(*text);
                if (!v || !v->isArray()) {
                    ++requestFileFailures;
                    problems.push_back("request file unreadable after kill " + std::to_string(kills));
                }
            }
            auto check = storeCheck(library, o.work / "store-check");
            if (check != "ok") {
                ++storeFailures;
                problems.push_back("store after kill " + std::to_string(kills) + ": " + check);
            }
            for (const char* archive : {"OLUserAttributeArchivePath", "OLUserAttributeArchiveSendingPath"})
                if (!arrayFileOpens(caches / archive)) {
                    ++attributeFailures;
                    problems.push_back(std::string(archive) + " unreadable after kill " + std::to_string(kills));
                }
        }
        launches.push_back(std::move(launch));
        if (last && launches.back().finished) break;
    }
    backend.setRequestObserver(nullptr);
    backend.stop();

    // --- Figures.
    std::lock_guard lock(state.m);
    // Joins three sources because each can miss some: a version of the file replaced before the
    // watcher read it leaves no "D" line, yet its events may show up in a delivery.
    std::set<long long> reached;
    for (auto& [n, t] : seenAt) reached.insert(n);
    for (auto& l : launches) reached.insert(l.inFileAtKill.begin(), l.inFileAtKill.end());
    for (auto& [n, d] : state.deliveries) reached.insert(n);
    long lostAfterWrite = 0, lostBeforeWrite = 0, duplicates = 0, explained = 0;
    long long windowMax = 0;
    std::map<Trigger, int> killsBy;
    for (auto& l : launches)
        if (l.killed) ++killsBy[l.trigger];
    for (long long n : reached)
        if (!state.deliveries.count(n)) {
            ++lostAfterWrite;
            if (lostAfterWrite <= 10) problems.push_back("ev-" + std::to_string(n) + " reached the file and was never delivered");
        }
    // These events were still in memory when the host died. They are reported in the table but do
    // not fail the run.
    for (auto& [n, t] : returnedAt)
        if (!reached.count(n)) ++lostBeforeWrite;
    // Compares each delivery with the one before it, so an event delivered three times counts as
    // two duplicates, each needing its own explanation.
    for (auto& [n, list] : state.deliveries)
        for (std::size_t j = 1; j < list.size(); ++j) {
            ++duplicates;
            const Launch& earlier = launches[static_cast<std::size_t>(list[j - 1].launch - 1)];
            // The backend had the event, but the file left by the kill still listed it, so a later
            // launch had to send it again. If either half is missing, the repeat is a problem.
            if (earlier.killed && earlier.inFileAtKill.count(n)) {
                ++explained;
                windowMax = std::max(windowMax, earlier.killedAt - list[j - 1].answeredAt);
            } else if (duplicates - explained <= 10) {
                problems.push_back("ev-" + std::to_string(n) + " delivered in launch " + std::to_string(list[j - 1].launch) +
                                   " (" + (earlier.killed ? "killed, the file it left did not hold it" : "not killed") +
                                   ") and again in launch " + std::to_string(list[j].launch) +
                                   " without a killed answer before it");
            }
        }
    std::vector<long long> toDisk;
    // The watcher may see an event in the file before the host has stamped the return of its call.
    // Such pairs would give a negative time and are left out.
    for (auto& [n, t] : returnedAt)
        if (auto it = seenAt.find(n); it != seenAt.end() && it->second >= t) toDisk.push_back(it->second - t);
    // Comparing kills with the wanted number fails a run that used up its launches too early, and
    // the last launch must have finished for the losses to be final.
    bool ok = lostAfterWrite == 0 && duplicates == explained && storeFailures == 0 && attributeFailures == 0 &&
              requestFileFailures == 0 && stuck == 0 && kills == o.kills && !launches.empty() && launches.back().finished;
    for (auto& p : problems) ok = false, std::fprintf(stderr, "problem: %s\n", p.c_str());

    std::ostringstream out;
    out << "| Figure | Value |\n|---|---|\n";
    // Indexing the map adds a zero for a kind that never killed, so each kind gets a figure.
    out << "| Kills (SIGKILL) | " << kills << " (intake " << killsBy[Trigger::Intake] << ", request-file write "
        << killsBy[Trigger::Write] << ", sending " << killsBy[Trigger::Send] << ", store write " << killsBy[Trigger::Store]
        << ") |\n";
    out << "| Launches | " << launches.size() << " |\n";
    out << "| Events logged (logEventWithName returned) | " << returnedAt.size() << " |\n";
    out << "| Events that reached the request file | " << reached.size() << " |\n";
    out << "| Lost after reaching the request file | " << lostAfterWrite << " |\n";
    out << "| Lost before any write (killed in the intake window) | " << lostBeforeWrite << " |\n";
    out << "| Delivered twice or more (extra deliveries) | " << duplicates << " |\n";
    out << "| ... explained by an answer the killed launch never recorded | " << explained << " |\n";
    out << "| Longest time from such an answer to the kill | " << windowMax / 1e6 << " ms |\n";
    char buf[160];
    std::snprintf(buf, sizeof buf, "| Return of logEventWithName to the log on disk, p50 / p99 / max | %.2f / %.2f / %.2f ms |\n",
                  percentile(toDisk, 0.5), percentile(toDisk, 0.99), percentile(toDisk, 1.0));
    out << buf;
    out << "| Store failing its integrity check after a kill | " << storeFailures << " of " << kills << " |\n";
    out << "| Attribute archives unreadable after a kill | " << attributeFailures << " |\n";
    out << "| Request file unreadable after a kill | " << requestFileFailures << " |\n";
    std::fputs(out.str().c_str(), stdout);
    std::printf("%s (seed %u)\n", ok ? "PASS" : "FAIL", o.seed);
    if (!o.report.empty()) std::ofstream(o.report) << out.str();
    // The folder stays after a failure, so that the sandbox and the record can be examined.
    if (ok && !keepWork) fs::remove_all(o.work, ec);
    return ok ? 0 : 1;
}

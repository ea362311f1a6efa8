// What a backlog kept over several launches of a host delivers: every log
// once, in the order it was logged, whatever the launches, their sessions and
// the batches refused on the way (no kills here: the kill test covers those).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeliveryFixture.h"
#include "support/CaseName.h"
#include "support/Spawn.h"

namespace {

// One launch of the host.
struct Launch {
    enum Kind {
        Fill,     // offline: logs `count` events of `bytes` of details after those already logged
        Deliver,  // online: `accepted` batches answered, every later one refused (-1: none refused)
    } kind;
    int count = 0;
    int bytes = 0;
    int accepted = -1;
};
Launch fill(int count, int bytes) { return {Launch::Fill, count, bytes}; }
Launch deliver(int accepted = -1) { return {Launch::Deliver, 0, 0, accepted}; }

struct AcrossLaunches {
    const char* what;
    std::vector<Launch> launches;  // a last delivery of everything follows
};
void PrintTo(const AcrossLaunches& c, std::ostream* os) { *os << c.what; }

class DeliveryAcrossLaunchesTest : public oltest::BackendTest,
                                   public ::testing::WithParamInterface<AcrossLaunches> {
protected:
    std::string host() const { return oltest::siblingProgram("ol-delivery-host"); }
    oltest::ChildResult run(const std::vector<std::string>& args, int n) {
        std::vector<std::string> all{host()};
        all.insert(all.end(), args.begin(), args.end());
        return oltest::runChild(all, {{}, (sandbox_ / ("host-" + std::to_string(n) + ".txt")).string()});
    }
};

// Every fill launch is a session of its own: each session's logs arrive once,
// in the order they were logged, across the launches that deliver them. A
// sweep of the send loop takes one batch of each session, newest first, so a
// launch begins with the newest session that has logs left.
TEST_P(DeliveryAcrossLaunchesTest, EveryLogOnceInTheOrderLogged) {
    std::vector<Launch> launches = GetParam().launches;
    launches.push_back(deliver());
    std::vector<int> sessionOf;                    // the fill launch of each log
    std::vector<std::size_t> launchEnds;           // "logs" requests recorded after each delivering launch
    std::vector<std::size_t> launchSessions;       // the sessions logged before it
    int n = 0, sessions = 0;
    for (const auto& launch : launches) {
        SCOPED_TRACE("launch " + std::to_string(n));
        if (launch.kind == Launch::Fill) {
            auto r = run({"fill", sandbox_.string(), std::to_string(launch.count), std::to_string(launch.bytes),
                          std::to_string(sessionOf.size())},
                         n++);
            ASSERT_EQ(r.exitCode(), 0) << r.description();
            sessionOf.insert(sessionOf.end(), static_cast<std::size_t>(launch.count), sessions++);
            continue;
        }
        if (launch.accepted >= 0) {
            std::vector<olbackend::Reply> answers(static_cast<std::size_t>(launch.accepted), olbackend::ownAnswer());
            backend_->enqueueReplies("logs", answers);
            backend_->setStandingReply("logs", olbackend::reply(503));
        }
        auto r = run({"relaunch", sandbox_.string(), backend_->apiDomain()}, n++);
        backend_->clearReplies();
        // A launch whose tries were refused ends with logs left.
        ASSERT_EQ(r.exitCode(), launch.accepted >= 0 ? 1 : 0) << r.description();
        launchEnds.push_back(backend_->count("logs"));
        launchSessions.push_back(static_cast<std::size_t>(sessions));
    }

    // The backlog's logs of the accepted batches, in the order they arrived.
    auto requests = backend_->requests("logs");
    ASSERT_EQ(requests.size(), launchEnds.back());
    std::vector<std::vector<int>> bySession(static_cast<std::size_t>(sessions));
    std::vector<int> left(static_cast<std::size_t>(sessions), 0);
    for (int s : sessionOf) ++left[static_cast<std::size_t>(s)];
    std::size_t refused = 0, r = 0;
    for (std::size_t launch = 0; launch < launchEnds.size(); ++launch) {
        bool first = true;
        for (; r < launchEnds[launch]; ++r) {
            if (requests[r].status != 200) {
                ++refused;
                continue;
            }
            for (auto& log : requests[r].logs()) {
                auto name = log["logName"].stringOr();
                if (name.rfind("k-", 0) != 0) continue;
                auto i = static_cast<std::size_t>(std::atoi(name.c_str() + 2));
                ASSERT_LT(i, sessionOf.size()) << name;
                auto s = static_cast<std::size_t>(sessionOf[i]);
                if (first) {
                    for (std::size_t newer = s + 1; newer < launchSessions[launch]; ++newer)
                        EXPECT_EQ(left[newer], 0) << name << " sent before the logs of a newer session, launch "
                                                  << launch;
                }
                first = false;
                bySession[s].push_back(static_cast<int>(i));
                --left[s];
            }
        }
    }
    for (int s = 0, first = 0; s < sessions; ++s) {
        std::vector<int> expected;
        for (int i = first; i < static_cast<int>(sessionOf.size()) && sessionOf[static_cast<std::size_t>(i)] == s; ++i)
            expected.push_back(i);
        EXPECT_EQ(bySession[static_cast<std::size_t>(s)], expected) << "session " << s;
        first += static_cast<int>(expected.size());
    }
    bool refusing = std::any_of(launches.begin(), launches.end(), [](auto& l) { return l.accepted >= 0; });
    EXPECT_EQ(refused > 0, refusing);
}

// About 14 logs of 4000 bytes fill a batch, 2 of 20000.
INSTANTIATE_TEST_SUITE_P(
    Backlogs, DeliveryAcrossLaunchesTest,
    ::testing::Values(AcrossLaunches{"one offline launch", {fill(40, 100)}},
                      AcrossLaunches{"sessions of three launches", {fill(30, 100), fill(1, 20000), fill(30, 4000)}},
                      AcrossLaunches{"part delivered, then more logged",
                                     {fill(100, 4000), deliver(2), fill(20, 4000), deliver(1), fill(5, 100)}},
                      AcrossLaunches{"every try refused", {fill(30, 4000), deliver(0), deliver(0)}},
                      AcrossLaunches{"large logs a batch at a time",
                                     {fill(9, 20000), deliver(1), deliver(1), fill(3, 20000), deliver(2)}}),
    oltest::CaseName());

}  // namespace

// The request file is written once per burst of logs, but a steady stream
// does not hold the write back until it ends: a kill during a long stream
// would otherwise take every log of it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>

#include "App/OLOstrelsoft.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Platform/Reachability.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Reachability.h"
#include "Services/OLRequestManager.h"
#include "support/Fixture.h"

using namespace platform;

namespace {

class WriteWindowTest : public oltest::SandboxTest {};

TEST_F(WriteWindowTest, ASteadyStreamIsWrittenWhileItLasts) {
    // Offline: no send pass writes the file on its own account.
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, Value()));
    settle();
    auto rm = OLRequestManager::sharedRequestManager();
    auto path = OLGeneralManager::sharedGeneralManager()->serializationFileName();

    // Every write of the file begins with a temporary file of its own (names
    // differ, so the kernel does not merge their events).
    auto slash = path.rfind('/');
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.substr(0, slash).c_str(), IN_CREATE), 0);
    auto writes = [&] {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t len;
        while ((len = ::read(watch, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + len;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                std::string name = e->len ? e->name : "";
                if (name != path.substr(slash + 1) && name.find(path.substr(slash + 1)) != std::string::npos) ++n;
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    };

    // On the log queue, 40 steps 10 ms apart; each hands two logs to intake,
    // so the queue always holds logs behind the pending write.
    int step = 0;
    std::function<void()> next = [&] {
        for (const char* half : {"a", "b"})
            rm->saveLog(OLLog::logWithType(2, Value("stream-" + std::to_string(step) + half)));
        platform::testing::advanceClockWithoutTimers(0.01);
        if (++step < 40) rm->logQueue()->async(next);
    };
    rm->logQueue()->async(next);
    settle();
    ASSERT_EQ(step, 40);
    // One write once the stream ended would mean the whole stream waited for it.
    EXPECT_GE(writes(), 2) << "the file was not written while the stream went on";
    ::close(watch);
    EXPECT_NE(Sandbox::readFile(path).value_or("").find("\"stream-39b\""), std::string::npos);
}

}  // namespace

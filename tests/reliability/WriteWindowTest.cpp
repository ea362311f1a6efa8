// The request file is written once per burst of logs, but a steady stream
// does not hold the write back until it ends: a kill during a long stream
// would otherwise take every log of it.
#include <gtest/gtest.h>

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

    // On the log queue, 40 steps 10 ms apart; each hands two logs to intake,
    // so the queue always holds logs behind the pending write.
    int step = 0, writtenAt = -1;
    std::function<void()> next = [&] {
        for (const char* half : {"a", "b"})
            rm->saveLog(OLLog::logWithType(2, Value("stream-" + std::to_string(step) + half)));
        if (writtenAt < 0 && Sandbox::readFile(path).value_or("").find("\"stream-0a\"") != std::string::npos)
            writtenAt = step;
        platform::testing::advanceClockWithoutTimers(0.01);
        if (++step < 40) rm->logQueue()->async(next);
    };
    rm->logQueue()->async(next);
    settle();
    ASSERT_EQ(step, 40);
    EXPECT_GE(writtenAt, 1);
    EXPECT_LE(writtenAt, 8) << "the first log of the stream reached the file only at step " << writtenAt;
    EXPECT_NE(Sandbox::readFile(path).value_or("").find("\"stream-39b\""), std::string::npos);
}

}  // namespace

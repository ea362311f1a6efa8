// A simulated host application for the user-attribute tests, run as a child
// process on a sandbox that an earlier run left behind:
//
//   ol-users-host relaunch SANDBOX DOMAIN QUEUED
//
// "relaunch" is the next launch of a host whose attributes stayed queued: it
// finds QUEUED records revived from the archives before configuring, then
// configures with the delegate proxy on the manual clock against the backend
// at DOMAIN (http), becomes active, lets the sending cycles run and exits 0
// when nothing is left queued or in flight.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Managers/OLUserManager.h"
#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "Services/OLAPIManager.h"

namespace {

int relaunch(const std::string& sandbox, const std::string& domain, std::size_t queued) {
    platform::testing::useManualClock();
    platform::Sandbox::setRoot(sandbox);
    // Hermetic: no default domain of a public host.
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", domain, "http");
    auto users = OLUserManager::sharedUserManager();
    // Revived from the archives before anything is sent.
    std::size_t revived = users->userArray().size() + users->userCurrentlySendingArray().size();
    if (revived != queued) {
        std::fprintf(stderr, "%zu records revived, %zu expected\n", revived, queued);
        return 5;
    }
    if (!OLOstrelsoft::configureWithId(std::string("KEY"), std::nullopt, true, false, platform::Value(), true))
        return 3;
    platform::testing::launchApplication();
    // The first send pass learns the subdomain; the attribute cycle then waits
    // for it and for its own first wait.
    for (int i = 0; i < 4; ++i) platform::testing::advanceClock(31);
    if (!platform::testing::runUntilIdle(60)) return 4;
    std::size_t left = users->userArray().size() + users->userCurrentlySendingArray().size();
    if (left != 0) std::fprintf(stderr, "%zu records left\n", left);
    return left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    char* end = nullptr;
    unsigned long queued = argc == 5 ? std::strtoul(argv[4], &end, 10) : 0;
    if (mode == "relaunch" && argc == 5 && end && *end == '\0') return relaunch(argv[2], argv[3], queued);
    std::fprintf(stderr, "usage: %s relaunch SANDBOX DOMAIN QUEUED\n", argv[0]);
    return 2;
}

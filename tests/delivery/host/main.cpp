// A simulated host application for the delivery tests, run as a child
// process on a sandbox that an earlier run left behind:
//
//   ol-delivery-host day OPTIONS...         one launch of the scripted day
//   ol-delivery-host relaunch SANDBOX DOMAIN
//
// "relaunch" is the next launch of a host whose logs stayed queued: it
// configures on the manual clock against the backend at DOMAIN (http), lets
// every send pass run to its end and exits 0 when nothing is left queued.
#include <cstdio>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "Services/OLAPIManager.h"
#include "demo/ScriptedDay.h"
#include "support/RequestManagerView.h"

namespace {

int relaunch(const std::string& sandbox, const std::string& domain) {
    platform::testing::useManualClock();
    platform::Sandbox::setRoot(sandbox);
    // Hermetic: no default domain of a public host.
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", domain, "http");
    platform::testing::launchApplication();
    if (!OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, platform::Value())) return 3;
    // Every pass runs to its end, the clock moving over the waits between tries.
    for (int i = 0; i < 30; ++i) platform::testing::advanceClock(61);
    if (!platform::testing::runUntilIdle(60)) return 4;
    std::size_t left = OLRequestManagerTestView::queuedLogCount();
    if (left != 0) std::fprintf(stderr, "%zu logs left queued\n", left);
    return left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "day") {
        oldemo::DayOptions o;
        if (!oldemo::parseDayOptions(argc, argv, o, 2) || o.launch <= 0) return 2;
        return oldemo::runScriptedDay(o);
    }
    if (mode == "relaunch" && argc == 4) return relaunch(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s day OPTIONS... | relaunch SANDBOX DOMAIN\n", argv[0]);
    return 2;
}

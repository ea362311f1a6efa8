// A simulated host application for the delivery tests, run as a child
// process on a sandbox that an earlier run left behind:
//
//   ol-delivery-host day OPTIONS...         one launch of the scripted day
//   ol-delivery-host relaunch SANDBOX DOMAIN
//   ol-delivery-host fill SANDBOX COUNT BYTES [FIRST]
//
// "relaunch" is the next launch of a host whose logs stayed queued: it
// configures on the manual clock against the backend at DOMAIN (http), lets
// every send pass run to its end and exits 0 when nothing is left queued.
// "fill" is a launch without network that logs COUNT events named "k-FIRST",
// "k-FIRST+1", ... (FIRST 0 when not given) with BYTES of details each and
// exits 0 once they are stored.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "Platform/testing/Reachability.h"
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

int fill(const std::string& sandbox, int count, int bytes, int first) {
    platform::testing::useManualClock();
    platform::Sandbox::setRoot(sandbox);
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    platform::testing::setNetworkStatus(platform::NetworkStatus::NotReachable);
    platform::testing::launchApplication();
    if (!OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, platform::Value())) return 3;
    if (!platform::testing::runUntilIdle(120)) return 4;
    std::size_t before = OLRequestManagerTestView::queuedLogCount();
    platform::Value details(platform::Dictionary{{"pad", std::string(static_cast<std::size_t>(bytes), 'p')}});
    for (int i = first; i < first + count; ++i)
        OLOstrelsoft::logEventWithName(platform::Value("k-" + std::to_string(i)), details);
    if (!platform::testing::runUntilIdle(120)) return 4;
    OLRequestManagerTestView::waitUntilStored();
    return OLRequestManagerTestView::queuedLogCount() >= before + static_cast<std::size_t>(count) ? 0 : 1;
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
    if (mode == "fill" && (argc == 5 || argc == 6))
        return fill(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argc == 6 ? std::atoi(argv[5]) : 0);
    std::fprintf(stderr, "usage: %s day OPTIONS... | relaunch SANDBOX DOMAIN | fill SANDBOX COUNT BYTES [FIRST]\n",
                 argv[0]);
    return 2;
}

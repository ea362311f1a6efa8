// A simulated host application for the reliability tests, run as a child
// process so that the next launch finds what it left on disk:
//
//   ol-reliability-host seed SANDBOX DOMAIN
//
// "seed" is a launch on the manual clock against the backend at DOMAIN
// (http) that fetches the campaigns the backend serves, sets two user
// attributes and logs "seed-1" to "seed-3" while the backend refuses logs,
// so that the request file, the campaign store, the attribute archive, the
// user defaults, the keychain and both inbox archives (one displayed
// campaign, one delivered push) all hold something. Exits 0 once idle.
#include <cstdio>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Managers/OLInBoxManager.h"
#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "Services/OLAPIManager.h"
#include "../InboxSeed.h"

namespace {

int seed(const std::string& sandbox, const std::string& domain) {
    platform::testing::useManualClock();
    platform::Sandbox::setRoot(sandbox);
    // Hermetic: no default domain of a public host.
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", domain, "http");
    platform::testing::launchApplication();
    if (!OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, platform::Value())) return 3;
    if (!platform::testing::runUntilIdle(60)) return 4;
    if (!OLOstrelsoft::setUserId(platform::Value("user-1"))) return 5;
    if (!OLOstrelsoft::setString(platform::Value("gold"), platform::Value("tier"))) return 5;
    for (const char* name : {"seed-1", "seed-2", "seed-3"})
        if (!OLOstrelsoft::logEventWithName(platform::Value(name), platform::Value())) return 6;
    OLOstrelsoft::storeMessagesPush(true, true);
    if (!OLInBoxManager::shouldSaveInAppWithId(reliabilitytest::inboxCampaign("inbox-1"))) return 7;
    if (!OLInBoxManager::shouldSavePushWithNotification(reliabilitytest::inboxPush("push-1"))) return 7;
    if (!platform::testing::runUntilIdle(60)) return 4;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seed" && argc == 4) return seed(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s seed SANDBOX DOMAIN\n", argv[0]);
    return 2;
}

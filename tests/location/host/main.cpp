// A simulated host application for the geofencing tests, run as a child
// process on a fresh sandbox:
//
//   ol-location-host launch SANDBOX DOMAIN
//
// "launch" is an earlier launch of a host that monitors a region of its own
// ("host-region") and turns geofencing on: it configures with the delegate
// proxy on the manual clock against the backend at DOMAIN (http) and lets the
// campaign arrive (an alert shown on entering one of its two areas); once the
// library monitors both areas, the device enters the first, the alert shows
// (the campaign leaves the store) and the launch ends with the regions still
// monitored, as the device keeps them. Exit 0 when all of that happened.
#include <cstdio>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/LocationManager.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "Platform/testing/Location.h"
#include "Services/OLAPIManager.h"

namespace {

int launch(const std::string& sandbox, const std::string& domain) {
    platform::testing::useManualClock();
    platform::Sandbox::setRoot(sandbox);
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", domain, "http");
    platform::testing::setLocationAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    platform::testing::setLastKnownLocation(platform::Location{{45.0, 5.0}, platform::Clock::now(), 5});

    auto own = platform::LocationManager::make();
    own->startMonitoringForRegion({{45.0, 5.0}, 100, "host-region"});

    OLOstrelsoft::enableGeoffencing();
    if (!OLOstrelsoft::configureWithId(std::string("KEY"), std::nullopt, true, false, platform::Value(), true)) return 3;
    platform::testing::launchApplication();
    if (!platform::testing::runUntilIdle(60)) return 4;
    // The fetched campaigns reach the cache, whose reload rebuilds the regions.
    OLAutomaticCampaignManager::manager()->allCampaigns();
    if (!platform::testing::runUntilIdle(60)) return 4;
    if (own->monitoredRegions().size() != 3) {
        std::fprintf(stderr, "%zu regions monitored, 3 expected\n", own->monitoredRegions().size());
        return 5;
    }
    platform::testing::moveDevice({48.0, 2.0});
    if (!platform::testing::runUntilIdle(60)) return 4;
    if (platform::testing::shownAlerts().size() != 1 || OLCampaign::campaignWithId("old")) return 6;
    return own->monitoredRegions().size() == 3 ? 0 : 7;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "launch" && argc == 4) return launch(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s launch SANDBOX DOMAIN\n", argv[0]);
    return 2;
}

// A host's test program built through pkg-config (ostrelsoft-testing and
// ostrelsoft-backend): the loopback backend in process, the manual clock and
// the simulated launch; an event reaches the backend.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Platform/UrlLoading.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "backend/Backend.h"

// Each stage that fails returns its own exit code from 2 to 7, so the status alone tells a script
// where the run stopped.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SANDBOX\n", argv[0]);
        return 2;
    }
    platform::testing::useManualClock();
    platform::Sandbox::setRoot(argv[1]);
    olbackend::Backend backend;
    backend.setAuthorityDirectory(argv[1]);
    if (!backend.start()) return 3;
    // The API domain and the authority file come from the started backend, and both must be set
    // before configureWithId, so that the library's exchanges go to the loopback.
    platform::Bundle::main().setInfoValue(platform::Value(backend.apiDomain()), "OLAPIURLDomain");
    platform::net::setExtraCAFile(backend.authorityFile());
    platform::testing::launchApplication();
    if (!OLOstrelsoft::configureWithId(std::string("KIT-KEY"), std::nullopt, true, false, platform::Value())) return 4;
    if (!OLOstrelsoft::logEventWithName(platform::Value("kit_event"), platform::Value())) return 5;
    // Five steps of 2 move the manual clock on by 10 seconds, giving queues and timers a turn
    // between steps.
    for (int i = 0; i < 5; ++i) platform::testing::advanceClock(2);
    if (!platform::testing::runUntilIdle()) return 6;
    bool arrived = false;
    for (auto& log : backend.receivedLogs()) arrived = arrived || log["logName"].stringOr() == "kit_event";
    if (!arrived) return 7;
    std::printf("kit_event reached %s\n", backend.address().c_str());
    std::fflush(stdout);
    backend.stop();
    // _Exit neither runs static destructors nor flushes stdio, hence the fflush above.
    std::_Exit(0);
}

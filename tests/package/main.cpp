// A host of the installed SDK: configures it in a sandbox of its own, logs an
// event and runs its main loop once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/OLInbox.h"
#include "App/OLOstrelsoft.h"
#include "App/OLOstrelsoftVersion.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/Sandbox.h"
#include "Views/OLEmbeddedView.h"
#include "Views/OLWebView.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SANDBOX\n", argv[0]);
        return 2;
    }
    platform::Sandbox::setRoot(argv[1]);
    // No public host: the API domain is a closed loopback port.
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    if (!OLOstrelsoft::configureWithId(std::string("PACKAGEKEY"), std::nullopt, false, false, platform::Value()))
        return 3;
    if (!OLOstrelsoft::logEventWithName(platform::Value("package_host_started"), platform::Value())) return 4;
    platform::dispatch::pumpMain();
    // The inbox is off until the host enables it.
    if (OLPush::all()) return 5;
    (void)&OLEmbeddedView::init;
    // The host's own web pages can reach the library (no display here: no view is made).
    (void)&OLWebView::make;
    // The version header and the library agree.
    if (OLOstrelsoft::sdkVersion() != OSTRELSOFT_VERSION_STRING) return 6;
    std::printf("ostrelsoft %s\n", OLOstrelsoft::sdkVersion().c_str());
    std::fflush(stdout);
    // The library's queues live as long as the process and are still at work:
    // end it as the system ends an application, without running exit-time
    // handlers beside them.
    std::_Exit(0);
}

// A simulated host application for the relaunch tests: configures the library
// in the sandbox given on the command line, logs an event, lets the library
// write its request file, then ends as asked: a real crash by a bad memory
// access ("segv"), an uncaught C++ exception ("exception"), a normal exit
// ("exit"), or a termination that waits for the library's writes and ends at
// once, as the system ends an application ("terminate"). "relaunch" is the
// next launch: it configures and exits once the library has settled, without
// logging anything of its own.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Dispatch.h"

[[gnu::noinline]] void hostCrashHere(const std::string& mode) {
    if (mode == "segv") {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "exception") {
        throw std::runtime_error("host gave up");
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SANDBOX segv|exception|exit|terminate|relaunch\n", argv[0]);
        return 2;
    }
    platform::Sandbox::setRoot(argv[1]);
    platform::Bundle::main().setBundleIdentifier("com.example.sessions-host");
    // Hermetic: the send loop must not reach a public host (a closed loopback port).
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
    platform::testing::setApplicationState(platform::ApplicationState::Active);
    if (!OLOstrelsoft::configureWithId("HOSTKEY", std::nullopt, false, false, platform::Value())) return 3;
    std::string mode = argv[2];
    if (mode == "relaunch") return platform::testing::runUntilIdle(60) ? 0 : 4;
    OLOstrelsoft::logEventWithName("before the end", "host");
    if (!platform::testing::runUntilIdle(60)) return 4;
    if (mode == "terminate") {
        // Nothing is pumped or waited for but what the library's call waits for.
        OLOstrelsoft::sharedOL()->applicationWillTerminate();
        if (!OLOstrelsoft::waitForPendingWrites()) return 5;
        std::_Exit(0);
    }
    hostCrashHere(mode);
    return 0;
}

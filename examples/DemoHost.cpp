// A small simulated host application: it sets up its sandbox, configures the
// SDK, logs a few events and errors, and prints what the library writes to the
// device console.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "App/OLOstrelsoft.h"
#include "Application.h"
#include "Bundle.h"
#include "Dispatch.h"
#include "Sandbox.h"
#include "SystemLog.h"

namespace {

void usage() {
    std::puts("usage: ol-demo [--sandbox DIR]\n"
              "  --sandbox DIR  the simulated app's sandbox root (default: a new folder, printed)");
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path sandbox;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--sandbox") && i + 1 < argc) {
            sandbox = argv[++i];
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (sandbox.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ol-demo-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        sandbox = tmpl;
    }
    platform::Sandbox::setRoot(sandbox);
    platform::SystemLog::setEcho(true);
    platform::Bundle::main().setBundleIdentifier("com.example.demo");
    std::printf("demo: sandbox %s\n", platform::Sandbox::root().c_str());

    auto& app = platform::Application::shared();
    app.launch();

    std::puts("demo: configuring the SDK");
    bool configured = OLOstrelsoft::configureWithId("DEMO-API-KEY", std::nullopt, true, true, platform::Value());
    std::printf("demo: configured: %s\n", configured ? "yes" : "no");

    struct Step {
        const char* what;
        bool accepted;
    } steps[] = {
        {"event \"opened_catalog\"", OLOstrelsoft::logEventWithName("opened_catalog", platform::Value())},
        {"event \"added_to_cart\" with details",
         OLOstrelsoft::logEventWithName("added_to_cart",
                                        platform::Value(platform::Dictionary{{"sku", "A-100"}, {"qty", 2}}))},
        {"event with a number as details (refused)", OLOstrelsoft::logEventWithName("bad_details", 42)},
        {"error \"payment_failed\"", OLOstrelsoft::logErrorWithName("payment_failed", "card declined")},
    };
    for (const auto& s : steps) std::printf("demo: %s -> %s\n", s.what, s.accepted ? "accepted" : "refused");

    platform::dispatch::runUntilIdle();
    std::printf("demo: done; files left in %s\n", platform::Sandbox::root().c_str());
    return 0;
}

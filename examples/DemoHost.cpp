// The demo host application: a simulated app that links the SDK and plays a
// scripted day of one user against the loopback backend (or one given by
// address), printing a timeline and a summary of what the backend received.
#include <cstdio>
#include <cstring>

#include "demo/ScriptedDay.h"

namespace {

void usage() {
    std::puts(
        "usage: ol-demo [--sandbox DIR] [--record FILE] [--backend URL [--ca FILE]] [--real-clock] [--http]\n"
        "  --sandbox DIR   the simulated app's sandbox root (default: a new folder, printed); files stay there\n"
        "  --record FILE   write every request the backend received as JSON lines\n"
        "  --backend URL   use this backend instead of starting the loopback one (e.g. https://api.localhost:8443)\n"
        "  --ca FILE       an extra certificate authority for an https backend\n"
        "  --real-clock    play the day in real time (background stays are shortened)\n"
        "  --http          the loopback backend serves plain http instead of https");
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage();
            return 0;
        }
    oldemo::DayOptions options;
    if (!oldemo::parseDayOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    return oldemo::runScriptedDay(options);
}

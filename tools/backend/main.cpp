// ol-backend: runs the loopback backend until interrupted.
//   ol-backend [--port N] [--https] [--domain api.localhost] [--account acme]
//              [--ca-dir DIR] [--record FILE]
// Prints the API domain to give the SDK, and over https the authority file
// that clients must trust. With --record, every request received is written
// as JSON lines when it stops.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "backend/Backend.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int usage() {
    std::fprintf(stderr,
                 "usage: ol-backend [--port N] [--https] [--domain NAME] [--account SUBDOMAIN] [--ca-dir DIR] "
                 "[--record FILE]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    olbackend::Options options;
    std::string record, caDir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--https") {
            options.https = true;
        } else if (a == "--port" || a == "--domain" || a == "--account" || a == "--record" || a == "--ca-dir") {
            const char* v = next();
            if (!v) return usage();
            if (a == "--port") options.port = std::atoi(v);
            else if (a == "--domain") options.apiDomain = v;
            else if (a == "--account") options.accountSubdomain = v;
            else if (a == "--record") record = v;
            else caDir = v;
        } else {
            return usage();
        }
    }
    olbackend::Backend backend(options);
    if (!caDir.empty()) backend.setAuthorityDirectory(caDir);
    if (!backend.start()) {
        std::fprintf(stderr, "ol-backend: could not start\n");
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("ol-backend listening at %s (API domain %s)\n", backend.address().c_str(), backend.apiDomain().c_str());
    if (backend.https()) std::printf("certificate authority: %s\n", backend.authorityFile().c_str());
    std::fflush(stdout);
    while (!g_stop) ::pause();
    backend.stop();
    if (!record.empty() && !backend.writeJsonLines(record)) {
        std::fprintf(stderr, "ol-backend: could not write %s\n", record.c_str());
        return 1;
    }
    std::printf("ol-backend: %zu requests received\n", backend.requests().size());
    return 0;
}

// ol-backend: runs the loopback backend until interrupted (SIGINT, SIGTERM).
// Its usage is below and in docs/getting-started.md.
#include <csignal>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <pthread.h>

#include "Platform/Json.h"
#include "backend/Backend.h"

namespace {

// Turns the command line into a configured backend, runs it and holds main until a stop signal.
// All arguments are parsed before any campaign or package file is read, and both steps come before
// start(), so a bad option or an unreadable file ends the process with nothing listening. The
// observer is set before start() too; it passes each request through describe to stdout and as
// JSON to the record file, under a mutex shared with the opening lines. The exit status is 2 for
// bad usage, 1 for a file or start failure, and 0 after --help or a signal.
const char* const kUsage =
    "usage: ol-backend [options]\n"
    "Runs a loopback simulation of the SDK's backend on 127.0.0.1 until interrupted.\n"
    "\n"
    "  --port N             port to listen on (default: any free port, printed)\n"
    "  --http               serve plain http (default https; the SDK's public API speaks https only)\n"
    "  --domain NAME        API domain without the port (default api.localhost)\n"
    "  --account SUBDOMAIN  the account subdomain the deployment answer gives (default acme)\n"
    "  --campaigns FILE     campaigns to serve: a JSON object of campaign identifier to campaign\n"
    "                       (docs/campaign-format.md); read once at start\n"
    "  --package PATH=FILE  serve FILE at PATH on every host: a template package, or a page when\n"
    "                       PATH ends in .html; may be repeated\n"
    "  --ca-file FILE       write the https certificate authority to FILE\n"
    "  --ca-dir DIR         write it into DIR under a generated name (default: the temporary folder)\n"
    "  --record FILE        write each request as one JSON line to FILE as it arrives\n"
    "  --quiet              print no line per request\n"
    "  --help               this text\n"
    "\n"
    "It prints \"ol-backend listening at URL (API domain DOMAIN)\", over https then\n"
    "\"certificate authority: FILE\", then one line per request. A host gives the SDK\n"
    "DOMAIN as its Info.plist \"OLAPIURLDomain\" and FILE to platform::net::setExtraCAFile.\n";

// Returns 2 so that main can write "return usage(...)" for a bad argument. --help does not come
// through here: it prints the same text to stdout and exits 0.
int usage(const char* problem = nullptr) {
    if (problem) std::fprintf(stderr, "ol-backend: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

// False means the file could not be opened, and out is then left as it was. An empty file counts
// as read and gives an empty string.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// A served file's type: pages as pages, anything else as a template package.
std::string contentTypeOf(const std::string& path) {
    // Takes what follows the last dot: "/tips/Index.HTML" gives "HTML", lowered to "html", so a
    // page. A path without a dot gives an empty extension and falls through to the zip type.
    auto dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    // A plain char may be negative for bytes above 127, and tolower is undefined for such values,
    // hence the cast to unsigned char first.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "html" || extension == "htm" ? "text/html" : "application/zip";
}

// One line per request: method, host and path, status, and what a logs or
// attribute body carried.
std::string describe(const olbackend::RecordedRequest& r) {
    std::string line = r.method + " " + r.host + r.path + " " + std::to_string(r.status);
    if (!r.endpoint.empty()) line += " " + r.endpoint;
    if (r.endpoint == "logs") {
        std::string names;
        auto logs = r.logs();
        for (auto& log : logs) names += (names.empty() ? "" : ", ") + log["logName"].stringOr("?");
        // Two logs named a and b add ": 2 logs (a, b)", while an empty list adds ": 0 logs" and no
        // brackets.
        line += ": " + std::to_string(logs.size()) + (logs.size() == 1 ? " log" : " logs");
        if (!names.empty()) line += " (" + names + ")";
    } else if (r.endpoint == "attribute_values") {
        std::string keys;
        std::size_t n = 0;
        // When the field is not an array the loop is skipped, n stays 0 and the line still ends in
        // "0 attributes".
        if (auto* values = r.json()["customer_attribute_values"].array())
            for (auto& v : *values) {
                keys += (keys.empty() ? "" : ", ") + v["attribute_key"].stringOr("?");
                ++n;
            }
        line += ": " + std::to_string(n) + (n == 1 ? " attribute" : " attributes");
        if (!keys.empty()) line += " (" + keys + ")";
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    olbackend::Options options;  // https unless --http
    std::string record, caDir, caFile, campaignsFile;
    std::vector<std::pair<std::string, std::string>> packages;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value, so the loop does not read it again as an option. Whatever
        // follows is taken as the value: "--record --quiet" records to a file named "--quiet".
        // Null means the list has ended.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--https") {
            options.https = true;  // the default, still accepted
        } else if (a == "--http") {
            options.https = false;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--port" || a == "--domain" || a == "--account" || a == "--record" || a == "--ca-dir" ||
                   a == "--ca-file" || a == "--campaigns" || a == "--package") {
            const char* v = next();
            if (!v) return usage((a + " needs a value").c_str());
            if (a == "--port") {
                char* end = nullptr;
                long port = std::strtol(v, &end, 10);
                // !*v refuses an empty value and *end refuses trailing text, as in "80x". The
                // range check also catches overflow, because strtol then returns the largest or
                // smallest long.
                if (!*v || *end || port < 0 || port > 65535) return usage("--port needs a number from 0 to 65535");
                options.port = static_cast<int>(port);
            } else if (a == "--domain") {
                options.apiDomain = v;
            } else if (a == "--account") {
                options.accountSubdomain = v;
            } else if (a == "--record") {
                record = v;
            } else if (a == "--ca-dir") {
                caDir = v;
            } else if (a == "--ca-file") {
                caFile = v;
            } else if (a == "--campaigns") {
                campaignsFile = v;
            } else {
                std::string mapping = v;
                auto eq = mapping.find('=');
                // The first "=" splits the mapping, so FILE may contain more of them: "/a=b=c"
                // serves "b=c" at "/a". An empty mapping has no "=" and is refused before
                // mapping[0] is looked at.
                if (eq == std::string::npos || eq == 0 || mapping[0] != '/' || eq + 1 == mapping.size())
                    return usage("--package needs PATH=FILE, PATH beginning with /");
                packages.emplace_back(mapping.substr(0, eq), mapping.substr(eq + 1));
            }
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }

    olbackend::Backend backend(options);
    if (!caDir.empty()) backend.setAuthorityDirectory(caDir);
    if (!campaignsFile.empty()) {
        std::string text;
        if (!readFile(campaignsFile, text)) {
            std::fprintf(stderr, "ol-backend: could not read %s\n", campaignsFile.c_str());
            return 1;
        }
        auto campaigns = platform::json::parse(text);
        // Valid JSON of another kind, such as a list, is refused here as well, so setCampaigns is
        // handed a dictionary.
        if (!campaigns || !campaigns->isDictionary()) {
            std::fprintf(stderr, "ol-backend: %s holds no JSON object of campaigns\n", campaignsFile.c_str());
            return 1;
        }
        backend.setCampaigns(*campaigns);
    }
    for (auto& [path, file] : packages) {
        std::string bytes;
        if (!readFile(file, bytes)) {
            std::fprintf(stderr, "ol-backend: could not read %s\n", file.c_str());
            return 1;
        }
        // The type follows the served PATH, not the name of FILE: "/p.html=page.txt" is served as
        // text/html.
        backend.servePackage(path, olbackend::Package(std::move(bytes), 200, contentTypeOf(path)));
    }

    // The record and the output take each request before its answer leaves,
    // so a reader that saw the answer finds the request there.
    std::mutex outputMutex;
    std::ofstream recordFile;
    if (!record.empty()) {
        recordFile.open(record, std::ios::binary | std::ios::trunc);
        if (!recordFile) {
            std::fprintf(stderr, "ol-backend: could not write %s\n", record.c_str());
            return 1;
        }
    }
    // Captures main's locals by reference. They are declared after backend and so destroyed before
    // it, which is why each return after a successful start() calls stop() first.
    backend.setRequestObserver([&](const olbackend::RecordedRequest& r) {
        std::lock_guard lock(outputMutex);
        if (recordFile.is_open()) {
            recordFile << r.jsonLine() << '\n';
            recordFile.flush();
        }
        if (!quiet) {
            std::printf("%s\n", describe(r).c_str());
            std::fflush(stdout);
        }
    });

    // SIGINT and SIGTERM end the run: blocked here, before the server's
    // threads start (they inherit the mask), and awaited below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    if (!backend.start()) {
        std::fprintf(stderr, "ol-backend: could not start (port %d taken?)\n", options.port);
        return 1;
    }
    // Copies the authority the backend has already written to the place the caller chose. Over
    // plain http the option has no effect.
    if (backend.https() && !caFile.empty()) {
        std::string pem;
        if (!readFile(backend.authorityFile(), pem) || !(std::ofstream(caFile, std::ios::binary | std::ios::trunc) << pem)) {
            std::fprintf(stderr, "ol-backend: could not write %s\n", caFile.c_str());
            backend.stop();
            return 1;
        }
    }
    {
        // Requests can arrive as soon as start() returns, so the lock keeps their lines from
        // landing between the address and the authority line.
        std::lock_guard lock(outputMutex);
        std::printf("ol-backend listening at %s (API domain %s)\n", backend.address().c_str(),
                    backend.apiDomain().c_str());
        if (backend.https())
            std::printf("certificate authority: %s\n", caFile.empty() ? backend.authorityFile().c_str() : caFile.c_str());
        std::fflush(stdout);
    }
    int signal = 0;
    // A signal that came during start-up is still pending, since it was blocked, and sigwait takes
    // it at once. A nonzero result is an error and not a signal, so the wait is repeated.
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    backend.stop();
    std::printf("ol-backend: %zu requests received\n", backend.requests().size());
    return 0;
}

#include "demo/ScriptedDay.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "App/OLOstrelsoft.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Reachability.h"
#include "Platform/Sandbox.h"
#include "Platform/UrlLoading.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Dispatch.h"
#include "Platform/testing/Reachability.h"
#include "Services/OLAPIManager.h"
#include "Services/OLRequestManager.h"
#include "backend/Backend.h"
#include "support/Spawn.h"

namespace oldemo {

const std::vector<std::string>& scriptedLogNames() {
    static const std::vector<std::string> names{"home_opened",     "image_load_failed", "item_viewed",
                                                "cart_opened",     "checkout_started",  "relaunched_home",
                                                "offline_browse",  "offline_search",    "offline_sync_failed"};
    return names;
}

namespace {

void say(const char* who, const std::string& text) {
    std::printf("%-8s %s\n", who, text.c_str());
    std::fflush(stdout);
}

struct Host {
    const DayOptions& o;
    void wait(double seconds) {
        if (!o.realClock) {
            platform::testing::advanceClock(seconds);
        } else {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end) {
                platform::dispatch::pumpMain();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        platform::testing::runUntilIdle(60);
    }
    void settle() { wait(2); }
    void event(const std::string& name, platform::Value details = {}) {
        OLOstrelsoft::logEventWithName(platform::Value(name), details);
        say("host", "event " + name);
    }
    void error(const std::string& name, platform::Value details = {}) {
        OLOstrelsoft::logErrorWithName(platform::Value(name), details);
        say("host", "error " + name);
    }
    void network(bool up) {
        platform::testing::setNetworkStatus(up ? platform::NetworkStatus::ReachableViaWiFi
                                               : platform::NetworkStatus::NotReachable);
        say("host", up ? "network back (Wi-Fi)" : "network lost");
    }
    std::size_t queuedLogs() {
        std::size_t n = 0;
        auto snapshot = OLRequestManager::sharedRequestManager()->sessionsSnapshot();
        if (auto* sessions = snapshot.array())
            for (auto& s : *sessions) n += s["requests"][OLRequestTypeSendLog].size();
        return n;
    }
};

// Splits "https://host:port" into protocol and domain.
bool splitBackend(const std::string& url, std::string& protocol, std::string& domain) {
    auto parsed = platform::net::Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
    protocol = parsed->scheme;
    domain = parsed->hostAndPort();
    return true;
}

int playLaunch(const DayOptions& o) {
    // Each launch starts later in the day than the one before.
    if (!o.realClock) platform::testing::useManualClock(platform::Date{1767258000.0 + (o.launch - 1) * 8 * 3600.0});
    platform::Sandbox::setRoot(o.sandbox);
    platform::Bundle::main().setBundleIdentifier("com.example.demo");
    if (!o.caFile.empty()) platform::net::setExtraCAFile(o.caFile);
    std::string protocol, domain;
    if (!splitBackend(o.backendUrl, protocol, domain)) return 2;
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", domain, protocol);
    Host h{o};
    say("host", "launch " + std::to_string(o.launch));
    if (!OLOstrelsoft::configureWithId(o.apiKey, std::nullopt, true, false, platform::Value())) return 3;
    if (o.realClock) OLOstrelsoft::setMaxBackgroundTimeWithinSession(3);
    platform::testing::launchApplication();
    h.settle();
    if (o.launch == 1) {
        h.event("home_opened");
        h.error("image_load_failed", platform::Dictionary{{"code", 404}});
        h.event("item_viewed", platform::Dictionary{{"id", 42}, {"price", 19.9}});
        h.wait(30);
        double stay = o.realClock ? 5 : 130;
        say("host", "background for " + std::to_string(static_cast<int>(stay)) + " s");
        platform::testing::enterBackground();
        h.wait(stay);
        say("host", "foreground");
        platform::testing::enterForeground();
        h.settle();
        h.event("cart_opened");
        h.settle();
        h.network(false);
        h.event("checkout_started");
        h.settle();
        say("host", "terminate with " + std::to_string(h.queuedLogs()) + " logs queued");
        platform::testing::terminateApplication();
        h.settle();
        return 0;
    }
    h.settle();
    h.event("relaunched_home");
    h.settle();
    h.network(false);
    h.event("offline_browse");
    h.event("offline_search");
    h.error("offline_sync_failed");
    h.wait(60);
    say("host", std::to_string(h.queuedLogs()) + " logs queued while offline");
    h.network(true);
    h.wait(5);
    std::size_t left = h.queuedLogs();
    say("host", "launch 2 ends with " + std::to_string(left) + " logs queued");
    return left == 0 ? 0 : 1;
}

std::string describe(const olbackend::RecordedRequest& r) {
    std::string s = r.method + " " + r.host + r.path + "  " + std::to_string(r.body.size()) + " B -> " +
                    std::to_string(r.status);
    if (r.endpoint == "logs") {
        auto body = r.json();
        std::size_t n = 0;
        if (auto* sessions = body["sessions"].array())
            for (auto& session : *sessions) n += session["logs"].size();
        s += "  (" + std::to_string(n) + " logs)";
    }
    return s;
}

void printBackendSide(const olbackend::Backend& backend, std::size_t& seen) {
    auto records = backend.requests();
    for (; seen < records.size(); ++seen) {
        auto& r = records[seen];
        say("backend", describe(r));
        if (r.endpoint != "logs" || r.status != 200) continue;
        auto body = r.json();
        if (auto* sessions = body["sessions"].array())
            for (auto& session : *sessions)
                if (auto* logs = session["logs"].array())
                    for (auto& log : *logs) {
                        auto name = log["logName"].stringOr();
                        if (name == "OLLogNameStartSession") say("backend", "  session opened");
                        if (name == "OLLogNameEndSession") say("backend", "  session closed");
                    }
    }
}

int runLaunch(const DayOptions& o, int launch, const std::string& url, const std::string& ca) {
    auto args = o.launchCommand.empty() ? std::vector<std::string>{oltest::selfPath()} : o.launchCommand;
    args.insert(args.end(), {"--launch", std::to_string(launch), "--sandbox", o.sandbox, "--backend", url});
    if (!ca.empty()) args.insert(args.end(), {"--ca", ca});
    if (o.realClock) args.push_back("--real-clock");
    return oltest::runChild(args).exitCode();
}

}  // namespace

int runScriptedDay(DayOptions o) {
    if (o.launch > 0) return playLaunch(o);

    if (o.sandbox.empty())
        o.sandbox = (std::filesystem::temp_directory_path() / ("ol-demo-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(o.sandbox);

    std::unique_ptr<olbackend::Backend> backend;
    std::string url = o.backendUrl, ca = o.caFile;
    if (url.empty()) {
        olbackend::Options bo;
        bo.https = o.https;
        backend = std::make_unique<olbackend::Backend>(bo);
        backend->setAuthorityDirectory(o.sandbox);
        if (!backend->start()) {
            std::fprintf(stderr, "could not start the loopback backend\n");
            return 1;
        }
        url = backend->address();
        ca = backend->authorityFile();
        say("backend", "loopback backend at " + url + (backend->https() ? " (https, test authority " + ca + ")" : ""));
    }
    say("demo", "sandbox " + o.sandbox);

    std::size_t seen = 0;
    int rc1 = runLaunch(o, 1, url, ca);
    if (backend) printBackendSide(*backend, seen);
    int rc2 = runLaunch(o, 2, url, ca);
    if (backend) printBackendSide(*backend, seen);
    if (rc1 != 0 || rc2 != 0) {
        say("demo", "a launch failed (" + std::to_string(rc1) + ", " + std::to_string(rc2) + ")");
        return 1;
    }
    if (!backend) {
        say("demo", "both launches ended with nothing left to send");
        return 0;
    }

    // Summary: what the backend received, and the exactly-once check.
    std::map<std::string, int> byEndpoint;
    for (auto& r : backend->requests()) byEndpoint[r.endpoint.empty() ? "(unknown)" : r.endpoint]++;
    say("summary", std::to_string(backend->requests().size()) + " requests:");
    for (auto& [e, n] : byEndpoint) say("summary", "  " + e + ": " + std::to_string(n));
    std::map<std::string, int> named;
    std::set<std::string> seenLogs;
    int duplicates = 0;
    auto logs = backend->receivedLogs();
    for (auto& log : logs) {
        named[log["logName"].stringOr()]++;
        auto key = platform::json::write(log).value_or("");
        if (!seenLogs.insert(key).second) ++duplicates;
    }
    say("summary", std::to_string(logs.size()) + " logs received, " + std::to_string(duplicates) + " duplicates");
    bool ok = duplicates == 0;
    for (auto& name : scriptedLogNames()) {
        int n = named[name];
        say("summary", "  " + name + ": " + std::to_string(n) + (n == 1 ? "" : "   <-- expected exactly 1"));
        if (n != 1) ok = false;
    }
    if (!o.recordFile.empty()) {
        if (backend->writeJsonLines(o.recordFile)) say("summary", "requests recorded in " + o.recordFile);
        else ok = false;
    }
    say("summary", ok ? "every log reached the backend exactly once" : "FAILED: some logs were lost or duplicated");
    return ok ? 0 : 1;
}

bool parseDayOptions(int argc, char** argv, DayOptions& o, int first) {
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string launch;
        if (a == "--sandbox") { if (!value(o.sandbox)) return false; }
        else if (a == "--backend") { if (!value(o.backendUrl)) return false; }
        else if (a == "--record") { if (!value(o.recordFile)) return false; }
        else if (a == "--ca") { if (!value(o.caFile)) return false; }
        else if (a == "--launch") { if (!value(launch)) return false; o.launch = std::atoi(launch.c_str()); }
        else if (a == "--real-clock") o.realClock = true;
        else if (a == "--http") o.https = false;
        else return false;
    }
    return true;
}

}  // namespace oldemo

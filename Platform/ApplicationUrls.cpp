// URL opening on the simulated device: a URL is taken when some application
// handles its scheme; every URL handed over is recorded.
#include <algorithm>
#include <cctype>
#include <set>

#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/testing/ApplicationUrls.h"

namespace platform {

namespace {

struct UrlState {
    std::mutex m;
    std::set<std::string> schemes{"http", "https", "mailto", "tel", "sms"};
    std::vector<std::string> opened;
};

UrlState& urls() {
    static auto* s = new UrlState;
    return *s;
}

// The scheme of an absolute URL, lower case; empty when the text has none.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
    for (char& c : scheme) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
        c = static_cast<char>(std::tolower(u));
    }
    return scheme;
}

}  // namespace

bool Application::canOpenURL(const std::string& url) {
    std::string scheme = schemeOf(url);
    if (scheme.empty()) return false;
    std::lock_guard lock(urls().m);
    return urls().schemes.count(scheme) > 0;
}

void Application::openURL(const std::string& url, std::function<void(bool)> completion) {
    bool taken = canOpenURL(url);
    if (taken) {
        std::lock_guard lock(urls().m);
        urls().opened.push_back(url);
    }
    if (completion) dispatch::Queue::main().async([completion, taken] { completion(taken); });
}

namespace testing {

std::vector<std::string> openedURLs() {
    std::lock_guard lock(urls().m);
    return urls().opened;
}

void clearOpenedURLs() {
    std::lock_guard lock(urls().m);
    urls().opened.clear();
}

void setOpenableSchemes(std::set<std::string> schemes) {
    std::lock_guard lock(urls().m);
    urls().schemes = std::move(schemes);
}

}  // namespace testing

}  // namespace platform

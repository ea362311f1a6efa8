// A host's own CI test, built from the installed package alone: the SDK, its
// testing kit and the loopback backend (the installed ol-backend program, and
// its library in process). CTest runs each case in a process of its own
// (gtest_discover_tests): the library's shared instances live for the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "App/OLOstrelsoftVersion.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/UrlLoading.h"
#include "Platform/WebView.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Dispatch.h"
#include "Platform/testing/Views.h"
#include "backend/Backend.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

// The installed ol-backend, started with its output on a pipe.
class BackendProgram {
public:
    bool start(const std::vector<std::string>& extraArgs) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        std::vector<std::string> args{OL_BACKEND_PROGRAM};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return false;
        }
        out_ = ::fdopen(fds[0], "r");
        // "ol-backend listening at URL (API domain DOMAIN)", "certificate authority: FILE"
        std::string listening = line(), authority = line();
        auto at = listening.find("(API domain ");
        const std::string caPrefix = "certificate authority: ";
        if (at == std::string::npos || authority.rfind(caPrefix, 0) != 0) return false;
        domain_ = listening.substr(at + 12, listening.size() - at - 13);
        authorityFile_ = authority.substr(caPrefix.size());
        return true;
    }
    ~BackendProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_) std::fclose(out_);
    }
    // One line of its output, without its end.
    std::string line() {
        std::string text;
        for (int c; out_ && (c = std::fgetc(out_)) != EOF && c != '\n';) text.push_back(static_cast<char>(c));
        return text;
    }
    const std::string& domain() const { return domain_; }
    const std::string& authorityFile() const { return authorityFile_; }

private:
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
    std::string domain_, authorityFile_;
};

// The host's application delegate: configures the SDK at launch, as an
// application does, and records what reaches it.
class HostApp : public platform::ApplicationDelegate {
public:
    bool respondsTo(Operation op) const override {
        return op == Operation::DidFinishLaunching || op == Operation::DidEnterBackground ||
               op == Operation::WillEnterForeground || op == Operation::OpenURLOptions;
    }
    void applicationDidFinishLaunching(platform::Application&) override {
        configured = OLOstrelsoft::configureWithId(std::string("HOST-API-KEY"), std::nullopt, true, false, Value());
    }
    void applicationDidEnterBackground(platform::Application&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(platform::Application&) override { calls.push_back("foreground"); }
    bool applicationOpenURLOptions(platform::Application&, const std::string& url, const Dictionary&) override {
        openedLinks.push_back(url);
        return true;
    }
    bool configured = false;
    std::vector<std::string> calls;
    std::vector<std::string> openedLinks;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testing::useManualClock();
        sandbox_ = fs::temp_directory_path() /
                   ("ol-host-test-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(sandbox_);
        fs::create_directories(sandbox_);
        platform::Sandbox::setRoot(sandbox_);
        platform::Bundle::main().setBundleIdentifier("com.example.host");
        platform::testing::setSystemVersion("16.4");
        host_ = std::make_shared<HostApp>();
        platform::Application::shared().setDelegate(host_);
    }
    void TearDown() override {
        platform::testing::runUntilIdle(10);
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(sandbox_, ec);
    }
    // The SDK's backend: the Info.plist setting, and the backend's own authority.
    static void pointAt(const std::string& apiDomain, const std::string& authorityFile) {
        platform::Bundle::main().setInfoValue(Value(apiDomain), "OLAPIURLDomain");
        platform::net::setExtraCAFile(authorityFile);
    }
    // Lets the library's queues, timers and exchanges with the backend run.
    static void settle() {
        for (int i = 0; i < 5; ++i) platform::testing::advanceClock(2);
        ASSERT_TRUE(platform::testing::runUntilIdle());
    }
    // The custom events that the record of a backend holds, in order.
    static std::vector<std::string> eventsIn(const std::string& record) {
        std::vector<std::string> out;
        std::ifstream f(record);
        for (std::string line; std::getline(f, line);) {
            auto request = platform::json::parse(line);
            if (!request || (*request)["path"].stringOr() != "/api/logs") continue;
            if (auto* sessions = (*request)["body"]["sessions"].array())
                for (auto& session : *sessions)
                    if (auto* logs = session["logs"].array())
                        for (auto& log : *logs)
                            if (log["logType"].intOr(-1) == 2) out.push_back(log["logName"].stringOr());
        }
        return out;
    }

    fs::path sandbox_;
    std::shared_ptr<HostApp> host_;
};

TEST_F(HostTest, EventsLoggedAcrossTheLifeCycleReachTheBackend) {
    auto record = (sandbox_ / "record.jsonl").string();
    BackendProgram backend;
    ASSERT_TRUE(backend.start({"--quiet", "--ca-dir", sandbox_.string(), "--record", record}));
    pointAt(backend.domain(), backend.authorityFile());

    platform::testing::launchApplication();
    ASSERT_TRUE(host_->configured);
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("app_opened"), Value()));
    settle();
    platform::testing::enterBackground();
    settle();
    platform::testing::enterForeground();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("purchase"), Value(Dictionary{{"sku", "A-1"}})));
    settle();

    EXPECT_EQ(host_->calls, (std::vector<std::string>{"background", "foreground"}));
    EXPECT_EQ(eventsIn(record), (std::vector<std::string>{"app_opened", "purchase"}));
    EXPECT_EQ(OLOstrelsoft::sdkVersion(), OSTRELSOFT_VERSION_STRING);
}

TEST_F(HostTest, TheCampaignAfterAPurchaseOpensTheHostsDeepLink) {
    // The host's own URL scheme, as its Info.plist declares it.
    platform::Bundle::main().setInfoValue(
        Value(platform::Array{Value(Dictionary{{"CFBundleURLSchemes", Value(platform::Array{"hostapp"})}})}),
        "CFBundleURLTypes");
    olbackend::Backend backend;  // https, in process
    backend.setAuthorityDirectory(sandbox_.string());
    backend.setCampaigns(*platform::json::parse(R"({
      "thanks": {
        "identifier": "thanks", "type": "classic",
        "start_date": 1735689600, "end_date": 1893456000,
        "contents": {
          "message_title": "Thank you!", "message_contents": "Here is 10% off your next order.",
          "dismiss_btn": "Later",
          "buttons": [{"identifier": "open-offer", "text": "See the offer", "action": "url",
                       "url": "hostapp://offers/next-order"}]
        },
        "triggers_conf": {"triggers": [{"events_conf": [
          {"identifier": "purchased", "operator": ">=", "threshold": 1, "event": {"name": "purchase", "type": 2}}]}]}
      }})"));
    ASSERT_TRUE(backend.start());
    pointAt(backend.apiDomain(), backend.authorityFile());

    platform::testing::launchApplication();
    ASSERT_TRUE(host_->configured);
    settle();  // the campaigns arrive with the session's first exchanges
    EXPECT_FALSE(platform::testing::alertOnScreen());
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("purchase"), Value()));
    settle();

    auto alert = platform::testing::alertOnScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Thank you!");
    EXPECT_EQ(alert->otherTitles, std::vector<std::string>{"See the offer"});
    ASSERT_TRUE(platform::testing::tapButton(0));
    settle();
    EXPECT_EQ(host_->openedLinks, std::vector<std::string>{"hostapp://offers/next-order"});
    backend.stop();
}

// The smallest host of docs/getting-started.md, run as the page says against
// the installed ol-backend: its event arrives.
TEST_F(HostTest, TheQuickStartHostDeliversItsEvent) {
#ifndef OL_QUICK_START_HOST
    GTEST_SKIP() << "built without the quick start's host";
#else
    auto record = (sandbox_ / "record.jsonl").string();
    BackendProgram backend;
    ASSERT_TRUE(backend.start({"--quiet", "--ca-dir", sandbox_.string(), "--record", record}));
    std::string command = std::string(OL_QUICK_START_HOST) + " " + backend.domain() + " " +
                          (sandbox_ / "shop").string() + " " + backend.authorityFile();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(eventsIn(record), std::vector<std::string>{"app_started"});
#endif
}

// The mapped file of this process whose name starts with `name`, or "".
std::string mappedFile(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        auto slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, name.size(), name) == 0)
            return line.substr(line.find('/'));
    }
    return {};
}

// A host that shows a web page: the web engine module comes from the install,
// through the run path the package gave the program, when the first web view
// is made; before that neither it nor the engine is in the process.
TEST_F(HostTest, AWebPageShowsThroughTheInstalledEngineModule) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "web views need a display: run under xvfb-run -a";
    EXPECT_EQ(mappedFile("libolwebengine.so"), "");
    EXPECT_EQ(mappedFile("libwebkit2gtk-4.1.so"), "");
    auto view = platform::WebView::make(platform::Rect{0, 0, 200, 100});
    ASSERT_TRUE(view);
    EXPECT_EQ(fs::path(mappedFile("libolwebengine.so")), fs::path(OL_WEB_ENGINE_MODULE));
    EXPECT_NE(mappedFile("libwebkit2gtk-4.1.so"), "");
    struct Finished : platform::WebViewNavigationDelegate {
        bool done = false;
        bool respondsTo(Operation op) const override { return op == Operation::DidFinishNavigation; }
        void didFinishNavigation(platform::WebView&, platform::Navigation) override { done = true; }
    };
    auto finished = std::make_shared<Finished>();
    view->setNavigationDelegate(finished);
    view->loadHTMLString("<html><body><p id=\"shelf\">Tea</p></body></html>", "");
    ASSERT_TRUE(platform::testing::runUntil([&] { return finished->done; }, 60));
    std::optional<Value> text;
    view->evaluateJavaScript("document.getElementById('shelf').textContent",
                             [&](const Value& v, const std::optional<platform::Error>&) { text = v; });
    ASSERT_TRUE(platform::testing::runUntil([&] { return text.has_value(); }, 60));
    EXPECT_EQ(text->stringOr(), "Tea");
}

}  // namespace

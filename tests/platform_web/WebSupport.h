// Delegates that record what a web view tells them, for the web view tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/LegacyWebView.h"
#include "Platform/WebView.h"
#include "Platform/testing/Views.h"
#include "support/Fixture.h"

namespace oltest {

// Gives the web view tests recording delegates and a fixture that waits for asynchronous results.
// The delegates append what the web view tells them to public vectors, in order of arrival. A test
// attaches them, starts a load and calls waitFor with a condition on those records, such as ended.
struct RecordingNavigation : platform::WebViewNavigationDelegate {
    std::vector<std::string> events;
    std::vector<platform::Error> errors;
    std::vector<platform::NavigationAction> actions;
    // May be left empty, in which case each navigation is allowed.
    std::function<platform::NavigationActionPolicy(const platform::NavigationAction&)> policy;

    bool respondsTo(Operation) const override { return true; }
    void decidePolicyForNavigationAction(platform::WebView&, const platform::NavigationAction& a,
                                         std::function<void(platform::NavigationActionPolicy)> h) override {
        actions.push_back(a);
        // Answers at once, within the call, so the navigation is not left waiting for a decision.
        h(policy ? policy(a) : platform::NavigationActionPolicy::Allow);
    }
    void didStartProvisionalNavigation(platform::WebView&, platform::Navigation) override { events.push_back("start"); }
    void didFinishNavigation(platform::WebView&, platform::Navigation) override { events.push_back("finish"); }
    void didFailNavigation(platform::WebView&, platform::Navigation, const platform::Error& e) override {
        events.push_back("fail");
        errors.push_back(e);
    }
    void didFailProvisionalNavigation(platform::WebView&, platform::Navigation, const platform::Error& e) override {
        events.push_back("failProvisional");
        errors.push_back(e);
    }
    // Looks through all events so far. Before a second load they must be cleared, or the first
    // one's end counts again.
    bool ended() const {
        for (auto& e : events)
            if (e == "finish" || e == "fail" || e == "failProvisional") return true;
        return false;
    }
};

struct RecordingHandler : platform::ScriptMessageHandler {
    std::vector<platform::ScriptMessage> messages;
    void didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& m) override {
        messages.push_back(m);
    }
};

class WebTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // A fatal failure in SetUp makes the framework skip the test body.
        ASSERT_TRUE(platform::WebView::engineAvailable()) << "web views need a display: run under xvfb-run -a";
    }
    // Writes a file under the test's sandbox and answers its file URL.
    std::string writePage(const std::string& relative, const std::string& html) {
        auto p = sandbox_ / relative;
        // An output stream does not create missing folders.
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the page is complete before
        // its URL is returned.
        std::ofstream(p) << html;
        return "file://" + p.string();
    }
    bool waitFor(const std::function<bool()>& done) { return platform::testing::runUntil(done, 60); }
    // Evaluates a script and waits for its result.
    platform::Value eval(platform::WebView& view, const std::string& script) {
        // An empty optional means no answer yet, which a null result could not express.
        std::optional<platform::Value> out;
        view.evaluateJavaScript(script, [&](const platform::Value& v, const std::optional<platform::Error>&) { out = v; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        // Without an answer in time the check above fails and the caller gets a default value.
        return out.value_or(platform::Value());
    }
};

}  // namespace oltest

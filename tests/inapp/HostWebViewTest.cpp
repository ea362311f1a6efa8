// The host's own pages in an OLWebView, in the real web engine: the marker
// global, calls through the "olwebview" scheme with a page variable (events,
// errors, push registration, unknown methods, names that are not variable
// names), and every other navigation decided by the host's delegate.
#include "InAppSupport.h"

#include "Platform/testing/SystemLog.h"
#include "Views/OLWebView.h"

using namespace inapptest;

namespace {

// The host's delegate: refuses and records every navigation it is asked about.
struct HostPages : platform::LegacyWebViewDelegate {
    bool respondsTo(Operation op) const override {
        return op == Operation::ShouldStartLoadWithRequest || op == Operation::DidFinishLoad;
    }
    bool shouldStartLoadWithRequest(platform::LegacyWebView&, const std::string& url, platform::NavigationType) override {
        asked.push_back(url);
        return asked.size() == 1;  // the first page loads
    }
    void webViewDidFinishLoad(platform::LegacyWebView&) override { ++finished; }
    std::vector<std::string> asked;
    int finished = 0;
};

class HostWebViewTest : public BannerTest {
protected:
    bool logged(const std::string& text) {
        for (auto& line : platform::testing::systemLogEntries())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(HostWebViewTest, PageVariablesBecomeLibraryCallsAndOtherNavigationsAreTheHostsToDecide) {
    start();
    OLOstrelsoft::setDebugState(true);
    auto view = OLWebView::make(platform::Rect{0, 0, 320, 480});
    ASSERT_TRUE(view);
    auto host = std::make_shared<HostPages>();
    view->setDelegate(host);
    EXPECT_EQ(view->delegate(), host) << "the host's object, never the proxy";
    EXPECT_NE(view->fakeDelegate(), nullptr);
    view->loadHTMLString("<html><body>shop</body></html>", "https://shop.example/");
    ASSERT_TRUE(waitFor([&] { return host->finished == 1; }));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("String(window.OLOstrelsoftInstalled)"), "true");
    auto js = [&](const std::string& script) { return view->stringByEvaluatingJavaScriptFromString(script); };
    auto gone = [&](const std::string& name) {
        return waitFor([&] { return js("typeof window." + name) == "undefined"; });
    };

    // An event with its details; the variable is gone and nothing was loaded.
    js(R"(window.ev = JSON.stringify(["purchase", {"sku": "a1"}]); location.href = "olwebview://logEvent/ev";)");
    ASSERT_TRUE(gone("ev"));
    settle();
    EXPECT_EQ(customCalls(), (std::vector<Value>{json(R"([2, "purchase", {"sku": "a1"}])")}));
    // An error with text details; elements after the second are left out.
    js(R"(window.er = JSON.stringify(["oops", "bad", "more"]); location.href = "olwebview://logError/er";)");
    ASSERT_TRUE(gone("er"));
    settle();
    EXPECT_EQ(customCalls().back(), json(R"([1, "oops", "bad"])"));
    // One element, an unknown method, text that is not JSON: nothing more is called.
    js(R"(window.one = JSON.stringify(["alone"]); location.href = "olwebview://logEvent/one";)");
    ASSERT_TRUE(gone("one"));
    js(R"(window.u = JSON.stringify(["fly", "far"]); location.href = "olwebview://fly/u";)");
    ASSERT_TRUE(gone("u"));
    js(R"(window.t = "not json"; location.href = "olwebview://logEvent/t";)");
    ASSERT_TRUE(gone("t"));
    settle();
    EXPECT_EQ(customCalls().size(), 2u);

    // A "name" holding script: it is neither run nor used to delete anything.
    js(R"(window.kept = JSON.stringify(["kept", "x"]);
          location.href = "olwebview://logEvent/kept;window.pwned=1;delete%20window.kept";)");
    ASSERT_TRUE(waitFor([&] { return logged("is not a variable name"); }));
    EXPECT_EQ(js("typeof window.pwned"), "undefined");
    EXPECT_EQ(js("typeof window.kept"), "string");
    settle();
    EXPECT_EQ(customCalls().size(), 2u);

    // Push registration needs no variable, not even a name that could be one.
    js(R"(location.href = "olwebview://registerForPush/x;y=1";)");
    ASSERT_TRUE(waitFor([&] { return logDetails(OLLogNameTriedRegistrationForRemoteNotificationThroughSDK).size() == 1; }));
    EXPECT_EQ(customCalls().size(), 2u);

    // Any other scheme is the host's to decide; olwebview never reached it.
    js(R"(location.href = "https://shop.example/basket";)");
    ASSERT_TRUE(waitFor([&] { return host->asked.size() == 2; }));
    EXPECT_EQ(host->asked, (std::vector<std::string>{"https://shop.example/", "https://shop.example/basket"}));
    EXPECT_EQ(js("location.href"), "https://shop.example/");
}

TEST_F(HostWebViewTest, WithoutAHostDelegatePagesLoadAndCallsStillWork) {
    start();
    auto view = OLWebView::make(platform::Rect{0, 0, 320, 480});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->delegate(), nullptr);
    view->loadHTMLString("<html><body><a id='l' href='#part'>part</a></body></html>", "https://shop.example/");
    ASSERT_TRUE(waitFor([&] { return !view->isLoading() && view->request() == "https://shop.example/"; }));
    auto js = [&](const std::string& script) { return view->stringByEvaluatingJavaScriptFromString(script); };
    EXPECT_EQ(js("String(window.OLOstrelsoftInstalled)"), "true");
    js(R"(window.ev = JSON.stringify(["opened", "home"]); location.href = "olwebview://logEvent/ev";)");
    ASSERT_TRUE(waitFor([&] { return js("typeof window.ev") == "undefined"; }));
    settle();
    EXPECT_EQ(logDetails("opened"), (std::vector<Value>{Value("home")}));
}

}  // namespace

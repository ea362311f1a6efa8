// Real pages in WebKitGTK: script messages, user scripts, prompt answers,
// navigation decisions, load failures and snapshots.
#include <gtest/gtest.h>

#include <set>

#include "Platform/Reachability.h"
#include "Platform/testing/Reachability.h"
#include "Platform/UrlLoading.h"
#include "backend/Backend.h"
#include "Platform/Window.h"
#include "Platform/testing/Screen.h"
#include "platform_web/WebSupport.h"

using namespace platform;
using oltest::RecordingHandler;
using oltest::RecordingNavigation;

class WebViewTest : public oltest::WebTest {};

TEST_F(WebViewTest, MessageHandlerReceivesPostedValuesInOrder) {
    auto config = WebViewConfiguration::make();
    auto handler = std::make_shared<RecordingHandler>();
    ASSERT_TRUE(config->userContentController()->addScriptMessageHandler(handler, "close"));
    // A name can be taken once per controller: the second registration reports false and leaves
    // the first in place, as the single delivery of each message below shows.
    EXPECT_FALSE(config->userContentController()->addScriptMessageHandler(handler, "close"));
    auto view = WebView::make(Rect{0, 0, 320, 100}, config);
    ASSERT_TRUE(view);
    // The first message mixes the types that need converting between JavaScript and Value; the
    // second is a bare string, which also shows that a body need not be an object.
    auto url = writePage("page/index.html", R"(<html><body><script>
        var h = window.webkit.messageHandlers.close;
        h.postMessage({name: "purchase", n: 3, ok: true, when: new Date(1500), list: [1, "x", null], half: 0.5});
        h.postMessage("second");
        </script></body></html>)");
    view->loadFileURL(url, url);
    ASSERT_TRUE(waitFor([&] { return handler->messages.size() == 2; }));
    const auto& body = handler->messages[0].body;
    EXPECT_EQ(handler->messages[0].name, "close");
    EXPECT_EQ(body["name"], Value("purchase"));
    EXPECT_EQ(body["n"], Value(3));
    // JavaScript has one number type for both, yet a whole number arrives as an integer while 0.5
    // stays fractional.
    EXPECT_TRUE(body["n"].isInt());
    EXPECT_EQ(body["ok"], Value(true));
    EXPECT_EQ(body["half"], Value(0.5));
    // JavaScript dates count milliseconds and Date counts seconds, so new Date(1500) becomes
    // Date{1.5}. In the list below, null becomes an empty Value and keeps its place.
    EXPECT_EQ(body["when"], Value(Date{1.5}));
    EXPECT_EQ(body["list"], Value(Array{Value(1), Value("x"), Value()}));
    EXPECT_EQ(handler->messages[1].body, Value("second"));
    // The message holds its view weakly, so it has to be locked before comparing and doesn't keep
    // the view alive.
    EXPECT_EQ(handler->messages[0].webView.lock(), view);

    // A handler removed and added again hears each message once; a removed name hears nothing.
    auto ucc = config->userContentController();
    // The controller is changed after the view was made and its page loaded; the running page has
    // to notice without a reload.
    ucc->removeScriptMessageHandler("close");
    ASSERT_TRUE(ucc->addScriptMessageHandler(handler, "close"));
    handler->messages.clear();
    // The trailing 0 gives the evaluation a plain number as its result instead of whatever
    // postMessage returns.
    eval(*view, "window.webkit.messageHandlers.close.postMessage(1); 0");
    ASSERT_TRUE(waitFor([&] { return !handler->messages.empty(); }));
    // Waiting for the first message alone would miss a duplicate, so the queue gets time to
    // deliver one before the count is checked.
    settle();
    EXPECT_EQ(handler->messages.size(), 1u);
}

TEST_F(WebViewTest, UserScriptsRunAtTheirTimeInAllFramesOrTheMainFrameOnly) {
    auto config = WebViewConfiguration::make();
    auto ucc = config->userContentController();
    auto handler = std::make_shared<RecordingHandler>();
    ucc->addScriptMessageHandler(handler, "seen");
    // Document start, every frame: runs before the page's own script.
    ucc->addUserScript({"window.early = 'set'; window.webkit.messageHandlers.seen.postMessage('all:' + (window === window.top));",
                        UserScriptInjectionTime::AtDocumentStart, false});
    // Document end, main frame only: sees the finished document.
    ucc->addUserScript({"window.webkit.messageHandlers.seen.postMessage('main:' + document.getElementById('last').id);",
                        UserScriptInjectionTime::AtDocumentEnd, true});
    auto view = WebView::make(Rect{0, 0, 320, 200}, config);
    ASSERT_TRUE(view);
    writePage("frames/inner.html", "<html><body>inner</body></html>");
    auto url = writePage("frames/index.html", R"(<html><body>
        <script>window.webkit.messageHandlers.seen.postMessage('page:' + window.early);</script>
        <iframe src="inner.html"></iframe><div id="last"></div></body></html>)");
    auto nav = std::make_shared<RecordingNavigation>();
    view->setNavigationDelegate(nav);
    view->loadFileURL(url, url);
    // Both conditions are needed: messages and navigation events reach the test separately, so the
    // end of the load doesn't prove that all four messages are in.
    ASSERT_TRUE(waitFor([&] { return nav->ended() && handler->messages.size() >= 4; }));
    std::vector<std::string> seen;
    for (auto& m : handler->messages) seen.push_back(m.body.stringOr());
    // The main page and the iframe run their scripts independently, so the order of arrival isn't
    // fixed; sorting makes the comparison stable.
    std::sort(seen.begin(), seen.end());
    // The all-frames script reports twice, true from the top page and false from the iframe, and
    // the main-frame script once. "page:set" proves that the document start script ran before the
    // page's own, which would otherwise have reported undefined.
    EXPECT_EQ(seen, (std::vector<std::string>{"all:false", "all:true", "main:last", "page:set"}));
}

// Answers page prompts in one of three ways: a fixed user id for the one known prompt, null for
// others, or, with later set, no answer until the test calls held.
struct PromptAnswerer : WebViewUIDelegate {
    std::vector<std::pair<std::string, std::string>> asked;
    bool later = false;
    // The completion of a prompt still waiting. The page's script stays blocked until it is
    // called.
    std::function<void(std::optional<std::string>)> held;
    // Declares only the text prompt, so the view has no reason to call this delegate for other
    // panels.
    bool respondsTo(Operation op) const override { return op == Operation::RunJavaScriptTextInputPanel; }
    void runJavaScriptTextInputPanel(WebView&, const std::string& prompt, const std::optional<std::string>& def,
                                     const FrameInfo&, std::function<void(std::optional<std::string>)> done) override {
        asked.emplace_back(prompt, def.value_or("<none>"));
        if (later) held = done;
        else if (prompt == "Ostrelmark.getUserId") done("user-42");
        else done(std::nullopt);
    }
};

TEST_F(WebViewTest, PromptIsAnsweredSynchronouslyForThePage) {
    auto view = WebView::make(Rect{0, 0, 320, 100});
    ASSERT_TRUE(view);
    auto ui = std::make_shared<PromptAnswerer>();
    view->setUIDelegate(ui);
    auto nav = std::make_shared<RecordingNavigation>();
    view->setNavigationDelegate(nav);
    view->loadHTMLString(R"(<script>
        window.a = prompt("Ostrelmark.getUserId", JSON.stringify({data: null}));
        window.b = prompt("other", "x");
        </script>)", "file:///");
    // prompt() blocks the script, so once the load has ended both answers are stored in window.a
    // and window.b.
    ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
    EXPECT_EQ(eval(*view, "window.a"), Value("user-42"));
    // Compared inside the page, because === null tells a real null from undefined before any
    // conversion to Value.
    EXPECT_EQ(eval(*view, "window.b === null"), Value(true));
    ASSERT_EQ(ui->asked.size(), 2u);
    EXPECT_EQ(ui->asked[0].second, "{\"data\":null}");

    // An answer given later still reaches the waiting page; a view without a
    // UI delegate answers null.
    ui->later = true;
    std::optional<Value> result;
    view->evaluateJavaScript("prompt('Ostrelmark.isRegistered', '{}')",
                             [&](const Value& v, const std::optional<Error>&) { result = v; });
    // Waits until the prompt has reached the delegate. Calling held earlier would call an empty
    // function.
    ASSERT_TRUE(waitFor([&] { return bool(ui->held); }));
    // The evaluation can't finish while its script sits in prompt(), so there must be no result
    // yet.
    EXPECT_FALSE(result.has_value());
    ui->held("false");
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    // The answer is text: the page gets the string "false", not a boolean.
    EXPECT_EQ(*result, Value("false"));
}

TEST_F(WebViewTest, NavigationPolicyCanCancelAndReadAccessIsKept) {
    auto view = WebView::make(Rect{0, 0, 320, 100});
    ASSERT_TRUE(view);
    auto nav = std::make_shared<RecordingNavigation>();
    // rfind with position 0 matches only at the start of the URL, so an address that merely
    // contains "olwebview:" further on is still allowed.
    nav->policy = [](const NavigationAction& a) {
        return a.url.rfind("olwebview:", 0) == 0 ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow;
    };
    view->setNavigationDelegate(nav);
    auto url = writePage("site/index.html", "<html><body><a id='l' href='olwebview://logEvent/ev'>x</a></body></html>");
    writePage("other/secret.html", "<html><body>secret</body></html>");
    // Read access covers the folder "site", not the whole sandbox, which leaves "other" out of
    // reach for the check at the end.
    view->loadFileURL(url, "file://" + (sandbox_ / "site").string());
    ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
    EXPECT_EQ(nav->events, (std::vector<std::string>{"start", "finish"}));
    eval(*view, "document.getElementById('l').click(); 1");
    // The first action is the load of the page itself, the second the clicked link. The delegate
    // is asked about both.
    ASSERT_TRUE(waitFor([&] { return nav->actions.size() == 2; }));
    EXPECT_EQ(nav->actions[1].url, "olwebview://logEvent/ev");
    EXPECT_EQ(nav->actions[1].navigationType, NavigationType::LinkActivated);
    // Still on the page: the cancelled navigation loaded nothing.
    EXPECT_EQ(eval(*view, "document.getElementById('l') !== null"), Value(true));

    // A local page outside the read access is refused.
    nav->events.clear();
    // Resolves to other/secret.html, which exists, and the policy above allows it. So the refusal
    // comes from the read access, not from a missing file or the delegate.
    eval(*view, "location.href = '../other/secret.html'; 1");
    ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
    // The navigation fails before it is committed, without a start event, and the old page stays
    // usable.
    EXPECT_EQ(nav->events, (std::vector<std::string>{"failProvisional"}));
    EXPECT_EQ(eval(*view, "document.getElementById('l') !== null"), Value(true));
}

TEST_F(WebViewTest, LoadFailuresCarryThePlatformErrorCodes) {
    // Each case fails for a different reason: a name under .invalid, which is reserved and never
    // resolves; a loopback address while the network is reported as down; and a path with no file.
    // The second must give the offline code although no name lookup is involved.
    struct Case {
        std::string url;
        bool offline;
        long code;
    } cases[] = {
        {"https://shop.example.invalid/page", false, url_error::CannotFindHost},
        {"https://127.0.0.1:9/page", true, url_error::NotConnectedToInternet},
        {"file:///nonexistent/ostrelsoft/index.html", false, url_error::FileDoesNotExist},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Set in every round, so the offline case doesn't carry over into the one after it.
        platform::testing::setNetworkStatus(c.offline ? NetworkStatus::NotReachable : NetworkStatus::ReachableViaWiFi);
        auto view = WebView::make(Rect{0, 0, 100, 100});
        ASSERT_TRUE(view);
        auto nav = std::make_shared<RecordingNavigation>();
        view->setNavigationDelegate(nav);
        view->loadRequest(c.url);
        ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
        // A failed load must be reported exactly once; the printed events help when it came twice
        // or not at all.
        ASSERT_EQ(nav->errors.size(), 1u) << ::testing::PrintToString(nav->events);
        EXPECT_EQ(nav->errors[0].code, c.code) << nav->errors[0].description();
        EXPECT_EQ(nav->errors[0].domain, kURLErrorDomain);
        EXPECT_FALSE(view->isLoading());
        // Nothing more arrives for the failed load.
        settle();
        EXPECT_EQ(std::count(nav->events.begin(), nav->events.end(), "finish"), 0);
    }
    // The status belongs to the process rather than to a view, so it is put back for whatever runs
    // next.
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
}

TEST_F(WebViewTest, ScreenPictureShowsEachWebViewAtItsFrame) {
    auto window = Window::make(Rect{0, 0, 200, 300});
    window->makeKeyAndVisible();
    auto root = ViewController::make();
    window->setRootViewController(root);
    // Blue behind a red page: the colour of a pixel tells which of the two was drawn there.
    root->view()->setBackgroundColor(Color::rgb(0, 0, 1));
    // Made with no size, as a banner is, then sized by its constraints: the page follows the frame.
    auto web = WebView::make(Rect{});
    ASSERT_TRUE(web);
    web->setOpaque(false);
    web->setBackgroundColor(Color::clear());
    // Without this, the view's empty starting frame would take part in the layout and compete with
    // the constraints below.
    web->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->view()->addSubview(web);
    using A = LayoutAttribute;
    root->view()->addConstraints({
        // The last two numbers are multiplier and constant: left = 1 * root left + 50. Width and
        // height relate to no other view, so the constant alone sets them, 100 and 80.
        LayoutConstraint::make(web, A::Left, LayoutRelation::Equal, root->view(), A::Left, 1, 50),
        LayoutConstraint::make(web, A::Top, LayoutRelation::Equal, root->view(), A::Top, 1, 100),
        LayoutConstraint::make(web, A::Width, LayoutRelation::Equal, nullptr, A::NotAnAttribute, 1, 100),
        LayoutConstraint::make(web, A::Height, LayoutRelation::Equal, nullptr, A::NotAnAttribute, 1, 80)});
    settle();
    EXPECT_EQ(web->frame(), (Rect{50, 100, 100, 80}));
    auto nav = std::make_shared<RecordingNavigation>();
    web->setNavigationDelegate(nav);
    web->loadHTMLString("<html><body style='margin:0;background:#ff0000'></body></html>", "file:///");
    ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
    auto png = (sandbox_ / "screen.png").string();
    ASSERT_TRUE(platform::testing::drawScreen(png));
    using platform::testing::Pixel;
    // The view covers x from 50 to 149 and y from 100 to 179, because 50 + 100 and 100 + 80 are
    // the first coordinates outside. So (149, 179) is its last red pixel, and (150, 181) is blue
    // again.
    EXPECT_EQ(platform::testing::pixelAt(png, 60, 110), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(platform::testing::pixelAt(png, 149, 179), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(platform::testing::pixelAt(png, 10, 10), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(platform::testing::pixelAt(png, 150, 181), (Pixel{0, 0, 255, 255}));
    // The window is 200 wide, so the last column is 199 and x = 200 has no pixel.
    EXPECT_FALSE(platform::testing::pixelAt(png, 200, 0).has_value());
}

// Records each URL it is asked about and refuses those starting with olwebview:. Before refusing,
// it calls back into the same view, which must be able to run a script while its navigation
// decision is still open.
struct LegacyRecorder : LegacyWebViewDelegate {
    std::vector<std::string> asked;
    int started = 0, finished = 0;
    // Claims every operation except the load error, which it doesn't implement.
    bool respondsTo(Operation op) const override { return op != Operation::DidFailLoadWithError; }
    std::string variable;
    bool shouldStartLoadWithRequest(LegacyWebView& view, const std::string& url, NavigationType) override {
        asked.push_back(url);
        if (url.rfind("olwebview:", 0) != 0) return true;
        // The page is asked for its variable while its navigation waits.
        variable = view.stringByEvaluatingJavaScriptFromString("ev");
        // Works because the page assigned window.ev as a property; a name declared with var could
        // not be deleted. The test later checks that it is gone.
        view.stringByEvaluatingJavaScriptFromString("delete ev");
        return false;
    }
    void webViewDidStartLoad(LegacyWebView&) override { ++started; }
    void webViewDidFinishLoad(LegacyWebView&) override { ++finished; }
};

TEST_F(WebViewTest, LegacyViewDecidesEachNavigationAndEvaluatesSynchronously) {
    auto content = UserContentController::make();
    content->addUserScript({"window.OLOstrelsoftInstalled = true", UserScriptInjectionTime::AtDocumentStart, true});
    auto view = LegacyWebView::make(Rect{0, 0, 320, 200}, content);
    ASSERT_TRUE(view);
    auto d = std::make_shared<LegacyRecorder>();
    view->setDelegate(d);
    // The doctype matters for the height measured below: in quirks mode the body would stretch to
    // fill the view instead of ending with its 180 pixel content.
    auto url = writePage("legacy/index.html", "<!DOCTYPE html><html><body style='margin:8px'><div style='height:180px'></div></body></html>");
    view->loadRequest(url);
    ASSERT_TRUE(waitFor([&] { return d->finished == 1; }));
    EXPECT_EQ(d->started, 1);
    EXPECT_EQ(view->request(), url);
    // The body is 180 high and its margins are 8 + 8, so the script gives 196. The number comes
    // back as text, as do all results of this call.
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                  "var styles = window.getComputedStyle(document.body);var margin = parseFloat(styles['marginTop']) + "
                  "parseFloat(styles['marginBottom']); Math.ceil(document.body.offsetHeight + margin);"),
              "196");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("window.ev = JSON.stringify(['purchase', {a: 1}]); ev"),
              "[\"purchase\",{\"a\":1}]");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("window.OLOstrelsoftInstalled"), "true");
    // An undefined result and, on the next line, a script that throws both give an empty string,
    // so a caller can't tell them apart by the result.
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("undefined"), "");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("nosuchname.x"), "");
    view->stringByEvaluatingJavaScriptFromString("location.href = 'olwebview://logEvent/ev'");
    // asked[0] is the page's own load, asked[1] the address the script went to.
    ASSERT_TRUE(waitFor([&] { return d->asked.size() == 2; }));
    EXPECT_EQ(d->asked[1], "olwebview://logEvent/ev");
    EXPECT_EQ(d->variable, "[\"purchase\",{\"a\":1}]");
    // typeof accepts a missing name and gives the word "undefined". Evaluating ev itself would
    // throw and give an empty string.
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("typeof ev"), "undefined");
    // The refused navigation loaded nothing, so no second finish is reported.
    EXPECT_EQ(d->finished, 1);
}

TEST_F(WebViewTest, HttpsPagesOfTheTrustedLoopbackAuthorityLoad) {
    olbackend::Options o;
    o.https = true;
    olbackend::Backend backend(o);
    backend.setAuthorityDirectory(sandbox_.string());
    ASSERT_TRUE(backend.start());
    backend.servePackage("/rich.html", {"<html><body><script>window.ok = 7;</script></body></html>", 200, "text/html"});
    // The engine resolves names itself: tests use the loopback address.
    std::string url = "https://127.0.0.1:" + std::to_string(backend.port()) + "/rich.html";
    // Untrusted goes first, so no page from this host has loaded under the authority when the
    // refusal is checked. The server and URL stay the same in both rounds; only the trust setting
    // differs.
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        net::setExtraCAFile(trusted ? backend.authorityFile() : "");
        auto view = WebView::make(Rect{0, 0, 100, 100});
        auto nav = std::make_shared<RecordingNavigation>();
        view->setNavigationDelegate(nav);
        view->loadRequest(url);
        ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
        if (trusted) {
            // Prints the reason for a failed load, which the comparison of events below wouldn't
            // show.
            for (auto& e : nav->errors) ADD_FAILURE() << e.description();
            EXPECT_EQ(nav->events, (std::vector<std::string>{"start", "finish"}));
            EXPECT_EQ(eval(*view, "window.ok"), Value(7));
        } else {
            ASSERT_EQ(nav->errors.size(), 1u);
            EXPECT_EQ(nav->errors[0].code, url_error::ServerCertificateUntrusted);
        }
    }
    net::setExtraCAFile("");
    backend.stop();
}

// A one-pixel GIF.
const std::string kPixel("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                         "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                         43);

// Loads one local page that reaches for files in its folder, elsewhere on the disk, over https and
// over http, then sorts the outcomes. Two servers run side by side so that their records show
// which requests really went out.
TEST_F(WebViewTest, LocalPageLoadsFromItsOwnFolderAndOverHttpsOnly) {
    olbackend::Options secure;
    secure.https = true;
    olbackend::Backend https(secure);
    https.setAuthorityDirectory(sandbox_.string());
    olbackend::Backend http{olbackend::Options{}};
    ASSERT_TRUE(https.start() && http.start());
    net::setExtraCAFile(https.authorityFile());
    https.servePackage("/page.html", {"<html><body>hello</body></html>", 200, "text/html"});
    https.servePackage("/pixel.gif", {kPixel, 200, "image/gif"});
    http.servePackage("/pixel.gif", {kPixel, 200, "image/gif"});
    std::string secureBase = "https://127.0.0.1:" + std::to_string(https.port());
    std::string plainBase = "http://127.0.0.1:" + std::to_string(http.port());
    {
        // The engine takes the loopback authority for a host once it loaded one of its pages itself.
        auto view = WebView::make(Rect{0, 0, 100, 100});
        auto nav = std::make_shared<RecordingNavigation>();
        view->setNavigationDelegate(nav);
        view->loadRequest(secureBase + "/page.html");
        ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
        ASSERT_EQ(nav->events, (std::vector<std::string>{"start", "finish"}));
    }

    std::string other = "file://" + (sandbox_ / "other").string();
    writePage("other/outside.js", "window.outsideRan = true;");
    // The same picture lies in both folders and on both servers, so a failed image means a refused
    // address and not a missing or broken file.
    writePage("other/pixel.gif", kPixel);
    writePage("site/inside.js", "window.insideRan = true;");
    writePage("site/img/pixel.gif", kPixel);
    // The frame reports by postMessage, which works even when the engine treats two local files as
    // different origins and blocks direct access to the parent's variables.
    writePage("site/deep/frame.html", "<html><body><img src='../img/pixel.gif' onload='parent.postMessage(\"frameImage\", \"*\")'></body></html>");
    // Each picture adds its name to exactly one of the two lists, so their combined length tells
    // when all are settled. The lists are created in the page's head, before the first image can
    // report.
    auto image = [&](const std::string& name, const std::string& src) {
        return "<img src='" + src + "' onload='window.loaded.push(\"" + name + "\")' onerror='window.failed.push(\"" +
               name + "\")'>";
    };
    // The first script must set up the lists and the message listener before anything else loads.
    // "climbing" hides its slashes as %2F: decoded, img/../../other/pixel.gif leaves the folder,
    // so a check on the undecoded path alone would miss it.
    auto url = writePage(
        "site/index.html",
        "<html><head><script>window.loaded = []; window.failed = [];"
        "window.addEventListener('message', function (e) { if (e.data == 'frameImage') window.frameImage = 1; });</script>"
        "<script src='inside.js'></script><script src='" + other + "/outside.js'></script>"
        "<script src='../other/outside.js'></script><script src='" + plainBase + "/outside.js'></script></head><body>" +
            image("own", "img/pixel.gif") + image("ownAbsolute", "file://" + (sandbox_ / "site/img/pixel.gif").string()) +
            image("elsewhere", other + "/pixel.gif") + image("climbing", "img/..%2F..%2Fother/pixel.gif") +
            image("https", secureBase + "/pixel.gif") + image("http", plainBase + "/pixel.gif") +
            image("data", "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7") +
            "<iframe src='deep/frame.html'></iframe></body></html>");
    auto view = WebView::make(Rect{0, 0, 200, 200});
    ASSERT_TRUE(view);
    auto nav = std::make_shared<RecordingNavigation>();
    view->setNavigationDelegate(nav);
    view->loadFileURL(url, "file://" + (sandbox_ / "site").string());
    ASSERT_TRUE(waitFor([&] { return nav->ended(); }));
    EXPECT_EQ(nav->events, (std::vector<std::string>{"start", "finish"}));
    // Seven is the number of image() calls: own, ownAbsolute, elsewhere, climbing, https, http and
    // data. The picture inside the iframe reports separately through frameImage.
    ASSERT_TRUE(waitFor([&] { return eval(*view, "window.loaded.length + window.failed.length").intOr(0) == 7; }));
    ASSERT_TRUE(waitFor([&] { return eval(*view, "window.frameImage === 1").boolOr(false); })) << "the folder's own frame";
    // Images finish in any order, so the names are sorted in the page and compared as one JSON
    // text.
    auto sorted = [&](const char* list) {
        return eval(*view, std::string("JSON.stringify(window.") + list + ".sort())").stringOr();
    };
    EXPECT_EQ(sorted("loaded"), R"(["data","https","own","ownAbsolute"])");
    EXPECT_EQ(sorted("failed"), R"(["climbing","elsewhere","http"])");
    EXPECT_EQ(eval(*view, "window.insideRan === true"), Value(true));
    // All three script addresses outside the folder would set this same variable, so one check
    // covers them.
    EXPECT_EQ(eval(*view, "window.outsideRan === undefined"), Value(true)) << "no script from elsewhere on the disk";
    // A failed image could also mean that the request went out and its answer was dropped. The
    // count rules that out for the picture and the script alike.
    EXPECT_EQ(http.count("package"), 0u) << "nothing asked over plain http";
    std::set<std::string> asked;
    // A set, because only the paths matter here: the page from the first view and the one picture,
    // however often each was fetched.
    for (auto& r : https.requests("package")) asked.insert(r.path);
    EXPECT_EQ(asked, (std::set<std::string>{"/page.html", "/pixel.gif"}));

    // A page loaded otherwise is not limited so.
    auto plainView = WebView::make(Rect{0, 0, 100, 100});
    auto plainNav = std::make_shared<RecordingNavigation>();
    plainView->setNavigationDelegate(plainNav);
    // The same script that was refused above now runs: the limit comes with loadFileURL and its
    // read access, not with the file scheme or the base address.
    plainView->loadHTMLString("<html><body><script src='" + other + "/outside.js'></script></body></html>",
                              "file://" + (sandbox_ / "plain").string() + "/");
    ASSERT_TRUE(waitFor([&] { return plainNav->ended(); }));
    EXPECT_EQ(eval(*plainView, "window.outsideRan === true"), Value(true));
    // The authority is a setting of the whole process and would otherwise stay in force after the
    // servers have stopped.
    net::setExtraCAFile("");
    https.stop();
    http.stop();
}

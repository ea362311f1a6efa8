// Pop-ups in real WebKitGTK pages over the simulated host's screen: the
// top-controller lookup, the URL viewer, template pop-ups with their size,
// overlay, close button, time-out and exit, the close order, pop-ups that
// cannot be shown, rich pages one at a time, and the status bar.
#include "InAppSupport.h"

#include "App/OLInbox.h"
#include "Controllers/OLInAppViewController.h"
#include "Controllers/OLURLViewController.h"
#include "Managers/OLRichCampaignManager.h"
#include "Platform/Application.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Reachability.h"
#include "Platform/testing/Screen.h"
#include "Utils/OLInAppUtils.h"
#include "support/CaseName.h"

using namespace inapptest;
using platform::Rect;
using platform::ViewController;
using platform::ViewControllerPtr;

namespace {

// Whether a pop-up was shown is read from the logs of displayed campaigns, not from the views.
// Those logs stay for the whole test, so each pop-up needs an identifier of its own: a reused one
// would count as displayed at once.
class PopupTest : public BannerTest {
protected:
    // Null when the in-app manager keeps no pop-up. Tests of rich pages take the controller from
    // `tabs_->presentedViewController()` instead, since rich pages have no pop-up delegate.
    static std::shared_ptr<OLInAppViewController> popupOnScreen() {
        return std::dynamic_pointer_cast<OLInAppViewController>(inApp()->popupController());
    }
    // Shows a template pop-up of `windowJSON` (and further options) with a red page.
    std::shared_ptr<OLInAppViewController> showPopup(const std::string& identifier, const std::string& options,
                                                     const std::string& page = solidPage(2000)) {
        // The page has to be in the campaign's folder before the campaign is routed, because the
        // definition below carries no URL to fetch a package from.
        placePage(identifier, page);
        TemplateCampaign def;
        def.identifier = identifier;
        // `options` is pasted in after the type, so it must be whole JSON members without outer
        // braces or a leading comma: `"window": {"position": "center"}` becomes `{"type": "popup",
        // "window": {"position": "center"}}`.
        def.sdkOptions = json(R"({"type": "popup", )" + options + "}");
        route(def);
        settle();
        // An ASSERT cannot be used in a function that returns a value, so a pop-up that does not
        // show is recorded here and the helper goes on. That is why callers assert the returned
        // pointer before using it.
        EXPECT_TRUE(waitFor([&] { return popupDisplayed(identifier); }));
        settle();
        return popupOnScreen();
    }
    // Stays true after the pop-up has closed, so it answers "has been displayed", not "is on
    // screen".
    bool popupDisplayed(const std::string& identifier) {
        for (auto& d : displayed())
            if (d.stringOr() == identifier) return true;
        return false;
    }
    // A rich campaign whose page the backend serves (an https page of one colour).
    OLCampaign::Ptr richPage(const std::string& identifier, const std::string& colour = "#00ff00") {
        // The type is given as text/html because the fixture's own `serve` defaults to a zip
        // package. At 2000 points the page is taller than the 667-point screen.
        backend_->servePackage("/pages/" + identifier + ".html",
                               olbackend::Package(solidPage(2000, colour), 200, "text/html"));
        return rich(identifier, pageURL(identifier));
    }
    // The port is that of the running backend, so the URL holds for the current test alone. The
    // path must match the one `richPage` serves; calling this by itself serves nothing.
    std::string pageURL(const std::string& identifier) {
        return "https://127.0.0.1:" + std::to_string(backend_->port()) + "/pages/" + identifier + ".html";
    }
    // The campaign runs from a day before the test clock's start to a day after it. `url` goes
    // into the JSON text unescaped, so it may hold no double quote or backslash. With
    // `autoDisplay` false a host delegate that takes pages gets the campaign; the title and
    // parameters are the ones such a host is expected to receive.
    static OLCampaign::Ptr rich(const std::string& identifier, const std::string& url, bool autoDisplay = true) {
        return OLCampaign::fromDictionary(json(R"({"identifier": ")" + identifier + R"(", "type": "rich",
            "start_date": )" + std::to_string(kClockStart - 86400) + R"(, "end_date": )" +
                                               std::to_string(kClockStart + 86400) + R"(,
            "contents": {"inapp_content_url": ")" + url + R"(", "inapp_content_auto_display": )" +
                                               (autoDisplay ? "true" : "false") + R"(,
                         "message_title": "Offer", "inapp_parameters": {"shelf": "7"}}})"));
    }
    std::vector<Value> silenced() { return logDetails(OlLogNameSilencedError); }
    // Waits until no pop-up is being prepared.
    bool idle() {
        // Work already queued gets its chance to start loading first; without this the wait below
        // could find nothing loading and end too early. The settling after the wait lets the
        // consequences of a finished load run.
        settle();
        bool ok = waitFor([] { return !base()->inAppControllerIsLoading(); });
        settle();
        // False means the wait ran out while a pop-up was still loading, so tests assert the
        // answer.
        return ok;
    }
    void tapClose(const std::shared_ptr<OLInAppViewController>& popup) {
        // In a helper an ASSERT leaves the helper alone, not the calling test: a missing pop-up or
        // button is reported and the test carries on after the call.
        ASSERT_TRUE(popup && popup->closeButton());
        popup->closeButton()->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
        settle();
    }
};

// --- The top controller ---------------------------------------------------------------------

// An application delegate with a window of its own.
struct WindowedDelegate : platform::ApplicationDelegate {
    // May be null: the delegate then answers no window, and the lookup has to turn to the key
    // window.
    std::shared_ptr<platform::Window> w;
    std::shared_ptr<platform::Window> window() const override { return w; }
};

// The stages share one window and replace its root controller, so their order matters: what one
// stage presents from `content` has to be dismissed before the next presents from it again.
TEST_F(PopupTest, TopControllerLookupFollowsTabsNavigationAndPresentationsButNeverEntersAPopup) {
    auto window = platform::Window::make(Rect{0, 0, 375, 667});
    window->makeKeyAndVisible();

    // A tab bar around a navigation controller: the plain lookup stops at the tab bar.
    auto content = ViewController::make();
    auto nav = platform::NavigationController::make(content);
    auto tabs = platform::TabBarController::make();
    tabs->setViewControllers({nav});
    window->setRootViewController(tabs);
    settle();
    // The two lookups differ on the same screen. The first answers the tab bar controller itself,
    // the second goes on through the selected tab and its navigation controller to `content`.
    EXPECT_EQ(OLURLViewController::topViewController(), tabs);
    EXPECT_EQ(OLURLViewController::tabBarTopViewControllerWithRootViewController(tabs), content);

    // A navigation controller whose visible controller presents a modal one.
    auto modal = ViewController::make();
    window->setRootViewController(nav);
    settle();
    ASSERT_TRUE(content->presentViewController(modal, false));
    settle();
    EXPECT_EQ(OLURLViewController::topViewController(), modal);
    // Presenting from a controller that is being dismissed starts nothing.
    ASSERT_TRUE(modal->dismissViewControllerAnimated(true));
    bool called = false;
    EXPECT_FALSE(presentViewControllerFromVisibleViewController(nav, ViewController::make(), false, [&] { called = true; }));
    settle();
    EXPECT_FALSE(called);
    advance(platform::kTransitionDuration);
    settle();
    // The same call succeeds once the transition is over. Presenting `modal` again also shows that
    // its dismissal really ended, as a controller still on its way out could not be presented.
    EXPECT_TRUE(presentViewControllerFromVisibleViewController(nav, modal, false, [&] { called = true; }));
    settle();
    EXPECT_TRUE(called);
    EXPECT_EQ(content->presentedViewController(), modal) << "presented from the navigation stack's top";
    ASSERT_TRUE(modal->dismissViewControllerAnimated(false));
    settle();

    // The library's own pop-up: the lookup ends at the controller that presents it.
    auto popup = std::make_shared<OLInAppViewController>();
    // `content` can present again because `modal` was dismissed without animation just before. The
    // expected answer below is `content`, so a message would not be presented from inside a pop-up
    // that is about to go away.
    ASSERT_TRUE(content->presentViewController(popup, false));
    settle();
    EXPECT_EQ(OLURLViewController::topViewController(), content);

    // The "More" tab: its list goes up to the tab bar controller.
    std::vector<ViewControllerPtr> six;
    // Six tabs are more than a tab bar shows at once, so the later ones move to the list under
    // "More". Index 4, selected below, is the first of those.
    for (int i = 0; i < 6; ++i) six.push_back(ViewController::make());
    auto many = platform::TabBarController::make();
    many->setViewControllers(six);
    many->setSelectedIndex(4);
    auto more = many->moreNavigationController();
    ASSERT_TRUE(more);
    ASSERT_FALSE(more->viewControllers().empty());
    EXPECT_EQ(OLURLViewController::topViewControllerWithRootViewController(more->viewControllers().front()), many);
    EXPECT_EQ(OLURLViewController::topViewControllerWithRootViewController(more), many);

    // The application delegate's window comes before the key window; no window, no controller.
    auto own = platform::Window::make(Rect{0, 0, 375, 667});
    auto ownRoot = ViewController::make();
    own->setRootViewController(ownRoot);
    auto delegate = std::make_shared<WindowedDelegate>();
    delegate->w = own;
    // The application object is shared, so its delegate is kept here and put back at the end of
    // the test.
    auto previous = platform::Application::shared().delegate();
    platform::Application::shared().setDelegate(delegate);
    EXPECT_EQ(OLURLViewController::topViewController(), ownRoot);
    // Each source of a window is taken away in turn: the delegate answers none, the old window
    // loses its root, and no key window is left. With all of them gone the lookup has to answer
    // null.
    delegate->w = nullptr;
    window->setRootViewController(nullptr);
    platform::KeyWindow::setWindow(nullptr);
    EXPECT_EQ(OLURLViewController::topViewController(), nullptr);
    platform::Application::shared().setDelegate(previous);
}

TEST_F(PopupTest, WithAutomaticIntegrationMessagesAttachToTheHostsWindowNotTheKeyWindow) {
    // The host's own window is not the key window: another one (a tab bar screen) is.
    auto host = std::make_shared<WindowedDelegate>();
    host->w = platform::Window::make(Rect{0, 0, 375, 667});
    auto hostRoot = ViewController::make();
    host->w->setRootViewController(hostRoot);
    showHostScreen();
    // The host's delegate has to be in place before `start`, because configuring the library makes
    // its own object the application delegate and that object then forwards to the one it found.
    // Set afterwards, the host would replace the library's proxy.
    platform::Application::shared().setDelegate(host);
    start();
    ASSERT_EQ(platform::Application::shared().delegate(),
              std::static_pointer_cast<platform::ApplicationDelegate>(OLOstrelsoft::sharedOL()));
    EXPECT_EQ(OLOstrelsoft::sharedOL()->window(), host->w) << "the proxy answers the host's window";
    EXPECT_EQ(OLURLViewController::topViewController(), hostRoot);

    // The URL viewer and a template pop-up are presented over the host's window.
    richPage("viewer");
    OLURLViewController::showWithURL(pageURL("viewer"), nullptr);
    settle();
    advance(platform::kTransitionDuration);
    settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<OLURLViewController>(hostRoot->presentedViewController()));
    EXPECT_FALSE(tabs_->presentedViewController());
    // Without animation the viewer is gone at once, so `hostRoot` is free to present the pop-up
    // that follows.
    ASSERT_TRUE(hostRoot->dismissViewControllerAnimated(false));
    settle();
    auto popup = showPopup("own", R"("window": {"position": "center"})");
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->presentingViewController(), hostRoot);

    // Without any key window the host's window still takes the messages.
    platform::KeyWindow::setWindow(nullptr);
    // `host->w` was never the key window, so losing the key window must not change the answer.
    EXPECT_EQ(OLURLViewController::topViewController(), hostRoot);
}

// --- The URL viewer -------------------------------------------------------------------------

TEST_F(PopupTest, UrlViewerShowsThePageAndItsClosingLetsTheNextRichPageShow) {
    start();
    showHostScreen();
    // The tab bar controller is the top of this host screen, so it is the one that presents the
    // viewer.
    auto presented = [&] { return std::dynamic_pointer_cast<OLURLViewController>(tabs_->presentedViewController()); };
    auto closeViewer = [&](const OLURLViewController::Ptr& viewer) {
        // A touch on the screen, unlike the direct action of `tapClose`. The viewer leaves with a
        // transition, so the clock has to pass its duration before the controller counts as
        // dismissed.
        ASSERT_TRUE(platform::testing::tap(*viewer->closeButton()));
        settle();
        advance(platform::kTransitionDuration);
        settle();
    };

    // A page that cannot load shows the "Error" alert; the viewer stays until it is closed.
    OLURLViewController::showWithURL("https://nowhere.invalid/page", nullptr);
    settle();
    advance(platform::kTransitionDuration);
    ASSERT_TRUE(waitFor([] { return platform::testing::alertOnScreen().has_value(); }));
    EXPECT_EQ(platform::testing::alertOnScreen()->title, "Error");
    EXPECT_EQ(platform::testing::alertOnScreen()->cancelTitle, std::optional<std::string>("OK"));
    ASSERT_TRUE(platform::testing::tapCancel());
    // Dismissing the alert must leave the viewer up: closing it is a step of its own.
    ASSERT_TRUE(presented());
    closeViewer(presented());
    EXPECT_FALSE(tabs_->presentedViewController());

    backend_->servePackage("/pages/terms.html", olbackend::Package(solidPage(100), 200, "text/html"));
    int called = 0;
    // The callback belongs to the presentation, not to the load: its count is checked right after
    // the transition, before the test waits for the page.
    OLURLViewController::showWithURL("https://127.0.0.1:" + std::to_string(backend_->port()) + "/pages/terms.html",
                                     [&] { ++called; });
    settle();
    advance(platform::kTransitionDuration);
    settle();
    auto viewer = presented();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(called, 1);
    ASSERT_TRUE(viewer->webView());
    ASSERT_TRUE(waitFor([&] { return !viewer->webView()->isLoading() && !viewer->loaderView()->isAnimating(); }));
    EXPECT_EQ(viewer->webView()->stringByEvaluatingJavaScriptFromString("String(window.OLOstrelsoftInstalled)"), "true");
    // 375 - 41 = 334, and 334 + 36 = 370, which leaves 5 points between the button and the right
    // edge.
    EXPECT_EQ(viewer->closeButton()->frame(), (Rect{375 - 41, 14, 36, 36}));

    // A rich page waits while the gate is closed; the viewer's going away opens it.
    base()->setCanDisplayRichCampaigns(false);
    base()->addRichCampaignOrURL(richPage("after-viewer"));
    base()->displayRichCampaigns();
    settle();
    EXPECT_FALSE(popupDisplayed("after-viewer"));
    closeViewer(viewer);
    EXPECT_FALSE(viewer->webView()) << "released at its closing";
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("after-viewer"); }));
}

// --- Size and overlay -----------------------------------------------------------------------

struct LookCase {
    const char* what;
    std::string window;
    // A size given as a fraction is expected as its share of the 375 x 667 screen, so 0.8 by 0.5
    // becomes 300 by 333.5.
    double width, height;  // in the pop-up's options after conversion (points)
    double overlayAlpha;
    platform::testing::Pixel outside;  // a pixel of the overlay outside the page
};
// GoogleTest finds this by the type's namespace and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.what; }

class PopupLookTest : public PopupTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(PopupLookTest, SizeOverlayAndWhatThePopupCovers) {
    const auto& c = GetParam();
    // The fixture sets a scale of 2. At 1 a pixel of the drawn picture is one point, so frame
    // coordinates can be used as pixel coordinates below.
    platform::testing::setScreen(platform::Size{375, 667}, 1);
    start();
    showHostScreen();
    auto popup = showPopup("look", R"("window": )" + c.window);
    ASSERT_TRUE(popup);
    // The options are read back after the display to show that fractions were converted in the
    // options themselves, not just in the page's frame.
    auto w = popup->inAppOption()->window();
    EXPECT_DOUBLE_EQ(*OLInAppUtils::numberOf(w->sizeHorizontal()), c.width);
    EXPECT_DOUBLE_EQ(*OLInAppUtils::numberOf(w->sizeVertical()), c.height);
    EXPECT_DOUBLE_EQ(popup->overLayView()->alpha(), c.overlayAlpha);
    auto page = popup->webView()->frame();
    EXPECT_EQ(page.width, c.width);
    EXPECT_EQ(page.height, c.height);
    EXPECT_EQ(page.x, (375 - c.width) / 2) << "centred";
    // The picture has to be taken after the fade. Half-way through it the red page would still be
    // mixed with what lies behind, and the exact comparison below would fail.
    advance(1.6);  // the entry fade

    auto png = (sandbox_ / "popup.png").string();
    ASSERT_TRUE(platform::testing::drawScreen(png));
    auto inside = platform::testing::pixelAt(png, static_cast<int>(page.midX()), static_cast<int>(page.midY()));
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, (platform::testing::Pixel{255, 0, 0, 255})) << "the page";
    // Ten points left of the page is still on the screen in each case: the pages start at 37.5,
    // 87.5 and 93.75, so the columns read are 27, 77 and 83.
    auto around = platform::testing::pixelAt(png, static_cast<int>(page.x) - 10, static_cast<int>(page.midY()));
    ASSERT_TRUE(around);
    // The tolerance of 2 takes up rounding when colours are mixed, which can give 127 or 128 for
    // one half of 255.
    for (auto [got, want] : {std::pair{around->red, c.outside.red}, {around->green, c.outside.green}, {around->blue, c.outside.blue}})
        EXPECT_NEAR(got, want, 2) << "the overlay over the host's white screen";
}

// An opacity of 50 is an alpha of 0.5. Blue at one half over the white host screen gives red and
// green 0.5 x 255 = 127.5 and blue 255. An opacity of 0, like a missing one, gives alpha 1, so the
// second case is pure blue. The third has no colour: its overlay is clear, and the white screen
// shows through even at alpha 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopupLookTest,
    ::testing::Values(
        LookCase{"FractionsOfTheViewHalfOpaqueOverlay",
                 R"({"position": "center", "size": {"horizontal": 0.8, "vertical": 0.5}, "overlay": {"color": "#0000ff", "opacity": 50}})",
                 300, 333.5, 0.5, {127, 127, 255, 255}},
        LookCase{"PointsStayOpacityZeroIsOpaque",
                 R"({"position": "center", "size": {"horizontal": 200, "vertical": 300}, "overlay": {"color": "#0000ff", "opacity": 0}})",
                 200, 300, 1, {0, 0, 255, 255}},
        LookCase{"NoOpacityIsOpaqueNoColourIsClear",
                 R"({"position": "center", "size": {"horizontal": 0.5, "vertical": 0.5}})",
                 187.5, 333.5, 1, {255, 255, 255, 255}}),
    oltest::CaseName());

// --- Close button, time-out, exit and the close order ---------------------------------------

TEST_F(PopupTest, CloseButtonAfterItsTimeOutThenTheWindowTimeOutSlidesItOutAndTheNextStarts) {
    platform::testing::setScreen(platform::Size{375, 667}, 1);
    start();
    showHostScreen();
    // Counted from the pop-up's appearing: the close button comes at 3 s, the window's time-out at
    // 10 s, and the 2 s exit ends at 12 s. The `advance` calls below add up to that, 3 + 7 + 1 +
    // 1.
    auto popup = showPopup("timed", R"("window": {"position": "center", "size": {"horizontal": 200, "vertical": 200}, "timeout": 10},
        "close_button": {"appear_timeout": 3}, "animation": {"entry": {"effect": "fadeIn", "delay": 1},
        "exit": {"effect": "fromTop", "delay": 2}})");
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->presentingViewController(), tabs_) << "presented from the host's top controller";
    EXPECT_EQ(tabs_->modalPresentationStyle(), platform::ModalPresentationStyle::CurrentContext);
    // A second template pop-up waits for this one.
    placePage("next");
    TemplateCampaign next;
    next.identifier = "next";
    next.sdkOptions = json(R"({"type": "popup", "window": {"position": "center"}})");
    // Routed while "timed" is on screen, so it has to wait for the slot. Its page was placed
    // first, so nothing but the slot holds it back.
    route(next);
    settle();

    auto web = popup->webView();
    auto button = popup->closeButton();
    ASSERT_TRUE(button);
    // The button exists from the start but belongs to no view, so its superview tells whether it
    // is shown.
    EXPECT_FALSE(button->superview()) << "not before its appear time-out";
    advance(3);
    EXPECT_EQ(button->superview(), std::static_pointer_cast<platform::View>(web));
    // The button is placed by the page's width, here 200, and not by the screen's: 200 - 41 = 159.
    EXPECT_EQ(button->frame(), (Rect{200 - 41, 14, 36, 36}));
    EXPECT_TRUE(dismissed().empty());

    // At 10 s the window's time-out closes it: the page slides up for 2 s, then it is dismissed.
    advance(7);
    settle();
    // The presentation frame is the one drawn during an animation. It is taken after settling,
    // when the exit has begun but the clock has not moved, so the next second shows as a smaller
    // y.
    Rect start = web->presentationFrame();
    advance(1);
    EXPECT_LT(web->presentationFrame().y, start.y) << "towards the top";
    // The dismissal is logged when the exit has finished, not when the time-out starts it.
    EXPECT_TRUE(dismissed().empty());
    advance(1);
    settle();
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("timed")}));
    EXPECT_EQ(shownList(), (std::vector<std::string>{"timed"}));
    // Compared with this pop-up rather than with null, because the waiting one may already have
    // taken its place.
    EXPECT_FALSE(tabs_->presentedViewController() == popup);
    // Seen after its end of display: the slot is free and the waiting pop-up shows.
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("next"); }));
    EXPECT_EQ(dismissed().size(), 1u);
    // A close request of the ended pop-up changes nothing.
    popup->close();
    settle();
    EXPECT_EQ(dismissed().size(), 1u);
    EXPECT_TRUE(popupOnScreen() && popupOnScreen()->campaign() &&
                popupOnScreen()->campaign()->identifier() == std::optional<std::string>("next"));
}

TEST_F(PopupTest, EntryExitAndCloseButtonKeepTheFractionsOfTheirSeconds) {
    start();
    showHostScreen();
    // The values are chosen so that whole seconds would show. At 1.25 s a fade of 2 s would stand
    // at 0.625 instead of 0.5, and a button due after 1 s would already be there.
    auto popup = showPopup("fractions", R"("window": {"position": "center"}, "close_button": {"appear_timeout": 1.5},
        "animation": {"entry": {"effect": "fadeIn", "delay": 2.5}, "exit": {"effect": "fadeOut", "delay": 0.5}})");
    ASSERT_TRUE(popup);
    auto web = popup->webView();
    auto button = popup->closeButton();
    ASSERT_TRUE(button);
    advance(1.25);
    EXPECT_NEAR(web->presentationAlpha(), 0.5, 0.01) << "a fade of 2.5 s";
    EXPECT_FALSE(button->superview()) << "the button appears after 1.5 s";
    advance(0.25);
    EXPECT_EQ(button->superview(), std::static_pointer_cast<platform::View>(web));
    advance(1);
    EXPECT_EQ(web->presentationAlpha(), 1);
    popup->close();
    settle();
    advance(0.25);
    // The entry fades the page, but this exit fades the controller's whole view, so the alpha is
    // read from another object than before. A delay cut to 0 would have ended the display by now.
    EXPECT_NEAR(popup->view()->presentationAlpha(), 0.5, 0.01) << "a fade of 0.5 s";
    EXPECT_TRUE(dismissed().empty());
    advance(0.25);
    settle();
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("fractions")}));
}

// Unlike a banner's, a pop-up's time-out runs from its appearing with its
// fractions, and leaves the close button shown from the entry on.
TEST_F(PopupTest, TimeOutRunsFromAppearingWithItsFractionsAndTheButtonStaysShown) {
    start();
    showHostScreen();
    // With no close button or animation options the defaults apply: the button is shown from the
    // entry on, and the exit is a fade of 1.6 s.
    auto popup = showPopup("brief", R"("window": {"position": "center", "timeout": 2.5})");
    ASSERT_TRUE(popup);
    auto web = popup->webView();
    ASSERT_TRUE(popup->closeButton());
    EXPECT_EQ(popup->closeButton()->superview(), std::static_pointer_cast<platform::View>(web));
    // Had 2.5 been cut to 2, the exit would have been running for 0.4 s of its 1.6 s here, and the
    // alpha would be about 0.75 instead of 1.
    advance(2.4);
    settle();
    EXPECT_EQ(popup->view()->presentationAlpha(), 1) << "not closing before 2.5 s";
    // This reaches 2.5 s exactly. Settling before the clock moves on lets the exit start there, so
    // 0.8 s later it is half done.
    advance(0.1);
    settle();
    advance(0.8);
    EXPECT_NEAR(popup->view()->presentationAlpha(), 0.5, 0.01);
    advance(0.8);
    settle();
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("brief")}));
}

TEST_F(PopupTest, PageThatAsksToCloseFadesOutOnceAndNeverShownButtonStaysAway) {
    start();
    showHostScreen();
    auto popup = showPopup("never", R"("window": {"position": "center"}, "close_button": {"appear_timeout": "never"})");
    ASSERT_TRUE(popup);
    // Passes the entry fade, so the button's absence below is not just that of a pop-up still
    // coming in.
    advance(1.6);
    ASSERT_TRUE(popup->closeButton());
    EXPECT_FALSE(popup->closeButton()->superview());
    // The page's own request to close and the controller's come one after the other. They must
    // lead to one fade and one dismissal; a restarted fade would not be at 0.5 after 0.8 s.
    popup->webView()->close();
    popup->close();
    settle();
    advance(0.8);
    EXPECT_NEAR(popup->view()->presentationAlpha(), 0.5, 0.01) << "the whole view fades over 1.6 s";
    advance(0.8);
    settle();
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("never")}));
    EXPECT_FALSE(inApp()->isDisplayingPopup());
}

// --- Pop-ups that cannot be shown -----------------------------------------------------------

TEST_F(PopupTest, PopupWhosePageFailsOrThatHasNothingToAttachToFreesItsSlot) {
    start();
    showHostScreen();
    // The page is gone by the time the pop-up loads it.
    placePage("gone");
    placePage("after");
    TemplateCampaign gone;
    gone.identifier = "gone";
    gone.sdkOptions = json(R"({"type": "popup", "window": {"position": "center"}})");
    TemplateCampaign after = gone;
    after.identifier = "after";
    route(gone);
    route(after);
    // Nothing is pumped between routing and this removal, so the campaign is accepted while its
    // page exists and the load then finds no file. Removing the page before `route` would test
    // another path.
    fs::remove(folder("gone") + "/index.html");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("after"); }));
    EXPECT_FALSE(popupDisplayed("gone"));
    EXPECT_TRUE(dismissed().empty()) << "no dismissal for a pop-up never shown";
    ASSERT_EQ(silenced().size(), 1u);
    // `rfind` with position 0 tests for a prefix: it answers 0 if the text begins with the words
    // and `npos` otherwise. The rest of the message is left open.
    EXPECT_EQ(silenced()[0].stringOr().rfind("Campaign mark as shown: error not know: ", 0), 0u);
    // "after" is on screen at this point but missing from the list, because a campaign that
    // displays is marked when its display ends.
    EXPECT_EQ(shownList(), (std::vector<std::string>{"gone"})) << "a page that cannot load is not tried again";
    EXPECT_EQ(inApp()->popupCampaignStack().size(), 1u) << "only the one on screen";
    // The first pop-up has to be gone before the second half, or "alone" would merely wait for the
    // slot instead of meeting a missing screen.
    tapClose(popupOnScreen());
    advance(1.6);
    settle();

    // Without a host screen there is nothing to present over.
    window_->setRootViewController(nullptr);
    platform::KeyWindow::setWindow(nullptr);
    placePage("alone");
    TemplateCampaign alone = gone;
    alone.identifier = "alone";
    // With no controller to present from, the display has to end by itself. The checks below look
    // at each place that could still hold the pop-up: the manager's stack, the displayed flag and
    // the list of those on hold.
    route(alone);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(popupDisplayed("alone"));
    EXPECT_FALSE(inApp()->isDisplayingPopup());
    EXPECT_TRUE(inApp()->popupCampaignStack().empty());
    EXPECT_FALSE(base()->inAppControllerIsDisplayed());
    EXPECT_TRUE(base()->inAppControllersOnHold().empty());
    EXPECT_TRUE(hasPage("alone")) << "kept for a later display";
}

// `log` is the beginning of the expected message. `marked` tells whether the campaign counts as
// shown afterwards, which keeps it from being tried again.
struct RichFailure {
    const char* what;
    std::string url;
    bool offline;
    std::string log;
    bool marked;
    bool keptInInbox;  // offered to the in-app inbox before its page loaded
};
void PrintTo(const RichFailure& c, std::ostream* os) { *os << c.what; }

class RichFailureTest : public PopupTest, public ::testing::WithParamInterface<RichFailure> {};

TEST_P(RichFailureTest, RichPageThatFailsBeforeItsDisplayIsRemovedAndTheNextShows) {
    const auto& c = GetParam();
    start();
    showHostScreen();
    // Storing has to be on before the campaign is added; otherwise the inbox check below would
    // find nothing in any case.
    OLOstrelsoft::storeMessagesPush(false, true);
    if (c.offline) platform::testing::setNetworkStatus(platform::NetworkStatus::NotReachable);
    base()->addRichCampaignOrURL(rich("broken", c.url));
    base()->displayRichCampaigns();
    ASSERT_TRUE(idle());
    ASSERT_EQ(silenced().size(), 1u);
    EXPECT_EQ(silenced()[0].stringOr().rfind(c.log, 0), 0u) << silenced()[0].stringOr();
    EXPECT_EQ(base()->campaignHasAlreadyBeenShown(std::string("broken")), c.marked);
    EXPECT_TRUE(base()->canDisplayRichCampaigns()) << "the gate opens again";
    EXPECT_TRUE(base()->richCampaignsOnHold().empty());
    EXPECT_TRUE(displayed().empty());
    EXPECT_EQ(OLInApp::identifier("broken") != nullptr, c.keptInInbox);
    // Set for the online cases too, so all of them go on from the same state. The page that
    // follows proves that a failure does not block the queue.
    platform::testing::setNetworkStatus(platform::NetworkStatus::ReachableViaWiFi);
    base()->addRichCampaignOrURL(richPage("fine"));
    base()->displayRichCampaigns();
    EXPECT_TRUE(waitFor([&] { return popupDisplayed("fine"); }));
}

// Being offline is passing, so that campaign stays unmarked and can be tried later; the other
// failures mark it. Code -1003 is Foundation's for a host that cannot be found, -1002 for an
// unsupported URL. The campaigns refused with -1002 are not offered to the inbox either, while the
// two whose URL is a web page are.
INSTANTIATE_TEST_SUITE_P(Cases, RichFailureTest,
                         ::testing::Values(RichFailure{"OfflineStaysUnmarked", "https://shop.example/offer", true,
                                                       "Connexion error - should try to display later", false, true},
                                           RichFailure{"UnknownHostIsMarkedShown", "https://shop.invalid/offer", false,
                                                       "Campaign mark as shown: Error Domain=URLErrorDomain Code=-1003", true, true},
                                           // A URL a rich page may not load ends the display before any load.
                                           RichFailure{"ScriptUrlIsRefused", "javascript://x/%0Adocument.title='ran'", false,
                                                       "Campaign mark as shown: Error Domain=URLErrorDomain Code=-1002", true, false},
                                           RichFailure{"LocalFileIsRefused", "file:///etc/passwd", false,
                                                       "Campaign mark as shown: Error Domain=URLErrorDomain Code=-1002", true, false},
                                           RichFailure{"OtherSchemeIsRefused", "ftp://shop.example/offer", false,
                                                       "Campaign mark as shown: Error Domain=URLErrorDomain Code=-1002", true, false},
                                           RichFailure{"NoUrlIsRefused", "", false,
                                                       "Campaign mark as shown: Error Domain=URLErrorDomain Code=-1002", true, false}),
                         oltest::CaseName());

// --- Rich pages -----------------------------------------------------------------------------

TEST_F(PopupTest, RichPagesShowOneAtATimeAndWaitWhileDisplayIsPaused) {
    start();
    showHostScreen();
    auto r1 = richPage("r1");
    auto r2 = richPage("r2", "#0000ff");
    OLOstrelsoft::pauseCampaignDisplay();
    base()->addRichCampaignOrURL(r1);
    // Added twice on purpose: the page must be held once. A second entry would show "r1" again
    // where the test expects "r2".
    base()->addRichCampaignOrURL(r1);
    base()->addRichCampaignOrURL(r2);
    base()->displayRichCampaigns();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(displayed().empty()) << "rich pages wait while display is paused";
    OLOstrelsoft::resumeCampaignDisplay();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(displayed().empty()) << "resuming does not start them";
    base()->displayRichCampaigns();
    // The second call comes while the first page is being prepared and must not start another one
    // beside it.
    base()->displayRichCampaigns();
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("r1"); }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(displayed(), (std::vector<Value>{Value("r1")}));
    // The gate stays closed for as long as the page is on screen, which is what keeps "r2"
    // waiting.
    EXPECT_FALSE(base()->canDisplayRichCampaigns());
    auto popup = std::dynamic_pointer_cast<OLInAppViewController>(tabs_->presentedViewController());
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->urlPath(), pageURL("r1"));
    EXPECT_FALSE(popup->popupDelegate()) << "rich pages have no pop-up delegate";

    // The page goes away: its end of display, then the gate opens and the next one shows.
    tapClose(popup);
    // The default exit fade. The end of "r1" has to start "r2" by itself, as nothing asks for the
    // rich pages again.
    advance(1.6);
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("r2"); }));
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("r1")}));
    // "r2" is displayed but not yet marked, since its display has not ended.
    EXPECT_EQ(shownList(), (std::vector<std::string>{"r1"}));
    tapClose(std::dynamic_pointer_cast<OLInAppViewController>(tabs_->presentedViewController()));
    advance(1.6);
    settle();
    EXPECT_TRUE(base()->richCampaignsOnHold().empty());
    EXPECT_TRUE(base()->canDisplayRichCampaigns());
}

TEST_F(PopupTest, HeldPopupsAreServedNewestFirst) {
    start();
    showHostScreen();
    // This pop-up takes the slot, so the two rich pages requested below are held instead of shown.
    auto first = showPopup("template", R"("window": {"position": "center"})");
    ASSERT_TRUE(first);
    std::vector<std::string> order;
    auto a = richPage("older");
    auto b = richPage("newer");
    // The callbacks record the end of each display, not its start: in the last check "older" is on
    // screen but has not been added to `order`.
    OLInAppViewController::showInapp(a, pageURL("older"), [&] { order.push_back("older"); });
    OLInAppViewController::showInapp(b, pageURL("newer"), [&] { order.push_back("newer"); });
    EXPECT_EQ(base()->inAppControllersOnHold().size(), 2u);
    tapClose(first);
    advance(1.6);
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("newer"); }));
    EXPECT_FALSE(popupDisplayed("older"));
    tapClose(std::dynamic_pointer_cast<OLInAppViewController>(tabs_->presentedViewController()));
    advance(1.6);
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("older"); }));
    EXPECT_EQ(order, (std::vector<std::string>{"newer"}));
}

// The host's delegate that takes rich pages.
struct PageHost : OLOstrelsoftDelegate {
    // The library has to be told that this operation is implemented; with false here the campaign
    // would not be offered to this host.
    bool respondsToHost(HostOperation op) const override { return op == HostOperation::ShouldHandleWebViewUrl; }
    void ostrelsoftShouldHandleWebViewUrl(const std::string& url, const std::optional<std::string>& title,
                                          const Value& parameters) override {
        // Each call becomes one array of URL, title or null, and parameters, so a test can compare
        // it with a single JSON text.
        calls.push_back(Value(platform::Array{Value(url), title ? Value(*title) : Value(), parameters}));
    }
    std::vector<Value> calls;
};

TEST_F(PopupTest, RichCampaignsGoToTheHostOrThePopupAndTextThatIsNoUrlIsNotShown) {
    start();
    showHostScreen();
    // The presenter is called directly, so its answer can be checked: false means that it did not
    // take the campaign.
    auto presenter = OLCampaignManager::presenter(OLCampaignPresenterKind::Rich);
    ASSERT_TRUE(presenter);

    // Content text that does not form a URL: nothing shown, nothing logged.
    auto notUrl = rich("words", "just some words");
    EXPECT_FALSE(presenter->showCampaign(notUrl));
    auto none = rich("none", "");
    // `rich` puts an empty text into the campaign, which is not the same as having no URL, so the
    // field is cleared here.
    none->contents()->setInappContentUrl(std::nullopt);
    EXPECT_FALSE(presenter->showCampaign(none));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(displayed().empty());
    EXPECT_TRUE(base()->richCampaignsOnHold().empty());

    // A host that takes pages gets the campaign's URL, title and parameters, and the display ends at once.
    auto host = std::make_shared<PageHost>();
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(host);
    // Auto-display is off, which is what sends the campaign to the host. No pop-up has to close,
    // so it is both displayed and marked shown as soon as the work has settled.
    presenter->showCampaign(rich("hosted", "https://shop.example/hosted", false));
    ASSERT_TRUE(idle());
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0], json(R"(["https://shop.example/hosted", "Offer", {"shelf": "7"}])"));
    EXPECT_EQ(displayed(), (std::vector<Value>{Value("hosted")}));
    EXPECT_EQ(shownList(), (std::vector<std::string>{"hosted"}));
    // The same identifier again: the first display marked it as shown, so the host must not be
    // called a second time.
    presenter->showCampaign(rich("hosted", "https://shop.example/hosted", false));
    ASSERT_TRUE(idle());
    EXPECT_EQ(host->calls.size(), 1u) << "shown before";

    // An auto-display page goes to the pop-up even with such a host.
    presenter->showCampaign(richPage("auto"));
    ASSERT_TRUE(waitFor([&] { return popupDisplayed("auto"); }));
    EXPECT_EQ(host->calls.size(), 1u);
    // Takes the host off the shared library object, which would otherwise go on referring to it
    // after the test.
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(nullptr);
}

TEST_F(PopupTest, RichPageUrlsOtherThanWebPagesAreRefusedBeforeAnyDisplay) {
    start();
    showHostScreen();
    auto presenter = OLCampaignManager::presenter(OLCampaignPresenterKind::Rich);
    ASSERT_TRUE(presenter);
    auto host = std::make_shared<PageHost>();
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(host);
    // Each entry has a scheme followed by two slashes, so it is refused for its scheme and not as
    // text that forms no URL. The mixed-case entry shows that the spelling of the scheme makes no
    // difference.
    const char* refused[] = {"javascript://x/%0Adocument.title='ran'", "JavaScript://x/alert(1)", "file:///etc/passwd",
                             "file://localhost/etc/passwd", "ftp://shop.example/offer", "about://blank/",
                             "olwebview://logEvent/ev", "data://x/text/html,hi", "shop://offer/7"};
    int n = 0;
    for (const char* url : refused) {
        // Adds the URL to the message of a check that fails inside the loop, where the line alone
        // would not tell which entry it was.
        SCOPED_TRACE(url);
        EXPECT_EQ(OLCampaignManager::urlFromObject(Value(url)), std::nullopt);
        // Neither the pop-up nor a host that takes pages gets it.
        std::string id = "refused-" + std::to_string(n++);
        // Every URL gets two fresh identifiers, so no refusal can come from a campaign seen
        // before. Auto-display on aims at the pop-up, off at the host.
        EXPECT_FALSE(presenter->showCampaign(rich(id, url, true)));
        EXPECT_FALSE(presenter->showCampaign(rich(id + "-host", url, false)));
    }
    // A display started by mistake could still be on its way, so pending work is finished before
    // the checks that nothing was shown.
    ASSERT_TRUE(idle());
    EXPECT_TRUE(displayed().empty());
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(base()->richCampaignsOnHold().empty());
    EXPECT_FALSE(base()->inAppControllerIsDisplayed());
    // Web pages pass whatever the case of their scheme, and the text comes back unchanged: `HTTPS`
    // is not rewritten in small letters.
    for (const char* url : {"https://shop.example/offer", "http://shop.example/offer", "HTTPS://shop.example/offer"})
        EXPECT_EQ(OLCampaignManager::urlFromObject(Value(url)), std::optional<std::string>(url)) << url;
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(nullptr);
}

// --- The status bar -------------------------------------------------------------------------

TEST_F(PopupTest, StatusBarIsShownAgainOnlyWhenThisPopupHidIt) {
    start();
    showHostScreen();
    ASSERT_FALSE(platform::StatusBar::isHidden());
    // No size is given, so the pop-up takes the full height. That is what makes it hide the bar.
    auto full = showPopup("full", R"("window": {"position": "center"})");
    ASSERT_TRUE(full);
    EXPECT_TRUE(platform::StatusBar::isHidden()) << "a full-height pop-up without top padding";
    tapClose(full);
    // Checked before the clock moves: the bar comes back when the close begins, not after the 1.6
    // s fade.
    EXPECT_FALSE(platform::StatusBar::isHidden());
    advance(1.6);
    settle();

    // The host hid it itself: the pop-up leaves it hidden.
    platform::StatusBar::setHidden(true);
    auto second = showPopup("second", R"("window": {"position": "center"})");
    ASSERT_TRUE(second);
    tapClose(second);
    advance(1.6);
    settle();
    EXPECT_TRUE(platform::StatusBar::isHidden());
    // The bar's state is shared by the whole process, and this test itself starts by requiring it
    // to be visible, so it is put back.
    platform::StatusBar::setHidden(false);
}

}  // namespace

// Banners in real WebKitGTK pages: downloaded and shown at their position,
// animated on the clock, closed by their button, a swipe or their time-out
// with one dismissal log and the end-of-display rule; queued one after the
// other; ended without being shown; rebuilt when the host's screen changes.
#include "InAppSupport.h"

#include "Platform/testing/Screen.h"
#include "support/CaseName.h"

using namespace inapptest;
using platform::Rect;

namespace {

// Builds the SDK options text by plain splicing, so `windowJSON` must be a complete JSON value and
// `more` must bring its own leading comma. With `, "close_button": {...}` as `more`, that member
// lands beside "window" at the top level, not inside it.
std::string banner(const std::string& windowJSON, const std::string& more = "") {
    return R"({"type": "banner", "window": )" + windowJSON + more + "}";
}

// --- Positions ------------------------------------------------------------------------------------

struct PositionCase {
    const char* what;
    std::string position;
    Rect frame;  // 375 wide (the host's width), 80 high (the page's height)
};
// googletest finds this overload by argument-dependent lookup when it prints a failing parameter,
// so it has to stay in the same namespace as `PositionCase`. Without it the parameter would be
// dumped as raw bytes.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.what; }

class BannerPositionTest : public BannerTest, public ::testing::WithParamInterface<PositionCase> {};

// Runs once for each row of the table below. It checks the layout twice: first through the view's
// own numbers, then through the pixels of a drawn screen, so a frame that is right but drawn
// elsewhere still fails.
TEST_P(BannerPositionTest, DownloadedBannerSitsAtItsPositionBetweenTheBars) {
    const auto& c = GetParam();
    start();
    showHostScreen();
    TemplateCampaign def;
    def.identifier = "pos";
    def.url = serve("pos");
    // The position is spliced in between quotes, so the case's string must be the bare JSON word,
    // such as centerTop, without anything that needs escaping.
    def.sdkOptions = json(banner(R"({"position": ")" + c.position + R"("})"));
    route(def);
    ASSERT_TRUE(waitForBanner("pos"));
    advance(1.6);  // the entry fade

    auto view = inApp()->webViewInapp();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->top(), 64) << "navigation bar at 20, 44 high";
    EXPECT_EQ(view->bottom(), 49) << "tab bar height";
    // The banner hangs on the window itself, not in the host's view controller. That is why a
    // change of the host's screen does not take it away by itself and a separate overlay view in
    // that screen is needed to notice the change.
    EXPECT_EQ(view->superview(), std::static_pointer_cast<platform::View>(window_));
    EXPECT_EQ(view->frame(), c.frame);
    EXPECT_EQ(view->presentationAlpha(), 1);

    // The page is on the screen where the frame says, the host's screen around it.
    auto png = (sandbox_ / "screen.png").string();
    ASSERT_TRUE(platform::testing::drawScreen(png));
    // Samples the middle of the 80 high banner. For the centred case 293.5 + 40 = 333.5 is cut to
    // row 333, which is still well inside, so the half point does not matter.
    auto inside = platform::testing::pixelAt(png, 100, static_cast<int>(c.frame.y + 40));
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, (platform::testing::Pixel{255, 0, 0, 255}));
    // Picks a row 20 points off the banner on the side that has room. The top banner ends at 144,
    // so row 164 is read below it; the centred one gives 293 - 20 = 273 and the bottom one 538 -
    // 20 = 518, both above the banner. All three rows lie between the bars, at 64 and 618.
    int outsideY = c.frame.y > 200 ? static_cast<int>(c.frame.y) - 20 : static_cast<int>(c.frame.maxY()) + 20;
    auto outside = platform::testing::pixelAt(png, 100, outsideY);
    ASSERT_TRUE(outside);
    EXPECT_NE(*outside, (platform::testing::Pixel{255, 0, 0, 255}));
}

// The window is 667 high and the bars leave 64 to 618. Top starts at 64 and bottom at 618 - 80 =
// 538, but centre is measured on the whole window: (667 - 80) / 2 = 293.5, not the 301 that the
// middle between the bars would give.
INSTANTIATE_TEST_SUITE_P(Table, BannerPositionTest,
                         ::testing::Values(PositionCase{"CenterTop", "centerTop", Rect{0, 64, 375, 80}},
                                           PositionCase{"Center", "center", Rect{0, 293.5, 375, 80}},
                                           PositionCase{"CenterBottom", "centerBottom", Rect{0, 538, 375, 80}}),
                         oltest::CaseName());

// --- Entry on the clock -------------------------------------------------------------------------------

TEST_F(BannerTest, EntryFadesOrSlidesOnTheClockAndTheButtonComesWithIt) {
    start();
    showHostScreen();
    TemplateCampaign fade;
    fade.identifier = "fade";
    fade.url = serve("fade");
    route(fade);
    ASSERT_TRUE(waitForBanner("fade"));
    auto view = inApp()->webViewInapp();
    // The clock has not been moved since the banner came up, so the fade is still at its start.
    // The value is compared with a tolerance because it is read from a running animation.
    EXPECT_NEAR(view->presentationAlpha(), 0, 0.01);
    ASSERT_TRUE(view->closeButton());
    EXPECT_EQ(view->closeButton()->superview(), std::static_pointer_cast<platform::View>(view)) << "no appear time-out";
    // The button is 36 points square with its left edge 41 points from the banner's right edge:
    // 334 + 36 = 370 leaves a margin of 5 on the right.
    EXPECT_EQ(view->closeButton()->frame(), (Rect{375 - 41, 16, 36, 36}));
    // Half of the 1.6 s fade, so both the banner and its button must stand at 0.5. The second half
    // below brings them to exactly 1.
    advance(0.8);
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 0.02);
    EXPECT_NEAR(view->closeButton()->presentationAlpha(), 0.5, 0.02);
    advance(0.8);
    EXPECT_EQ(view->presentationAlpha(), 1);
    // The first banner has to be completely gone before the slide is routed, because a second
    // banner waits in the queue while one is on the screen. The 1.6 s let the exit animation run
    // out.
    view->close();
    settle();
    advance(1.6);
    ASSERT_FALSE(inApp()->webViewInapp());

    // A slide of 2.9 s runs 2 s (whole seconds) from the top; the button comes when it ends.
    TemplateCampaign slide;
    slide.identifier = "slide";
    slide.url = serve("slide");
    slide.sdkOptions = json(banner(R"({"position": "centerTop"})", R"(, "animation": {"entry": {"effect": "fromTop", "delay": 2.9}})"));
    route(slide);
    ASSERT_TRUE(waitForBanner("slide"));
    view = inApp()->webViewInapp();
    // With a slide the button is not even created at the start, unlike the fade above, where it is
    // there from the first moment and fades in with the banner.
    EXPECT_FALSE(view->closeButton());
    // The slide starts one full window height above the final place: 64 - 667 = -603. After one of
    // its two seconds it has covered half of the way, which gives 64 - 333.5 = -269.5.
    EXPECT_EQ(view->presentationFrame().y, 64 - 667);
    advance(1);
    EXPECT_NEAR(view->presentationFrame().y, 64 - 667 / 2.0, 0.5);
    advance(1);
    EXPECT_EQ(view->presentationFrame(), (Rect{0, 64, 375, 80}));
    ASSERT_TRUE(view->closeButton());
    EXPECT_EQ(view->closeButton()->alpha(), 1);
}

// The banner's own reading of its template: its close button's "never" flag is
// not read, and its exit fade takes the banner only, not the window under it.
TEST_F(BannerTest, NeverShownButtonStillShowsAndTheExitFadeLeavesTheWindow) {
    start();
    showHostScreen();
    TemplateCampaign def;
    def.identifier = "never";
    def.url = serve("never");
    def.sdkOptions = json(banner(R"({"position": "centerTop"})", R"(, "close_button": {"appear_timeout": "never"})"));
    route(def);
    ASSERT_TRUE(waitForBanner("never"));
    auto view = inApp()->webViewInapp();
    ASSERT_TRUE(view->closeButton());
    EXPECT_EQ(view->closeButton()->superview(), std::static_pointer_cast<platform::View>(view));
    advance(1.6);
    // The entry is over at this point, so the alpha values read below belong to the exit fade
    // alone: 0.5 after 0.8 s, half of its 1.6 s.
    view->close();
    settle();
    advance(0.8);
    EXPECT_NEAR(view->presentationAlpha(), 0.5, 0.02);
    // The window is the banner's superview, so fading it by mistake would also make the banner
    // look right on the screen. The window's own alpha tells the two apart.
    EXPECT_EQ(window_->presentationAlpha(), 1);
    advance(0.8);
    settle();
    EXPECT_FALSE(view->superview());
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("never")}));
}

// --- Closing ---------------------------------------------------------------------------------------------

enum class Closer { Button, Swipe, TimeOut };
struct CloseCase {
    const char* what;
    Closer closer;
    bool recurrent;
};
// Like the other `PrintTo` overloads here, it gives failure messages the case's name in place of
// raw bytes.
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

class BannerCloseTest : public BannerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(BannerCloseTest, EachWayOfClosingEndsTheDisplayOnceWithTheEndRule) {
    const auto& c = GetParam();
    start();
    showHostScreen();
    TemplateCampaign def;
    def.identifier = "bye";
    def.url = serve("bye");
    // The flag sets both fields together, so the recurrent case is a campaign that is triggered as
    // well as recurrent.
    def.triggers = c.recurrent;
    def.recurrent = c.recurrent;
    // Only the time-out case carries a "timeout". The position is the same in all cases, so the
    // expected swipe direction below holds for each of them.
    std::string window = c.closer == Closer::TimeOut ? R"({"position": "centerTop", "timeout": 10.7})"
                                                     : R"({"position": "centerTop"})";
    def.sdkOptions = json(banner(window));
    route(def);
    ASSERT_TRUE(waitForBanner("bye"));
    advance(1.6);
    auto view = inApp()->webViewInapp();
    ASSERT_TRUE(view && view->overlayView());
    auto overlay = view->overlayView();
    EXPECT_EQ(overlay->superview(), content_->view()) << "the screen-change sentinel sits in the host's screen";
    // A swipe to the right finds nothing that answers it, hence 0, while the upward swipe in
    // `closeOnce` is expected to give 1. This runs before the closing, so a wrong answer here
    // would already have ended the display.
    EXPECT_EQ(platform::testing::swipe(*view, platform::SwipeRight), 0) << "a top banner answers upward swipes only";

    auto closeOnce = [&] {
        switch (c.closer) {
            case Closer::Button:
                EXPECT_TRUE(platform::testing::tap(*view->closeButton()));
                break;
            case Closer::Swipe:
                EXPECT_EQ(platform::testing::swipe(*view, platform::SwipeUp), 1);
                break;
            case Closer::TimeOut:
                EXPECT_FALSE(view->closeButton()->superview()) << "a time-out without an appear time-out hides the button";
                // The 1.6 s of the entry count towards the time-out. 1.6 + 8.0 = 9.6 s is still
                // short of 10, so nothing may be dismissed yet; one more second makes 10.6, which
                // is past 10 but before 10.7, so the step also proves that the fraction is
                // dropped.
                advance(8.0);
                EXPECT_TRUE(dismissed().empty());
                advance(1.0);  // past 10 s (the whole seconds of 10.7) since the entry began
                break;
        }
        settle();
    };
    closeOnce();
    // The dismissal is logged when the closing begins, not when the banner has left. In the
    // time-out case about 0.6 s of the exit may have run by now, still less than its 1.6 s, so the
    // slot must be taken in every case.
    ASSERT_EQ(dismissed(), (std::vector<Value>{Value("bye")}));
    EXPECT_TRUE(inApp()->bannerCampaignStack().empty()) << "the end leaves the queue at once";
    EXPECT_TRUE(inApp()->isDisplayingBanner()) << "until the exit animation ended";
    // Later requests change nothing.
    view->close();
    if (c.closer != Closer::TimeOut) platform::testing::swipe(*view, platform::SwipeUp);
    settle();
    advance(1.6);
    EXPECT_EQ(dismissed().size(), 1u);
    EXPECT_FALSE(view->superview());
    EXPECT_FALSE(overlay->superview());
    EXPECT_FALSE(inApp()->isDisplayingBanner());
    EXPECT_FALSE(inApp()->webViewInapp());
    // Runs the clock far beyond the 10 s time-out. A timer left running after the close would log
    // a second dismissal here.
    advance(20);
    EXPECT_EQ(dismissed().size(), 1u);
    EXPECT_EQ(displayed(), (std::vector<Value>{Value("bye")}));
    // The end rule: a recurrent campaign is re-armed and keeps its folder, any other is shown for good.
    if (c.recurrent) {
        EXPECT_TRUE(shownList().empty());
        EXPECT_TRUE(hasPage("bye"));
    } else {
        EXPECT_EQ(shownList(), (std::vector<std::string>{"bye"}));
        EXPECT_FALSE(fs::exists(folder("bye")));
    }
}

// The recurrent case uses just the button, since the end rule is meant to depend on the campaign
// and not on how the banner was closed. The names in the first column become part of the test
// names.
INSTANTIATE_TEST_SUITE_P(Ways, BannerCloseTest,
                         ::testing::Values(CloseCase{"Button", Closer::Button, false},
                                           CloseCase{"Swipe", Closer::Swipe, false},
                                           CloseCase{"TimeOut", Closer::TimeOut, false},
                                           CloseCase{"ButtonOfARecurrentCampaign", Closer::Button, true}),
                         oltest::CaseName());

// --- Queues --------------------------------------------------------------------------------------------------

TEST_F(BannerTest, SecondBannerWaitsUntilTheFirstHasLeftTheScreen) {
    start();
    showHostScreen();
    // Both pages are in place before anything is routed. The second one is blue and 40 high
    // instead of 80, so its frame at the end shows that the right page was measured.
    placePage("first");
    placePage("second", solidPage(40, "#0000ff"));
    TemplateCampaign first, second;
    first.identifier = "first";
    second.identifier = "second";
    second.sdkOptions = json(banner(R"({"position": "centerBottom"})"));
    route(first);
    route(second);
    ASSERT_TRUE(waitForBanner("first"));
    // The campaign on the screen stays in the queue while it is displayed, so two entries are
    // expected although one banner is already up. Closing it takes its entry out at once and
    // leaves one.
    EXPECT_EQ(inApp()->bannerCampaignStack().size(), 2u);
    settle();
    EXPECT_EQ(displayed().size(), 1u);
    advance(1.6);
    inApp()->webViewInapp()->close();
    settle();
    EXPECT_EQ(inApp()->bannerCampaignStack().size(), 1u);
    EXPECT_EQ(displayed().size(), 1u) << "not while the first one leaves";
    // Ends the exit animation of the first banner. Only this frees the slot; the shorter queue
    // alone must not start the second display.
    advance(1.6);
    ASSERT_TRUE(waitForBanner("second"));
    EXPECT_EQ(inApp()->webViewInapp()->campaignIdentifier(), std::optional<std::string>("second"));
    // The lower edge stays at 618, the top of the tab bar, so a page 40 high starts at 578. A
    // height kept over from the first banner would give 538.
    EXPECT_EQ(inApp()->webViewInapp()->frame(), (Rect{0, 618 - 40, 375, 40}));
    EXPECT_EQ(displayed(), (std::vector<Value>{Value("first"), Value("second")}));
}

// --- Displays that end without being shown ------------------------------------------------------------------

enum class Failure { NoHostScreen, PageDoesNotLoad, PopupWithoutHostScreen };
struct FailureCase {
    const char* what;
    Failure failure;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class UnshownDisplayTest : public BannerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UnshownDisplayTest, SlotIsFreedTheCampaignDroppedUnmarkedAndTheNextOneShown) {
    const auto& c = GetParam();
    start();
    // Two of the three cases fail for the same reason, a missing host screen, once for a banner
    // and once for a pop-up. The third has a screen and fails on its page instead.
    bool noScreen = c.failure == Failure::NoHostScreen || c.failure == Failure::PopupWithoutHostScreen;
    if (!noScreen) showHostScreen();
    placePage("broken");
    placePage("next");
    TemplateCampaign broken, next;
    broken.identifier = "broken";
    next.identifier = "next";
    // The other cases keep the helper's default options and go through the banner queue. This one
    // must go through the pop-up queue, which is why both queues and both slots are checked below.
    if (c.failure == Failure::PopupWithoutHostScreen) broken.sdkOptions = json(R"({"type": "popup"})");
    route(broken);
    if (c.failure == Failure::PageDoesNotLoad) fs::remove_all(folder("broken"));  // before the banner loads it
    ASSERT_TRUE(waitFor([&] { return !inApp()->isDisplayingBanner() && !inApp()->isDisplayingPopup(); }));
    settle();
    // A failed display has to leave no trace that blocks or misreports: the queues are empty,
    // nothing is marked as shown and no log is written. The campaign itself must still be known,
    // so that it can be routed again.
    EXPECT_TRUE(inApp()->bannerCampaignStack().empty());
    EXPECT_TRUE(inApp()->popupCampaignStack().empty());
    EXPECT_FALSE(inApp()->webViewInapp());
    EXPECT_TRUE(shownList().empty()) << "it may be shown when routed again";
    EXPECT_TRUE(displayed().empty());
    EXPECT_TRUE(dismissed().empty());
    EXPECT_TRUE(OLCampaign::campaignWithId("broken"));

    // The host gets its screen only now, after the failure has been settled. The next banner can
    // then be shown, which proves that the slot was really given back.
    if (noScreen) showHostScreen();
    route(next);
    ASSERT_TRUE(waitForBanner("next"));
    EXPECT_EQ(displayed(), (std::vector<Value>{Value("next")}));
    // Only the shown banner is on the screen.
    std::size_t banners = 0;
    // Counts the page views directly on the window. The logs cannot reveal a leftover of the
    // broken banner that was added but never displayed; here it would make the count 2.
    for (auto& v : window_->subviews()) banners += dynamic_cast<OLWebViewInApp*>(v.get()) ? 1 : 0;
    EXPECT_EQ(banners, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnshownDisplayTest,
                         ::testing::Values(FailureCase{"NoHostScreen", Failure::NoHostScreen},
                                           FailureCase{"PageDoesNotLoad", Failure::PageDoesNotLoad},
                                           FailureCase{"PopupWithoutHostScreen", Failure::PopupWithoutHostScreen}),
                         oltest::CaseName());

// --- The host's screen changes --------------------------------------------------------------------------------

TEST_F(BannerTest, ScreenChangeDiscardsTheBannerAndBuildsItAgainOnTheNewScreen) {
    start();
    showHostScreen();
    placePage("moving");
    TemplateCampaign def;
    def.identifier = "moving";
    def.sdkOptions = json(banner(R"({"position": "centerTop", "timeout": 10})"));
    route(def);
    ASSERT_TRUE(waitForBanner("moving"));
    // Keeps count of the old banner's time: 1.6 s here and 3 s below, so it is 4.6 s old when the
    // new screen is pushed and its 10 s time-out has 5.4 s left.
    advance(1.6);
    auto old = inApp()->webViewInapp();
    auto oldOverlay = old->overlayView();

    advance(3);
    auto other = platform::ViewController::make();
    // The push takes the old screen's view away together with the overlay in it, and this is what
    // tells the banner of the change. Nothing is called on the banner or the manager directly.
    nav_->pushViewController(other, false);
    settle();
    // The old banner is out: off the screen, its timers stopped, nothing of it reported.
    EXPECT_FALSE(old->superview());
    EXPECT_FALSE(oldOverlay->superview());
    // With its campaign and delegate cleared, the old view has nothing left to report with, even
    // if a late callback still reaches it.
    EXPECT_FALSE(old->campaign());
    EXPECT_FALSE(old->bannerDelegate());
    EXPECT_TRUE(inApp()->isDisplayingBanner()) << "the slot passes to the new banner";
    // The rebuilt banner logs its own display, so the same campaign is displayed twice but, as
    // checked at the end, dismissed once.
    ASSERT_TRUE(waitFor([&] { return displayed().size() == 2; }));
    auto fresh = inApp()->webViewInapp();
    ASSERT_TRUE(fresh && fresh != old);
    EXPECT_EQ(fresh->overlayView()->superview(), other->view());
    advance(1.6);

    // The new banner is now about 1.6 + 6 = 7.6 s old, while the old one would be past 12 s. The
    // further 2.5 s bring the new one to about 10.1 s, just over its own limit.
    advance(6);  // the old banner's time-out would have fired here
    EXPECT_TRUE(dismissed().empty());
    EXPECT_TRUE(fresh->superview());
    advance(2.5);  // past the new banner's own 10 s
    settle();
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("moving")}));
    advance(1.6);
    EXPECT_FALSE(inApp()->isDisplayingBanner());
    EXPECT_EQ(dismissed().size(), 1u);
}

TEST_F(BannerTest, TwoQuickLoadFinishesMakeOneHeightAndOneDisplayedLog) {
    start();
    showHostScreen();
    placePage("twice");
    TemplateCampaign def;
    def.identifier = "twice";
    route(def);
    // Waits merely for the view to exist, not for the banner to be shown, because the extra
    // finishes must arrive while the page's height is still being asked for.
    ASSERT_TRUE(waitFor([&] { return inApp()->webViewInapp() != nullptr; }));
    auto view = inApp()->webViewInapp();
    // Two finishes before the page's height came back (the engine's own finish comes too).
    view->didFinishNavigation(*view, 0);
    view->didFinishNavigation(*view, 0);
    ASSERT_TRUE(waitFor([&] { return !displayed().empty() && !view->isLoading(); }));
    ASSERT_TRUE(waitFor([&] { return view->URL().find("index.html") != std::string::npos; }));
    settle();
    // One more finish, this time after the display. It must neither add a second height constraint
    // nor log the display again.
    view->didFinishNavigation(*view, 0);
    settle();
    std::size_t heights = 0;
    // The constraint is found by its identifier because the view carries others too. Two of them
    // would put two demands on the height of the same view.
    for (auto& constraint : view->constraints())
        heights += constraint->identifier() == OLWebViewInAppHeightConstraintIdentifier ? 1 : 0;
    EXPECT_EQ(heights, 1u);
    EXPECT_EQ(displayed().size(), 1u);
}

// --- Pop-up mode -------------------------------------------------------------------------------------------------

TEST_F(BannerTest, PopupModeSizesItselfFromTheOptionsItIsGiven) {
    start();
    showHostScreen();
    auto popup = platform::ViewController::make();
    content_->view()->addSubview(popup->view());
    // The pop-up's view gets the full window size, since the banner view is centred in it and the
    // frame expected below follows from 375 x 667.
    popup->view()->setFrame(Rect{0, 0, 375, 667});
    // The campaign carries fractions; the pop-up controller hands over points.
    TemplateCampaign def;
    def.identifier = "pop";
    def.sdkOptions = json(R"({"type": "popup", "window": {"position": "center", "size": {"horizontal": 0.4, "vertical": 0.3},
                                "ratio": 0.5, "corner": {"type": "rounded"}}})");
    auto campaign = def.campaign();
    // These options differ from the campaign's on purpose: 150 and 200 where the campaign says 0.4
    // and 0.3, and no "ratio". The sizes below can come out only if the view reads the options it
    // was handed and not those of its campaign.
    auto given = OLInappTemplate::initWithSdkOption(
        json(R"({"type": "popup", "window": {"position": "center", "size": {"horizontal": 150, "vertical": 200},
                 "corner": {"type": "rounded"}}})"), std::string("pop"));
    auto view = OLWebViewInApp::initWithInapp(campaign, popup, given);
    ASSERT_TRUE(view);
    // In this mode the view leaves the display to its controller: it sits in the controller's view
    // instead of the window, has no overlay to watch the host's screen and loads no page.
    EXPECT_FALSE(view->handleItSelf());
    EXPECT_EQ(view->superview(), popup->view());
    EXPECT_EQ(view->perfectSize().width, 300) << "150 points at scale 2";
    EXPECT_EQ(view->perfectSize().height, 400);
    // Centred in the pop-up's view: (375 - 300) / 2 = 37.5 and (667 - 400) / 2 = 133.5. The
    // doubled size is used as points here, not turned back into 150 x 200.
    EXPECT_EQ(view->frame(), (Rect{37.5, 133.5, 300, 400}));
    // The options name the corner type "rounded" without a radius, so 25 is the value used when
    // none is given. Clipping has to be on as well, or the page would paint over the rounded
    // corners.
    EXPECT_EQ(view->cornerRadius(), 25);
    EXPECT_TRUE(view->masksToBounds());
    EXPECT_FALSE(view->overlayView());
    EXPECT_TRUE(view->URL().empty()) << "the pop-up controller loads it";

    // A close request goes to the controller, which is none here: nothing happens.
    view->close();
    settle();
    EXPECT_EQ(view->superview(), popup->view());
    EXPECT_TRUE(dismissed().empty());
}

}  // namespace

// Positions and slides of template views, on the manual clock.
#include <gtest/gtest.h>

#include "Platform/Json.h"
#include "Platform/LegacyWebView.h"
#include "Platform/Window.h"
#include "Platform/testing/Views.h"
#include "Utils/OLDeviceRotation.h"
#include "Utils/OLInAppUtils.h"
#include "support/Fixture.h"

using namespace platform;
using A = LayoutAttribute;

// Checks where the placing functions put a view, how the sliding functions move it, and that a web
// view registered for rotation reloads on a turn. SetUp gives each test a new key window of 375 x
// 667, and main_ is that same window seen as a plain view. The placing tests add a banner, place
// it, read its frame or constraints, then take both away, because the constraints are held by
// main_ and would pile up from one case to the next. The slides are stepped with advance() and
// read through presentationFrame() while they run.
class InAppUtilsTest : public oltest::SandboxTest {
protected:
    std::shared_ptr<Window> window_;
    ViewPtr main_;
    void SetUp() override {
        SandboxTest::SetUp();
        window_ = Window::make(Rect{0, 0, 375, 667});
        window_->makeKeyAndVisible();
        main_ = window_;
    }
    // A banner-like view: it wishes 300 x 100 (priority 750).
    ViewPtr banner() {
        auto v = View::make();
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        // The lower priority lets the size give way to the placing constraints. That is how the
        // left positions can stretch the banner from 300 to 375 while its height stays 100.
        for (auto [attr, size] : {std::pair{A::Width, 300.0}, {A::Height, 100.0}}) {
            auto c = LayoutConstraint::make(v, attr, LayoutRelation::Equal, nullptr, A::NotAnAttribute, 1, size);
            c->setPriority(kLayoutPriorityDefaultHigh);
            // The size constraints sit on the view itself, so main_->constraints() holds just what
            // a placing function added.
            v->addConstraint(c);
        }
        main_->addSubview(v);
        return v;
    }
    static OLPadding::Ptr padding(const char* json) {
        auto v = platform::json::parse(json);
        return OLPadding::initWithPadding(*v);
    }
};

using Place = void (*)(const ViewPtr&, const ViewPtr&, const OLPadding::Ptr&, std::int64_t, std::int64_t);

// The last two arguments are what is kept free at the top (64) and the bottom (49). Top positions
// start at y = 64, or 64 + 12 = 76 with padding; bottom ones at 667 - 49 - 100 = 518, or 508.
// Vertical centring ignores both values: (667 - 100) / 2 = 283.5.
TEST_F(InAppUtilsTest, PositionTablePlacesTheViewWithTheBarsAndPadding) {
    struct Case {
        const char* name;
        Place place;
        Rect bare, padded;
    } cases[] = {
        {"centerTop", OLInAppUtils::setPositionCenterTopForView, {37.5, 64, 300, 100}, {37.5, 76, 300, 100}},
        {"center", OLInAppUtils::setPositionCenterForView, {37.5, 283.5, 300, 100}, {37.5, 283.5, 300, 100}},
        {"centerBottom", OLInAppUtils::setPositionCenterBottomForView, {37.5, 518, 300, 100}, {37.5, 508, 300, 100}},
        // The left positions ask for V.right >= M.right: the view stretches to the right edge.
        {"centerLeft", OLInAppUtils::setPositionCenterLeftForView, {0, 283.5, 375, 100}, {5, 283.5, 375, 100}},
        // A right padding moves the view outwards.
        {"centerRight", OLInAppUtils::setPositionCenterRightForView, {75, 283.5, 300, 100}, {80, 283.5, 300, 100}},
        {"topLeft", OLInAppUtils::setPositionTopLeftForView, {0, 64, 375, 100}, {5, 76, 375, 100}},
        {"topRight", OLInAppUtils::setPositionTopRightForView, {75, 64, 300, 100}, {80, 76, 300, 100}},
        {"bottomLeft", OLInAppUtils::setPositionBottomLeftForView, {0, 518, 375, 100}, {5, 508, 375, 100}},
        {"bottomRight", OLInAppUtils::setPositionBottomRightForView, {75, 518, 300, 100}, {80, 508, 300, 100}},
    };
    // Points; 12.7 counts as 12.
    auto pad = padding(R"({"top": 12.7, "bottom": 10, "left": 5, "right": 5, "unit": "px"})");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool padded : {false, true}) {
            auto v = banner();
            c.place(v, main_, padded ? pad : nullptr, 64, 49);
            // Padding alters the constants of constraints and adds none, so the count is the same
            // for the bare and the padded round.
            EXPECT_EQ(main_->constraints().size(), 4u);
            main_->layoutIfNeeded();
            EXPECT_EQ(v->frame(), padded ? c.padded : c.bare) << (padded ? "padded " : "bare ") << v->frame().description();
            v->removeFromSuperview();
            // Walks a copy, so that removing entries cannot disturb the loop. The next round's
            // count of 4 holds only if this one leaves nothing behind.
            for (auto k : std::vector(main_->constraints())) main_->removeConstraint(k);
        }
    }
}

// Compares constants without a layout pass, which also shows the sides that do not move the frame,
// such as the bottom constraint of a view placed at the top.
TEST_F(InAppUtilsTest, PaddingChangesOnlyTheConstraintsOfItsSides) {
    auto constants = [&](Place place, const OLPadding::Ptr& p) {
        auto v = banner();
        place(v, main_, p, 64, 49);
        std::map<A, double> out;
        // Keyed by the first attribute, so the comparison does not depend on the order in which
        // the constraints were added.
        for (auto& c : main_->constraints()) out[c->firstAttribute()] = c->constant();
        for (auto k : std::vector(main_->constraints())) main_->removeConstraint(k);
        v->removeFromSuperview();
        return out;
    };
    // No padding: the table's constants.
    EXPECT_EQ(constants(OLInAppUtils::setPositionCenterTopForView, nullptr),
              (std::map<A, double>{{A::CenterX, 0}, {A::Top, 64}, {A::Left, 0}, {A::Bottom, 49}}));
    // Only the bottom given: top keeps T, bottom becomes B + 10.
    EXPECT_EQ(constants(OLInAppUtils::setPositionCenterTopForView, padding(R"({"bottom": 10, "unit": "px"})")),
              (std::map<A, double>{{A::CenterX, 0}, {A::Top, 64}, {A::Left, 0}, {A::Bottom, 59}}));
    // "center" has no bottom or right constraint: those sides are ignored.
    EXPECT_EQ(constants(OLInAppUtils::setPositionCenterForView,
                        padding(R"({"top": 3, "bottom": 10, "left": 2, "right": 9, "unit": "px"})")),
              (std::map<A, double>{{A::CenterX, 0}, {A::CenterY, 0}, {A::Top, 67}, {A::Left, 2}}));
    // Bottom right uses all four sides: top 64 + 3 = 67, left 2, right 9, bottom 49 + 10 = 59.
    EXPECT_EQ(constants(OLInAppUtils::setPositionBottomRightForView,
                        padding(R"({"top": 3, "bottom": 10, "left": 2, "right": 9, "unit": "px"})")),
              (std::map<A, double>{{A::Top, 67}, {A::Left, 2}, {A::Right, 9}, {A::Bottom, 59}}));
}

// A slide covers the size of main_, not that of the moving view: 37.5 + 375 = 412.5 to the right,
// 64 - 667 = -603 to the top. "From" slides end at the view's own place, "To" slides start there.
TEST_F(InAppUtilsTest, SlidesMoveOnlyTheOriginOverTheClock) {
    using Slide = void (*)(const ViewPtr&, const ViewPtr&, double, OLInAppUtils::Completion);
    struct Case {
        const char* name;
        Slide slide;
        Point start, end;
    } cases[] = {
        {"FromRight", OLInAppUtils::setAnimationFromRightForView, {412.5, 64}, {37.5, 64}},
        {"FromLeft", OLInAppUtils::setAnimationFromLeftForView, {-337.5, 64}, {37.5, 64}},
        {"FromTop", OLInAppUtils::setAnimationFromTopForView, {37.5, -603}, {37.5, 64}},
        {"FromBottom", OLInAppUtils::setAnimationFromBottomForView, {37.5, 731}, {37.5, 64}},
        {"ToRight", OLInAppUtils::setAnimationToRightForView, {37.5, 64}, {412.5, 64}},
        {"ToLeft", OLInAppUtils::setAnimationToLeftForView, {37.5, 64}, {-337.5, 64}},
        {"ToTop", OLInAppUtils::setAnimationToTopForView, {37.5, 64}, {37.5, -603}},
        {"ToBottom", OLInAppUtils::setAnimationToBottomForView, {37.5, 64}, {37.5, 731}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = View::make(Rect{37.5, 64, 300, 100});
        // Starting transparent tells the two kinds apart at the end: a "From" slide raises alpha
        // to 1, a "To" slide leaves it at 0.
        v->setAlpha(0);
        main_->addSubview(v);
        std::vector<bool> done;
        c.slide(v, main_, 2, [&](bool finished) { done.push_back(finished); });
        EXPECT_EQ(v->presentationFrame().origin(), c.start);
        advance(1);
        // Half of the 2 s gives the midpoint on both axes; FromRight stands at (412.5 + 37.5) / 2
        // = 225.
        EXPECT_EQ(v->presentationFrame().origin(), (Point{(c.start.x + c.end.x) / 2, (c.start.y + c.end.y) / 2}));
        EXPECT_TRUE(done.empty());
        advance(1);
        // Comparing the whole list proves a single completion call as well as its value true.
        EXPECT_EQ(done, std::vector<bool>{true});
        EXPECT_EQ(v->frame(), (Rect{c.end.x, c.end.y, 300, 100}));
        EXPECT_EQ(v->alpha(), std::string(c.name).rfind("From", 0) == 0 ? 1 : 0);
        v->removeFromSuperview();
    }
    // A duration of 0 moves at once, and still completes.
    auto v = View::make(Rect{0, 0, 10, 10});
    main_->addSubview(v);
    bool done = false;
    OLInAppUtils::setAnimationToBottomForView(v, main_, 0, [&](bool) { done = true; });
    // The view has moved by the window's height before any time passes. The completion is checked
    // only after settle(), so it need not run inside the call.
    EXPECT_EQ(v->presentationFrame().y, 667);
    settle();
    EXPECT_TRUE(done);
}

// Counts the reload requests instead of carrying them out, so no page has to be loaded.
struct CountingWebView : LegacyWebView {
    int reloads = 0;
    using LegacyWebView::LegacyWebView;
    void reload() override { ++reloads; }
};

TEST_F(InAppUtilsTest, RegisteredWebViewsReloadOnTurnsUntilRemoved) {
    ASSERT_TRUE(WebView::engineAvailable()) << "web views need a display: run under xvfb-run -a";
    auto registered = std::make_shared<CountingWebView>(Rect{0, 0, 100, 50});
    auto other = std::make_shared<CountingWebView>(Rect{0, 0, 100, 50});
    auto plain = WebView::make(Rect{0, 0, 10, 10});
    ASSERT_TRUE(registered->isUsable() && plain);
    main_->addSubview(registered);
    // Same class and same window as the registered view, but not registered: being on screen alone
    // must not cause a reload.
    main_->addSubview(other);
    main_->addSubview(plain);
    OLDeviceRotation::registerDeviceRotation(registered);
    platform::testing::rotate(InterfaceOrientation::LandscapeLeft);
    settle();
    EXPECT_EQ(registered->reloads, 1);
    EXPECT_EQ(other->reloads, 0);
    // Leaving the superview stops the observing; a view that never registered leaves harmlessly.
    registered->removeFromSuperview();
    other->removeFromSuperview();
    plain->removeFromSuperview();
    platform::testing::rotate(InterfaceOrientation::Portrait);
    settle();
    // Still 1 after the second turn, so the count from the first turn has not grown.
    EXPECT_EQ(registered->reloads, 1);
}

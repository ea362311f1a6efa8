// The simulated screen's views and controllers on the manual clock.
#include <gtest/gtest.h>

#include "Platform/NotificationCenter.h"
#include "Platform/ViewController.h"
#include "Platform/Window.h"
#include "Platform/testing/Dispatch.h"
#include "Platform/testing/Views.h"
#include "support/Fixture.h"

using namespace platform;

// Drives the simulated views, layout, controllers and gestures, with time moving only when a test
// moves it. Each test starts with a visible key window of 375 by 667 and a root controller whose
// view fills it. Changes to the model show at once, while completions, transitions and automatic
// layout need advance or settle before they can be checked. The expected frames follow from the
// window size, so changing it in SetUp means working them out again.
class ViewsTest : public oltest::SandboxTest {
protected:
    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_;
    void SetUp() override {
        // The base fixture is set up first, so the sandbox is there before any window or
        // controller is made.
        SandboxTest::SetUp();
        window_ = Window::make(Rect{0, 0, 375, 667});
        window_->makeKeyAndVisible();
        root_ = ViewController::make();
        window_->setRootViewController(root_);
    }
};

TEST_F(ViewsTest, AnimationsRunOverTheClockAndCompleteOnce) {
    auto v = View::make(Rect{0, 0, 100, 50});
    root_->view()->addSubview(v);
    v->setAlpha(0);
    std::vector<bool> done;
    // Lasts 2 seconds after a delay of 1, so it runs from second 1 to second 3 of the clock.
    View::animate(2, 1, AnimationOptionNone, [&] {
        v->setAlpha(1);
        v->setFrame(Rect{100, 0, 100, 50});
    }, [&](bool finished) { done.push_back(finished); });
    // The model changes at once; what is shown follows the clock.
    EXPECT_EQ(v->alpha(), 1);
    EXPECT_EQ(v->frame().x, 100);
    // Still inside the delay, so the old alpha is shown.
    advance(0.5);
    EXPECT_EQ(v->presentationAlpha(), 0);
    // Second 2 is one second into a run of two: halfway, so alpha is 0.5 and x is 50 on the way
    // from 0 to 100.
    advance(1.5);
    EXPECT_DOUBLE_EQ(v->presentationAlpha(), 0.5);
    EXPECT_DOUBLE_EQ(v->presentationFrame().x, 50);
    EXPECT_TRUE(done.empty());
    // Second 3 is delay plus duration, so the end state is shown and the completion reports true.
    advance(1);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(v->presentationFrame().x, 100);
    EXPECT_FALSE(v->hasRunningAnimations());

    // Removed animations complete at once, unfinished; a zero duration still completes.
    View::animate(5, [&] { v->setAlpha(0); }, [&](bool finished) { done.push_back(finished); });
    // Cuts the 5 second animation short, so its completion gets false. Settling before the next
    // animation keeps the order of the entries fixed.
    v->removeAllAnimations();
    settle();
    View::animate(0, [&] { v->setAlpha(1); }, [&](bool finished) { done.push_back(finished); });
    settle();
    EXPECT_EQ(done, (std::vector<bool>{true, false, true}));
    // Goes past the point where the removed animation would have ended, to show that its
    // completion is not called a second time.
    advance(10);
    EXPECT_EQ(done.size(), 3u);
}

TEST_F(ViewsTest, ConstraintsPlaceAndSizeViews) {
    auto m = root_->view();
    using A = LayoutAttribute;
    using R = LayoutRelation;
    // Builds the rule a.aa r b.ba + k, with the multiplier fixed at 1. The items are auto
    // parameters because b is nullptr when the rule compares with a plain number. Rules are
    // required unless a lower priority is passed; the sizes given 750 below are wishes that
    // required rules may override.
    auto c = [](auto a, A aa, R r, auto b, A ba, double k = 0, float p = kLayoutPriorityRequired) {
        auto x = LayoutConstraint::make(a, aa, r, b, ba, 1, k);
        x->setPriority(p);
        return x;
    };
    struct Case {
        const char* name;
        // Gets the view under test and its superview, and returns the rules that are then added to
        // the superview.
        std::function<std::vector<LayoutConstraintPtr>(ViewPtr v, ViewPtr m)> make;
        Rect expected;
    } cases[] = {
        {"width and height wishes, centred at the top",
         [&](ViewPtr v, ViewPtr m) {
             // Centring a width of 300 in 375 leaves 37.5 on each side. The bottom rule asks for
             // 667 >= 164 + 49, which holds, so the height stays at 100.
             return std::vector{c(v, A::Width, R::Equal, nullptr, A::NotAnAttribute, 300, 750),
                                c(v, A::Height, R::Equal, nullptr, A::NotAnAttribute, 100, 750),
                                c(v, A::CenterX, R::Equal, m, A::CenterX), c(v, A::Top, R::Equal, m, A::Top, 64),
                                c(v, A::Left, R::GreaterThanOrEqual, m, A::Left),
                                c(m, A::Bottom, R::GreaterThanOrEqual, v, A::Bottom, 49)};
         },
         {37.5, 64, 300, 100}},
        {"a wish too wide is cut by the required edges",
         [&](ViewPtr v, ViewPtr m) {
             // A centred view has its left edge at (375 - width) / 2, and keeping that at 0 or
             // more caps the width at 375. The bottom edge is 667 - 49 = 618, so with a height of
             // 100 the top is 518.
             return std::vector{c(v, A::Width, R::Equal, nullptr, A::NotAnAttribute, 500, 750),
                                c(v, A::Height, R::Equal, nullptr, A::NotAnAttribute, 100, 750),
                                c(v, A::CenterX, R::Equal, m, A::CenterX),
                                c(m, A::Bottom, R::Equal, v, A::Bottom, 49),
                                c(v, A::Left, R::GreaterThanOrEqual, m, A::Left)};
         },
         {0, 518, 375, 100}},
        {"pinned to all four edges",
         [&](ViewPtr v, ViewPtr m) {
             // No size is given: width and height follow from the opposite edges.
             return std::vector{c(v, A::Top, R::Equal, m, A::Top), c(v, A::Left, R::Equal, m, A::Left),
                                c(v, A::Bottom, R::Equal, m, A::Bottom), c(v, A::Right, R::Equal, m, A::Right)};
         },
         {0, 0, 375, 667}},
        {"height from a ratio of the width",
         [&](ViewPtr v, ViewPtr m) {
             // The height is half the width of the same view, 0.5 * 200 = 100. Centring then gives
             // x = (375 - 200) / 2 = 87.5 and y = (667 - 100) / 2 = 283.5.
             return std::vector{c(v, A::Width, R::Equal, nullptr, A::NotAnAttribute, 200, 750),
                                LayoutConstraint::make(v, A::Height, R::Equal, v, A::Width, 0.5, 0),
                                c(v, A::CenterX, R::Equal, m, A::CenterX), c(v, A::CenterY, R::Equal, m, A::CenterY)};
         },
         {87.5, 283.5, 200, 100}},
        {"a required maximum beats a height wish",
         [&](ViewPtr v, ViewPtr) {
             // The wish for 180 yields to the required limit of 120. No rule touches position or
             // width, so 10, 20 and 30 are left from the starting frame.
             return std::vector{c(v, A::Height, R::Equal, nullptr, A::NotAnAttribute, 180, 750),
                                c(v, A::Height, R::LessThanOrEqual, nullptr, A::NotAnAttribute, 120)};
         },
         {10, 20, 30, 120}},
    };
    for (auto& k : cases) {
        // Names the case in failure messages, since all cases share the same check.
        SCOPED_TRACE(k.name);
        auto v = View::make(Rect{10, 20, 30, 40});
        // Lets the rules decide the frame instead of the autoresizing mask.
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        m->addSubview(v);
        m->addConstraints(k.make(v, m));
        m->layoutIfNeeded();
        EXPECT_EQ(v->frame(), k.expected) << v->frame().description();
        // Takes the view out again, so that each case has the superview to itself.
        v->removeFromSuperview();
    }
    // A layout pass also comes by itself on the main queue, with identifiers kept.
    auto v = View::make();
    m->addSubview(v);
    auto h = c(v, A::Height, R::Equal, nullptr, A::NotAnAttribute, 33, 750);
    h->setIdentifier("heightConstraint");
    v->addConstraint(h);
    // No explicit layout call here: adding the constraint must have queued a pass, which settling
    // the queue runs.
    settle();
    EXPECT_EQ(v->frame().height, 33);
    EXPECT_EQ(v->constraints().front()->identifier(), "heightConstraint");
}

TEST_F(ViewsTest, AutoresizingFollowsTheSuperview) {
    auto box = View::make(Rect{0, 0, 200, 100});
    auto right = View::make(Rect{150, 10, 40, 20});
    // The box grows by 100 in width and 50 in height. The left and bottom margins take up all of
    // it, so x goes from 150 to 250 while y and the size stay.
    right->setAutoresizingMask(FlexibleLeftMargin | FlexibleBottomMargin);
    auto fill = View::make(Rect{0, 0, 200, 100});
    // Here the size takes up the growth and the margins stay at zero.
    fill->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    box->addSubview(right);
    box->addSubview(fill);
    box->setFrame(Rect{0, 0, 300, 150});
    EXPECT_EQ(right->frame(), (Rect{250, 10, 40, 20}));
    EXPECT_EQ(fill->frame(), (Rect{0, 0, 300, 150}));
}

// Notes each change of window that its view is told about, so a test can check both the number and
// the direction of the moves.
struct WindowWatcher : View {
    std::vector<bool> moves;  // true: into a window, false: out of every window
    void willMoveToWindow(const std::shared_ptr<Window>& w) override { moves.push_back(w != nullptr); }
};

// Writes its appearances into a log it does not own. Several controllers share one log, which
// shows the order of events between them, and the log must outlive them.
struct Recorder : ViewController {
    std::vector<std::string>* log;
    std::string name;
    Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void viewDidAppear(bool) override { log->push_back(name + " appeared"); }
    void viewDidDisappear(bool) override { log->push_back(name + " disappeared"); }
};

TEST_F(ViewsTest, PresentationCoversTheScreenAndDismissalMayBeRefused) {
    std::vector<std::string> log;
    auto host = std::make_shared<Recorder>(&log, "host");
    window_->setRootViewController(host);
    auto watcher = std::make_shared<WindowWatcher>();
    host->view()->addSubview(watcher);
    EXPECT_EQ(watcher->moves, std::vector<bool>{true});

    auto modal = std::make_shared<Recorder>(&log, "modal");
    bool presented = false;
    // The call only starts the transition. Until the clock has moved by its duration, the two
    // calls below are refused.
    ASSERT_TRUE(host->presentViewController(modal, true, [&] { presented = true; }));
    EXPECT_FALSE(host->presentViewController(ViewController::make(), false));  // already presenting
    EXPECT_FALSE(modal->dismissViewControllerAnimated(false));               // still being presented
    advance(kTransitionDuration);
    EXPECT_TRUE(presented);
    EXPECT_EQ(host->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), host);
    // The host's screen left the window: its views heard it.
    EXPECT_EQ(watcher->moves, (std::vector<bool>{true, false}));
    // The whole log is compared, so making the host the root must not have added an entry of its
    // own.
    EXPECT_EQ(log, (std::vector<std::string>{"host disappeared", "modal appeared"}));

    log.clear();
    // The presented controller dismisses itself. Its completion writes to the same log, which
    // proves that it runs after both appearance calls.
    ASSERT_TRUE(modal->dismissViewControllerAnimated(false, [&] { log.push_back("completion"); }));
    settle();
    EXPECT_EQ(log, (std::vector<std::string>{"host appeared", "modal disappeared", "completion"}));
    EXPECT_FALSE(host->presentedViewController());
    EXPECT_FALSE(host->dismissViewControllerAnimated(false));  // nothing to dismiss
    EXPECT_EQ(watcher->moves.back(), true);

    // A controller whose view is in no window cannot present.
    EXPECT_FALSE(ViewController::make()->presentViewController(ViewController::make(), false));
}

TEST_F(ViewsTest, ContainersAndTheMoreTab) {
    auto tabs = TabBarController::make();
    std::vector<ViewControllerPtr> pages;
    for (int i = 0; i < 7; ++i) pages.push_back(ViewController::make());
    auto nav = NavigationController::make(pages[0]);
    // The first page is now inside the navigation controller, so that controller takes its place
    // in the list of tabs.
    pages[0] = nav;
    tabs->setViewControllers(pages);
    window_->setRootViewController(tabs);
    EXPECT_EQ(tabs->selectedViewController(), nav);
    EXPECT_EQ(nav->navigationBar()->frame(), (Rect{0, 20, 375, 44}));
    // The bar sits at the bottom of the window: 667 - 49 = 618.
    EXPECT_EQ(tabs->tabBar()->frame(), (Rect{0, 618, 375, 49}));
    // The page is not a direct child of the tabs; they are found through the navigation controller
    // that holds it.
    EXPECT_EQ(nav->topViewController()->tabBarController(), tabs);

    // The seventh page is reached through the More tab. The selected controller is then the More
    // navigation controller, with its list at the bottom of the stack and the page on top.
    tabs->setSelectedIndex(6);
    auto more = tabs->moreNavigationController();
    EXPECT_EQ(tabs->selectedViewController(), more);
    EXPECT_EQ(more->topViewController(), pages[6]);
    EXPECT_EQ(more->viewControllers().front()->className(), "MoreListController");
    EXPECT_EQ(more->parentViewController(), tabs);
    EXPECT_TRUE(pages[6]->view()->window());
    EXPECT_FALSE(nav->view()->window());
}

TEST_F(ViewsTest, TapsSwipesAndTurns) {
    auto b = Button::make(Button::Type::Custom, Rect{0, 0, 36, 36});
    int taps = 0;
    b->addTarget([&](Button&) { ++taps; });
    EXPECT_FALSE(platform::testing::tap(*b));  // in no window
    root_->view()->addSubview(b);
    EXPECT_TRUE(platform::testing::tap(*b));
    // A fully transparent button takes no taps, even in a window. The count stays at 1, so the
    // refused taps did not reach the target either.
    b->setAlpha(0);
    EXPECT_FALSE(platform::testing::tap(*b));
    EXPECT_EQ(taps, 1);

    auto v = View::make(Rect{0, 0, 100, 100});
    root_->view()->addSubview(v);
    int up = 0, right = 0;
    auto swipeUp = std::make_shared<SwipeGestureRecognizer>([&](GestureRecognizer&) { ++up; });
    swipeUp->setDirection(SwipeUp);
    v->addGestureRecognizer(swipeUp);
    // No direction is set, and the checks below show that this recognizer answers a swipe to the
    // right.
    root_->view()->addGestureRecognizer(std::make_shared<SwipeGestureRecognizer>([&](GestureRecognizer&) { ++right; }));
    // The result is the number of recognizers that fired; neither view listens for a downward
    // swipe.
    EXPECT_EQ(platform::testing::swipe(*v, SwipeDown), 0);
    EXPECT_EQ(platform::testing::swipe(*v, SwipeUp), 1);
    EXPECT_EQ(platform::testing::swipe(*v, SwipeRight), 1);  // the superview's recognizer
    EXPECT_EQ(up, 1);
    EXPECT_EQ(right, 1);

    int notified = 0;
    // The test object serves as the key for removal. The handler refers to a local variable, so it
    // must be removed before the test returns.
    NotificationCenter::defaultCenter().addObserver(this, kApplicationDidChangeStatusBarOrientationNotification,
                                                    [&](const Notification&) { ++notified; });
    platform::testing::rotate(InterfaceOrientation::LandscapeLeft);
    settle();
    EXPECT_EQ(notified, 1);
    // Width and height change places, and the root view follows the new width.
    EXPECT_EQ(KeyWindow::bounds(), (Size{667, 375}));
    EXPECT_EQ(root_->view()->frame().width, 667);
    NotificationCenter::defaultCenter().removeObserver(this);
    // With the observer gone, turning back must leave the count at 1.
    platform::testing::rotate(InterfaceOrientation::Portrait);
    settle();
    EXPECT_EQ(notified, 1);
}

#ifdef OL_QUEUE_ASSERTS
// Views belong to the main thread: the test builds stop a call from elsewhere.
TEST_F(ViewsTest, HierarchyAndPresentationStopTheProcessOffTheMainThread) {
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Puts the step on a serial queue that is not the main one and runs the queues until idle, so
    // the step has been executed when this returns.
    auto offMain = [](std::function<void()> step) {
        auto worker = dispatch::Queue::serial("not main");
        worker->async(std::move(step));
        platform::testing::runUntilIdle();
    };
    auto v = View::make(Rect{0, 0, 10, 10});
    // Fetched here on the main queue, so that adding the subview is the only view call made
    // elsewhere.
    auto screen = root_->view();
    EXPECT_DEATH(offMain([&] { screen->addSubview(v); }),
                 "View::insertSubview.* runs on queue \"platform.main\" only");
    EXPECT_DEATH(offMain([&] { root_->presentViewController(ViewController::make(), false, nullptr); }),
                 "ViewController::presentViewController.* runs on queue \"platform.main\" only");
    // On the main thread they run as always.
    screen->addSubview(v);
    // The refused calls ran in child processes, so in this process the view got its superview only
    // from the line above.
    EXPECT_EQ(v->superview(), screen);
}
#endif

/*
 * Runs the containment, presentation and dismissal of view controllers, plus the navigation stack,
 * tabs, alerts, status bar and simulated rotation built on them. Views load lazily through view();
 * the containers then rebuild their screen from the child list, keeping one child's view beneath
 * their bar. Presenting and dismissing change the links at once and finish in a block queued on
 * the main queue, with flags refusing overlapping calls until it has run. Parents and presenters
 * own the controllers below them, while parent links are weak. Most entry points assert the main
 * thread.
 */
#include "Platform/ViewController.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Window.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Views.h"

namespace platform {

namespace {
// Runs `block` on the main queue, after the transition's time when animated.
void afterTransition(bool animated, std::function<void()> block) {
    // Both branches queue the block, so even an unanimated transition finishes after the caller
    // has returned.
    if (animated) dispatch::Queue::main().after(kTransitionDuration, std::move(block));
    else dispatch::Queue::main().async(std::move(block));
}

// Shows `chosen`'s view filling `container`, under its bars; the other children's views leave.
void showOnly(const std::shared_ptr<View>& container, const std::vector<ViewControllerPtr>& children,
              const ViewControllerPtr& chosen) {
    // Asking isViewLoaded first keeps a child that was never shown from loading its view just to
    // be removed.
    for (auto& c : children)
        if (c != chosen && c->isViewLoaded()) c->view()->removeFromSuperview();
    if (!chosen) return;
    auto v = chosen->view();
    v->setFrame(container->bounds());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    // Index 0 puts the view behind the bar, which is already a subview of the container.
    container->insertSubview(v, 0);
}

// The key window's size wins over the device's; the origin is zero either way.
Rect screenRect() {
    if (auto b = KeyWindow::bounds()) return Rect{0, 0, b->width, b->height};
    auto s = Device::current().screenSize();
    return Rect{0, 0, s.width, s.height};
}
}  // namespace

std::string ViewController::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + buf + ">";
}

// Loads on first use. view_ is set before viewDidLoad runs, so that hook can call view() without
// loading again. A loadView override that leaves view_ empty gets a plain screen-sized view.
std::shared_ptr<View> ViewController::view() {
    OL_ASSERT_MAIN_THREAD();
    if (!view_) {
        loadView();
        if (!view_) view_ = View::make(screenRect());
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() { view_ = View::make(screenRect()); }

// Leaving the old parent first keeps a child in one list only. Adding a child that is already here
// moves it to the end, which for a navigation stack is the top. Null and the controller itself are
// ignored.
void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
    OL_ASSERT_MAIN_THREAD();
    if (!child || child.get() == this) return;
    child->removeFromParentViewController();
    children_.push_back(child);
    child->parent_ = weak_from_this();
}

void ViewController::removeFromParentViewController() {
    OL_ASSERT_MAIN_THREAD();
    auto parent = parent_.lock();
    if (!parent) return;
    // The parent's list may hold the last owner, so this reference keeps the object alive until
    // parent_ is reset below.
    auto self = shared_from_this();
    auto& list = parent->children_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    parent_.reset();
}

// The search starts at the controller itself, so a navigation controller returns itself. It climbs
// parents only, not presenters.
std::shared_ptr<NavigationController> ViewController::navigationController() {
    for (auto c = shared_from_this(); c; c = c->parentViewController())
        if (auto n = std::dynamic_pointer_cast<NavigationController>(c)) return n;
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() {
    for (auto c = shared_from_this(); c; c = c->parentViewController())
        if (auto t = std::dynamic_pointer_cast<TabBarController>(c)) return t;
    return nullptr;
}

// Returns false, changing no links, when either side is already tied up: this one is presenting or
// in a transition, or the other has a presenter or a parent. This controller's view must also be
// in a window, which receives the new view directly.
bool ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    OL_ASSERT_MAIN_THREAD();
    if (!controller || controller.get() == this || presented_ || beingPresented_ || beingDismissed_) return false;
    if (controller->presentingViewController() || controller->parentViewController()) return false;
    auto window = view()->window();
    if (!window) return false;
    auto self = shared_from_this();
    // Linked before the transition ends, so a second present made meanwhile is refused.
    presented_ = controller;
    controller->presenting_ = self;
    controller->beingPresented_ = true;
    auto v = controller->view();
    v->setFrame(window->bounds());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    controller->viewWillAppear(animated);
    window->addSubview(v);
    afterTransition(animated, [self, controller, window, animated, completion = std::move(completion)] {
        // Cleared before viewDidAppear and completion, because dismissal is refused while it is
        // set; either callback may therefore dismiss.
        controller->beingPresented_ = false;
        // A full-screen presentation takes the presenter's screen away.
        if (controller->style_ == ModalPresentationStyle::FullScreen && self->view()->window()) {
            // Climbs to the window's direct subview. For a presenter inside a tab inside a
            // navigation controller, the outermost container's view leaves, not just the
            // presenter's own. coveredScreen_ keeps that view alive until dismissal puts it back.
            std::shared_ptr<View> screen = self->view();
            while (screen->superview() && screen->superview() != window) screen = screen->superview();
            if (screen->superview() == window) {
                self->viewWillDisappear(animated);
                screen->removeFromSuperview();
                controller->coveredScreen_ = screen;
                self->viewDidDisappear(animated);
            }
        }
        controller->viewDidAppear(animated);
        if (completion) completion();
    });
    return true;
}

// If A presents B, calling this on A or on B dismisses B: a controller that presents nothing
// dismisses itself through its presenter. Returns false when there is no such pair or B is still
// in a transition.
bool ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    OL_ASSERT_MAIN_THREAD();
    auto self = shared_from_this();
    std::shared_ptr<ViewController> presenter = self;
    std::shared_ptr<ViewController> shown = presented_;
    if (!shown) {
        presenter = presentingViewController();
        shown = self;
    }
    if (!presenter || !shown || shown->beingPresented_ || shown->beingDismissed_) return false;
    // Controllers presented by the dismissed one go with it.
    if (shown->presented_) {
        auto inner = shown->presented_;
        if (inner->isViewLoaded()) inner->view()->removeFromSuperview();
        inner->viewDidDisappear(false);
        inner->presenting_.reset();
        shown->presented_.reset();
    }
    shown->beingDismissed_ = true;
    shown->viewWillDisappear(animated);
    auto window = shown->view()->window();
    afterTransition(animated, [presenter, shown, window, animated, completion = std::move(completion)] {
        if (shown->coveredScreen_ && window) {
            auto screen = std::move(shown->coveredScreen_);
            shown->coveredScreen_.reset();
            // The window may have changed size while this screen was out of it, so the old frame
            // can't be relied on.
            screen->setFrame(window->bounds());
            presenter->viewWillAppear(animated);
            // Goes in at the back, beneath the view being dismissed, which is removed only
            // afterwards.
            window->insertSubview(screen, 0);
            presenter->viewDidAppear(animated);
        }
        shown->view()->removeFromSuperview();
        shown->beingDismissed_ = false;
        // Both links go before viewDidDisappear and completion, so these may present again. The
        // presenter's viewDidAppear above still runs with presented_ set, and a present made there
        // returns false. The block's own reference keeps the dismissed controller alive to the
        // end.
        presenter->presented_.reset();
        shown->presenting_.reset();
        shown->viewDidDisappear(animated);
        if (completion) completion();
    });
    return true;
}

// ---------------------------------------------------------------- navigation

std::shared_ptr<NavigationController> NavigationController::make(const ViewControllerPtr& root) {
    auto n = std::make_shared<NavigationController>();
    // Pushing needs an object already owned by a shared_ptr, since the child's parent link comes
    // from weak_from_this; a constructor could not do this.
    if (root) n->pushViewController(root, false);
    return n;
}

void NavigationController::loadView() {
    // Must come before view(), which would otherwise call loadView again.
    setView(View::make(screenRect()));
    auto v = view();
    // Spans y 20 to 64, directly below the 20-point status bar.
    bar_ = View::make(Rect{0, 20, v->frame().width, 44});
    bar_->setAutoresizingMask(FlexibleWidth);
    bar_->setBackgroundColor(Color::rgb(0.97, 0.97, 0.97));
    bar_->setHidden(barHidden_);
    v->addSubview(bar_);
    // Controllers pushed before the view loaded are only in the child list; this puts the top one
    // on screen.
    showTop();
}

void NavigationController::showTop() {
    if (isViewLoaded()) showOnly(view(), childViewControllers(), topViewController());
}

void NavigationController::pushViewController(const ViewControllerPtr& controller, bool animated) {
    OL_ASSERT_MAIN_THREAD();
    (void)animated;
    if (!controller) return;
    addChildViewController(controller);
    showTop();
}

// The root is never popped: with fewer than two children the result is null.
ViewControllerPtr NavigationController::popViewController(bool animated) {
    OL_ASSERT_MAIN_THREAD();
    (void)animated;
    if (childViewControllers().size() < 2) return nullptr;
    auto top = topViewController();
    // Done before the controller leaves the child list, because showTop only removes views of
    // current children.
    if (top->isViewLoaded()) top->view()->removeFromSuperview();
    top->removeFromParentViewController();
    showTop();
    return top;
}

ViewControllerPtr NavigationController::topViewController() const {
    return childViewControllers().empty() ? nullptr : childViewControllers().back();
}

ViewControllerPtr NavigationController::visibleViewController() const {
    if (auto p = presentedViewController()) return p;
    return topViewController();
}

void NavigationController::setNavigationBarHidden(bool hidden) {
    barHidden_ = hidden;
    // Before loading there is no bar yet; loadView applies barHidden_ when it creates one.
    if (bar_) bar_->setHidden(hidden);
}

// ---------------------------------------------------------------- tabs

void TabBarController::loadView() {
    setView(View::make(screenRect()));
    auto v = view();
    // On a 568-point-high screen the bar starts at 519. The flexible top margin keeps it at the
    // bottom when the height changes.
    bar_ = View::make(Rect{0, v->frame().height - 49, v->frame().width, 49});
    bar_->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    bar_->setBackgroundColor(Color::rgb(0.97, 0.97, 0.97));
    v->addSubview(bar_);
    showSelected();
}

// Created once and reused. The list controller is its root, so an overflow tab is pushed above it.
std::shared_ptr<MoreNavigationController> TabBarController::moreNavigationController() {
    if (!more_) {
        more_ = std::make_shared<MoreNavigationController>();
        more_->pushViewController(std::make_shared<MoreListController>(), false);
    }
    return more_;
}

void TabBarController::setViewControllers(std::vector<ViewControllerPtr> controllers) {
    OL_ASSERT_MAIN_THREAD();
    // Views leave first, while the old children can still be reached through the list.
    for (auto& c : childViewControllers())
        if (c->isViewLoaded()) c->view()->removeFromSuperview();
    while (!childViewControllers().empty()) childViewControllers().back()->removeFromParentViewController();
    tabs_ = std::move(controllers);
    // Five tabs are all direct children. With seven, indexes 0 to 3 are, and the "more" controller
    // stands for 4 to 6.
    bool hasMore = tabs_.size() > 5;
    for (std::size_t i = 0; i < tabs_.size(); ++i)
        if (!hasMore || i < 4) addChildViewController(tabs_[i]);
    if (hasMore) addChildViewController(moreNavigationController());
    selected_ = 0;
    showSelected();
}

void TabBarController::setSelectedIndex(std::size_t index) {
    OL_ASSERT_MAIN_THREAD();
    if (index >= tabs_.size()) return;
    selected_ = index;
    // An overflow tab is shown on the "more" stack, which is first popped back to its list so that
    // tabs don't pile up. tabs_ still owns the popped ones.
    if (tabs_.size() > 5 && index >= 4) {
        auto more = moreNavigationController();
        while (more->childViewControllers().size() > 1) more->popViewController(false);
        tabs_[index]->removeFromParentViewController();
        more->pushViewController(tabs_[index], false);
    }
    showSelected();
}

// For an overflow tab this returns the "more" controller holding it, not the tab, because
// showSelected needs a direct child.
ViewControllerPtr TabBarController::selectedViewController() const {
    if (tabs_.empty()) return nullptr;
    if (tabs_.size() > 5 && selected_ >= 4) return more_;
    return tabs_[selected_];
}

void TabBarController::showSelected() {
    if (isViewLoaded()) showOnly(view(), childViewControllers(), selectedViewController());
}

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message, Style style) {
    auto a = std::make_shared<AlertController>();
    a->setTitle(std::move(title));
    a->message_ = std::move(message);
    a->style_ = style;
    // Only FullScreen makes a presentation remove the presenter's screen, so what is behind an
    // alert stays visible.
    a->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    return a;
}

void AlertController::addTextFieldWithConfigurationHandler(const std::function<void(TextField&)>& configure) {
    auto field = std::make_shared<TextField>();
    // The handler runs before the field joins the list and the alert's view, and view() loads that
    // view if needed.
    if (configure) configure(*field);
    textFields_.push_back(field);
    view()->addSubview(field);
}

// ---------------------------------------------------------------- status bar

namespace {
// Atomic because the StatusBar accessors don't assert the main thread.
std::atomic<bool> g_statusHidden{false};
std::atomic<int> g_orientation{0};
}  // namespace

bool StatusBar::isHidden() { return g_statusHidden.load(); }
void StatusBar::setHidden(bool hidden) { g_statusHidden = hidden; }

Rect StatusBar::frame() {
    if (isHidden()) return {};
    return Rect{0, 0, screenRect().width, 20};
}

InterfaceOrientation StatusBar::orientation() { return static_cast<InterfaceOrientation>(g_orientation.load()); }

}  // namespace platform

namespace platform::testing {

namespace {
// Tells a controller, then its children recursively, then moves on to whatever it presents.
void tellRotation(const ViewControllerPtr& c, InterfaceOrientation from) {
    for (auto p = c; p; p = p->presentedViewController()) {
        p->didRotateFromInterfaceOrientation(from);
        for (auto& child : p->childViewControllers()) tellRotation(child, from);
    }
}
}  // namespace

void rotate(InterfaceOrientation orientation) {
    OL_ASSERT_MAIN_THREAD();
    InterfaceOrientation from = StatusBar::orientation();
    if (from == orientation) return;
    auto& device = Device::current();
    Size s = device.screenSize();
    bool wasPortrait = from == InterfaceOrientation::Portrait || from == InterfaceOrientation::PortraitUpsideDown;
    bool portrait = orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
    // Sides swap only between portrait and landscape: 320x568 becomes 568x320, while turning
    // upside down keeps the size.
    if (wasPortrait != portrait) s = Size{s.height, s.width};
    setScreen(s, device.screenScale());
    g_orientation = static_cast<int>(orientation);
    if (auto w = KeyWindow::window()) w->setFrame(Rect{0, 0, s.width, s.height});
    // Queued after screen, orientation and window have changed, so observers and controllers read
    // the new geometry. The window is looked up again since it may differ by then.
    dispatch::Queue::main().async([from] {
        NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarOrientationNotification);
        if (auto w = KeyWindow::window())
            if (auto root = w->rootViewController()) tellRotation(root, from);
    });
}

}  // namespace platform::testing

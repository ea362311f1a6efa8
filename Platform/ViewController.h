// View controllers of the simulated screen: a controller owns a view, can be
// a child of a container (navigation, tab bar) and can present another
// controller modally. Presentation and dismissal may be refused. Appearance
// calls and completions arrive on the main queue; an animated transition
// takes kTransitionDuration of clock time. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/View.h"

namespace platform {

class NavigationController;
class TabBarController;

enum class ModalPresentationStyle { FullScreen, CurrentContext, OverFullScreen, OverCurrentContext };
enum class InterfaceOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

inline constexpr double kTransitionDuration = 0.35;

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    virtual ~ViewController() = default;
    static std::shared_ptr<ViewController> make() { return std::make_shared<ViewController>(); }

    virtual std::string className() const { return "ViewController"; }
    std::string description() const;

    // The view, made by loadView then viewDidLoad at first use.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    // Life-cycle hooks.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation from) { (void)from; }

    // Containment.
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    // The nearest navigation or tab bar controller among the parents (or this one).
    std::shared_ptr<NavigationController> navigationController();
    std::shared_ptr<TabBarController> tabBarController();

    // Modal presentation. Refused (false, nothing happens, the completion is
    // not called) when this controller already presents one, is being
    // presented or dismissed, its view is in no window, or `controller` is
    // already shown somewhere.
    bool presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses the controller this one presents, or, when it presents none,
    // itself from its presenter. Refused (false) when there is nothing to
    // dismiss or a transition is under way. The completion runs after the
    // dismissed controller's viewDidDisappear.
    bool dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    ModalPresentationStyle modalPresentationStyle() const { return style_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { style_ = style; }

protected:
    // Sets the view (containers build theirs in loadView).
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

private:
    std::shared_ptr<View> view_;
    std::string title_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    // The screen view that a full-screen presentation took out of the window.
    std::shared_ptr<View> coveredScreen_;
    ModalPresentationStyle style_ = ModalPresentationStyle::FullScreen;
};
using ViewControllerPtr = std::shared_ptr<ViewController>;

// A stack of controllers with a navigation bar (44 points high, under the
// 20-point status bar) over the top controller's view.
class NavigationController : public ViewController {
public:
    static std::shared_ptr<NavigationController> make(const ViewControllerPtr& root = nullptr);
    std::string className() const override { return "NavigationController"; }
    void loadView() override;

    const std::vector<ViewControllerPtr>& viewControllers() const { return childViewControllers(); }
    void pushViewController(const ViewControllerPtr& controller, bool animated);
    ViewControllerPtr popViewController(bool animated);
    ViewControllerPtr topViewController() const;
    // The controller presented by the navigation controller, else the top one.
    ViewControllerPtr visibleViewController() const;

    std::shared_ptr<View> navigationBar() { (void)view(); return bar_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden);

private:
    void showTop();
    std::shared_ptr<View> bar_;
    bool barHidden_ = false;
};

class MoreListController : public ViewController {
public:
    std::string className() const override { return "MoreListController"; }
};

// The navigation controller of a tab bar's "More" tab; its root is the list.
class MoreNavigationController : public NavigationController {
public:
    std::string className() const override { return "MoreNavigationController"; }
};

// Tabs with a tab bar (49 points high) at the bottom. With more than five
// controllers the fifth tab is "More": its navigation controller shows the
// list, and selecting a controller beyond the fourth pushes it there.
class TabBarController : public ViewController {
public:
    static std::shared_ptr<TabBarController> make() { return std::make_shared<TabBarController>(); }
    std::string className() const override { return "TabBarController"; }
    void loadView() override;

    void setViewControllers(std::vector<ViewControllerPtr> controllers);
    const std::vector<ViewControllerPtr>& viewControllers() const { return tabs_; }
    std::size_t selectedIndex() const { return selected_; }
    void setSelectedIndex(std::size_t index);
    // The selected controller: the "More" navigation controller for a tab beyond the fourth.
    ViewControllerPtr selectedViewController() const;
    std::shared_ptr<MoreNavigationController> moreNavigationController();
    std::shared_ptr<View> tabBar() { (void)view(); return bar_; }

private:
    void showSelected();
    std::vector<ViewControllerPtr> tabs_;
    std::size_t selected_ = 0;
    std::shared_ptr<View> bar_;
    std::shared_ptr<MoreNavigationController> more_;
};

// A button of an alert controller: its handler runs when the user picks it,
// after the alert was dismissed.
struct AlertAction {
    enum class Style { Default, Cancel, Destructive };
    std::string title;
    Style style = Style::Default;
    std::function<void()> handler;
};

// A text field the user types into (an alert controller's).
class TextField : public View {
public:
    std::string className() const override { return "TextField"; }
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }

private:
    std::string text_;
    std::string placeholder_;
};

// A controller that shows an alert (title, message), with buttons and text
// fields. The user's side (picking a button, typing) is in
// Platform/testing/Views.h.
class AlertController : public ViewController {
public:
    enum class Style { ActionSheet, Alert };
    static std::shared_ptr<AlertController> make(std::string title, std::string message, Style style = Style::Alert);
    std::string className() const override { return "AlertController"; }
    const std::string& message() const { return message_; }
    Style preferredStyle() const { return style_; }

    void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
    const std::vector<AlertAction>& actions() const { return actions_; }
    // Adds a text field, handing it to `configure` first.
    void addTextFieldWithConfigurationHandler(const std::function<void(TextField&)>& configure);
    const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

private:
    std::string message_;
    Style style_ = Style::Alert;
    std::vector<AlertAction> actions_;
    std::vector<std::shared_ptr<TextField>> textFields_;
};

// The status bar: 20 points at the top of the screen unless hidden.
class StatusBar {
public:
    static bool isHidden();
    static void setHidden(bool hidden);
    static Rect frame();
    // Follows the device's turns (a turn made through Platform/testing/Views.h).
    static InterfaceOrientation orientation();
};

// Posted on the main thread after the status bar's orientation changed.
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "ApplicationDidChangeStatusBarOrientationNotification";

}  // namespace platform

/*
 * Finds the host controller that can present next and runs a small page viewer from it.
 * showWithURL moves to the main queue, takes its presenter from topViewController and loads the
 * URL only when the presentation has completed, since viewDidLoad is what creates the web view.
 * Web view callbacks then drive the activity indicator and the error alert. Closing drops the web
 * view and dismisses the viewer, and its disappearance lets the campaign manager show rich
 * campaigns again. The free function at the end walks a chain by rules of its own and presents
 * from its end.
 */
#include "Controllers/OLURLViewController.h"

#include "Controllers/OLInAppViewController.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/Window.h"
#include "Utils/OLInAppUtils.h"

using platform::Rect;
using platform::ViewControllerPtr;

const double OLNotificationURLViewAnimationDuration = 0.5;

ViewControllerPtr OLURLViewController::topViewController() {
    OL_ASSERT_MAIN_THREAD();
    auto delegate = platform::Application::shared().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    // The key window is a fallback for a missing delegate or a delegate without a window; a
    // delegate window that has no root still gives null.
    if (!window) window = platform::KeyWindow::window();
    return window ? topViewControllerWithRootViewController(window->rootViewController()) : nullptr;
}

// Recurses until a controller stands for itself, and the order of the tests decides the result. A
// tab bar ends the walk at once, even when it presents something. Example: a page P presenting a
// sheet S yields S, and still yields S when S presents a library pop-up.
ViewControllerPtr OLURLViewController::topViewControllerWithRootViewController(const ViewControllerPtr& controller) {
    if (!controller) return nullptr;
    if (std::dynamic_pointer_cast<platform::TabBarController>(controller)) return controller;
    // The "More" tab's navigation stands for its tab bar controller.
    if (std::dynamic_pointer_cast<platform::MoreNavigationController>(controller))
        return controller->parentViewController();
    if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(controller))
        return topViewControllerWithRootViewController(nav->visibleViewController());
    // Never into one of the library's own pop-ups: new messages attach under its presenter.
    if (auto presented = controller->presentedViewController();
        presented && !std::dynamic_pointer_cast<OLInAppViewController>(presented))
        return topViewControllerWithRootViewController(presented);
    // This step goes up instead of down: when the parent is the "More" navigation, the next round
    // returns that navigation's own parent.
    if (std::dynamic_pointer_cast<platform::MoreListController>(controller))
        return topViewControllerWithRootViewController(controller->parentViewController());
    return controller;
}

// Only a tab bar at the start is entered; one met deeper in the walk is returned as it is. Without
// a selected tab the result is null.
ViewControllerPtr OLURLViewController::tabBarTopViewControllerWithRootViewController(const ViewControllerPtr& controller) {
    if (auto tabs = std::dynamic_pointer_cast<platform::TabBarController>(controller))
        return topViewControllerWithRootViewController(tabs->selectedViewController());
    return topViewControllerWithRootViewController(controller);
}

void OLURLViewController::showWithURL(const std::string& url, std::function<void()> completionBlock) {
    platform::dispatch::Queue::main().async([url, completionBlock] {
        auto top = topViewController();
        auto viewer = make();
        if (!top) return;
        // Over an alert, this style leaves the presenter's views in place beneath the viewer
        // instead of taking them out.
        if (std::dynamic_pointer_cast<platform::AlertController>(top))
            viewer->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
        std::weak_ptr<OLURLViewController> weak = viewer;
        // The weak pointer keeps this block from prolonging the viewer's life. If the viewer or
        // its web view is gone by now, the load is skipped but the callback still runs.
        top->presentViewController(viewer, true, [weak, url, completionBlock] {
            if (auto me = weak.lock(); me && me->webView_) me->webView_->loadRequest(url);
            if (completionBlock) completionBlock();
        });
    });
}

void OLURLViewController::viewDidLoad() {
    auto root = view();
    root->setAutoresizingMask(platform::FlexibleWidth | platform::FlexibleHeight);
    Rect bounds = root->bounds();
    webView_ = OLWebView::make(bounds);
    if (webView_) {
        webView_->setAutoresizingMask(platform::FlexibleWidth | platform::FlexibleHeight);
        webView_->setDelegate(std::static_pointer_cast<OLURLViewController>(shared_from_this()));
        webView_->setScalesPageToFit(true);
    }
    loaderView_ = platform::ActivityIndicatorView::make(platform::ActivityIndicatorView::Style::Gray);
    loaderView_->setHidesWhenStopped(true);
    Rect page = webView_ ? webView_->frame() : bounds;
    // Centres the indicator on the page: with a 320 by 480 page at the origin and a 20 by 20
    // indicator, x is 160 - 10 = 150 and y is 240 - 10 = 230.
    loaderView_->setFrame(Rect{page.midX() - loaderView_->frame().width / 2, page.midY() - loaderView_->frame().height / 2,
                               loaderView_->frame().width, loaderView_->frame().height});
    closeButton_ = platform::Button::make(platform::Button::Type::Custom, Rect{bounds.width - 41, page.y + 14, 36, 36});
    OLInAppUtils::styleCloseButton(*closeButton_);
    // The viewer owns the button and the button owns this action, so a strong capture would keep
    // both alive for good.
    std::weak_ptr<OLURLViewController> weak = std::static_pointer_cast<OLURLViewController>(shared_from_this());
    closeButton_->addTarget([weak](platform::Button& sender) {
        if (auto me = weak.lock()) me->close(sender);
    });
    // The page goes in first so that the button and the indicator lie above it.
    if (webView_) root->addSubview(webView_);
    root->addSubview(closeButton_);
    root->addSubview(loaderView_);
}

void OLURLViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Whatever opened the viewer, its going away lets the next rich page show.
    platform::dispatch::Queue::main().async([] { OLCampaignManager::manager()->setCanDisplayRichCampaigns(true); });
}

void OLURLViewController::close(platform::Button&) {
    if (webView_) {
        // Stopping comes while the viewer is still the delegate, so a cancellation may be reported
        // here; didFailLoadWithError raises no alert for it. With the web view reset, a second
        // close only dismisses.
        webView_->stopLoading();
        // The host's delegate is this viewer: let go of it so the two do not keep each other.
        webView_->setDelegate(nullptr);
        webView_->removeFromSuperview();
        webView_.reset();
    }
    OL_LOG_DEV("closing %@", description());
    dismissViewControllerAnimated(true);
}

bool OLURLViewController::respondsTo(Operation op) const {
    return op == Operation::DidStartLoad || op == Operation::DidFinishLoad || op == Operation::DidFailLoadWithError;
}

void OLURLViewController::webViewDidStartLoad(platform::LegacyWebView&) { loaderView_->startAnimating(); }

void OLURLViewController::webViewDidFinishLoad(platform::LegacyWebView&) { loaderView_->stopAnimating(); }

void OLURLViewController::didFailLoadWithError(platform::LegacyWebView&, const platform::Error& error) {
    OL_LOG_DEV("%@ failed to load: %@", description(), error.localizedDescription);
    if (error.code == -999) return;  // cancelled
    platform::AlertRequest alert;
    alert.title = "Error";
    alert.message = error.localizedDescription;
    alert.cancelTitle = "OK";
    platform::AlertPresenter::shared().show(std::move(alert));
}

// Unlike the walk above, this one follows a stack's top controller and goes into every presented
// controller, library pop-ups included. A controller that already presents another cannot present
// a second, so the presented one is tried first. The completion is moved along at each step and is
// dropped uncalled when the result is false.
bool presentViewControllerFromVisibleViewController(const ViewControllerPtr& receiver, const ViewControllerPtr& controller,
                                                    bool animated, std::function<void()> completion) {
    if (!receiver) return false;
    if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(receiver))
        return presentViewControllerFromVisibleViewController(nav->topViewController(), controller, animated,
                                                              std::move(completion));
    if (auto presented = receiver->presentedViewController())
        return presentViewControllerFromVisibleViewController(presented, controller, animated, std::move(completion));
    if (receiver->view()->window() && !receiver->isBeingPresented() && !receiver->isBeingDismissed())
        return receiver->presentViewController(controller, animated, std::move(completion));
    return false;
}

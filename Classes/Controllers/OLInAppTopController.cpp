/*
 * Finds the host controller to attach to by walking down from a given controller, recursing
 * through navigation stacks and presentations until nothing further is on top.
 */
#include "Controllers/OLInAppTopController.h"

#include "Platform/Dispatch.h"
#include "Platform/Window.h"

namespace OLInAppTopController {

using platform::ViewControllerPtr;

ViewControllerPtr topViewController() {
    OL_ASSERT_MAIN_THREAD();
    auto window = platform::KeyWindow::window();
    return window ? window->rootViewController() : nullptr;
}

// The order of the tests decides the result: a tab bar controller ends the walk before its own
// presentation is looked at, and a "More" navigation yields its parent instead of its visible
// controller. A navigation controller with nothing visible gives null.
ViewControllerPtr topViewControllerWithRootViewController(const ViewControllerPtr& controller) {
    if (!controller) return nullptr;
    if (std::dynamic_pointer_cast<platform::TabBarController>(controller)) return controller;
    // The "More" tab's navigation stands for its tab bar controller.
    if (std::dynamic_pointer_cast<platform::MoreNavigationController>(controller))
        return controller->parentViewController();
    if (auto nav = std::dynamic_pointer_cast<platform::NavigationController>(controller))
        return topViewControllerWithRootViewController(nav->visibleViewController());
    if (auto presented = controller->presentedViewController()) return topViewControllerWithRootViewController(presented);
    if (std::dynamic_pointer_cast<platform::MoreListController>(controller))
        return topViewControllerWithRootViewController(controller->parentViewController());
    return controller;
}

// Only the starting tab bar is entered; one met further down is returned as it is.
ViewControllerPtr tabBarTopViewControllerWithRootViewController(const ViewControllerPtr& controller) {
    if (auto tabs = std::dynamic_pointer_cast<platform::TabBarController>(controller))
        return topViewControllerWithRootViewController(tabs->selectedViewController());
    return topViewControllerWithRootViewController(controller);
}

}  // namespace OLInAppTopController

// The host controllers that in-app messages attach to. The top controller is
// the key window's root controller until the library's own lookup (which
// also walks presentations and never enters its own pop-ups) replaces it;
// below it the lookups follow navigation stacks, presentations and the
// "More" tab, and enter a tab bar controller only where the caller asks.
#pragma once

#include "Platform/ViewController.h"

namespace OLInAppTopController {

// The key window's root controller, or none (main thread).
platform::ViewControllerPtr topViewController();
// The top-most controller reachable from `controller`: a tab bar controller
// itself, a navigation controller's visible one, a presented one.
platform::ViewControllerPtr topViewControllerWithRootViewController(const platform::ViewControllerPtr& controller);
// As above, entering a tab bar controller at the start: its selected controller.
platform::ViewControllerPtr tabBarTopViewControllerWithRootViewController(const platform::ViewControllerPtr& controller);

}  // namespace OLInAppTopController

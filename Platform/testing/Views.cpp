#include "Platform/testing/Views.h"

#include <chrono>

#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Window.h"
#include "Platform/testing/Device.h"

namespace platform::testing {

namespace {
bool takesTouches(const View& view) {
    if (!view.window() || !view.isEffectivelyVisible()) return false;
    std::shared_ptr<const View> keep;
    for (const View* v = &view; v;) {
        if (!v->isUserInteractionEnabled()) return false;
        keep = v->superview();
        v = keep.get();
    }
    return true;
}

void tellRotation(const ViewControllerPtr& c, InterfaceOrientation from) {
    for (auto p = c; p; p = p->presentedViewController()) {
        p->didRotateFromInterfaceOrientation(from);
        for (auto& child : p->childViewControllers()) tellRotation(child, from);
    }
}
}  // namespace

bool tap(Button& button) {
    if (!button.isEnabled() || !takesTouches(button)) return false;
    button.sendActionsForControlEvents(ControlEvent::TouchUpInside);
    return true;
}

int swipe(View& view, SwipeDirection direction) {
    if (!takesTouches(view)) return 0;
    int fired = 0;
    std::shared_ptr<View> v = view.shared_from_this();
    for (; v; v = v->superview()) {
        auto recognizers = v->gestureRecognizers();
        for (auto& r : recognizers) {
            auto* s = dynamic_cast<SwipeGestureRecognizer*>(r.get());
            if (!s || !s->isEnabled() || !(s->direction() & direction)) continue;
            s->fire();
            ++fired;
        }
        if (fired) break;
    }
    return fired;
}

void rotate(InterfaceOrientation orientation) {
    InterfaceOrientation from = StatusBar::orientation();
    if (from == orientation) return;
    auto& device = Device::current();
    Size s = device.screenSize();
    bool wasPortrait = from == InterfaceOrientation::Portrait || from == InterfaceOrientation::PortraitUpsideDown;
    bool portrait = orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
    if (wasPortrait != portrait) s = Size{s.height, s.width};
    setScreen(s, device.screenScale());
    StatusBar::setOrientation(orientation);
    if (auto w = KeyWindow::window()) w->setFrame(Rect{0, 0, s.width, s.height});
    dispatch::Queue::main().async([from] {
        NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarOrientationNotification);
        if (auto w = KeyWindow::window())
            if (auto root = w->rootViewController()) tellRotation(root, from);
    });
}

bool runUntil(const std::function<bool()>& done, double realSeconds) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    for (;;) {
        dispatch::pumpMain();
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= limit) return false;
        dispatch::waitForMainThreadEvent(std::min(0.05, std::chrono::duration<double>(limit - now).count()));
    }
}

}  // namespace platform::testing

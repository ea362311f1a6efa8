/*
 * Plays the user's part on the view tree and waits for what follows. Touches reach a view only
 * when takesTouches accepts it and its whole superview chain; a pick on an alert runs the action's
 * handler once the dismissal completes. runUntil is the wait to use after any of these, since it
 * pumps the main queue between checks.
 */
#include "Platform/testing/Views.h"

#include <algorithm>
#include <chrono>

#include "Platform/Dispatch.h"
#include "Platform/ViewInternals.h"

namespace platform::testing {

namespace {
bool takesTouches(const View& view) {
    if (!view.window() || !view.isEffectivelyVisible()) return false;
    std::shared_ptr<const View> keep;
    for (const View* v = &view; v;) {
        if (!v->isUserInteractionEnabled()) return false;
        // The strong reference keeps the superview alive while the raw pointer is used for the
        // next round.
        keep = v->superview();
        v = keep.get();
    }
    return true;
}
}  // namespace

bool tap(Button& button) {
    OL_ASSERT_MAIN_THREAD();
    if (!button.isEnabled() || !takesTouches(button)) return false;
    button.sendActionsForControlEvents(ControlEvent::TouchUpInside);
    return true;
}

int swipe(View& view, SwipeDirection direction) {
    OL_ASSERT_MAIN_THREAD();
    if (!takesTouches(view)) return 0;
    int fired = 0;
    std::shared_ptr<View> v = view.shared_from_this();
    for (; v; v = v->superview()) {
        // A copy, so a handler that changes the view's recognizers does not disturb the loop.
        auto recognizers = v->gestureRecognizers();
        for (auto& r : recognizers) {
            auto* s = dynamic_cast<SwipeGestureRecognizer*>(r.get());
            if (!s || !s->isEnabled() || !(s->direction() & direction)) continue;
            detail::GestureAccess::fire(*s);
            ++fired;
        }
        // The nearest view with a match ends the climb, so its superviews do not answer the same
        // swipe.
        if (fired) break;
    }
    return fired;
}

bool pickAlertAction(AlertController& alert, const std::string& title) {
    OL_ASSERT_MAIN_THREAD();
    if (!alert.presentingViewController() || alert.isBeingPresented() || alert.isBeingDismissed()) return false;
    const auto& actions = alert.actions();
    auto it = std::find_if(actions.begin(), actions.end(), [&](const AlertAction& a) { return a.title == title; });
    if (it == actions.end()) return false;
    auto handler = it->handler;
    return alert.dismissViewControllerAnimated(true, [handler] {
        if (handler) handler();
    });
}

void typeText(TextField& field, const std::string& text) {
    OL_ASSERT_MAIN_THREAD();
    field.setText(text);
}

bool runUntil(const std::function<bool()>& done, double realSeconds) {
    OL_ASSERT_MAIN_THREAD();
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    for (;;) {
        dispatch::pumpMain();
        // Checked after a pump and before the limit, so even a limit of 0 gives the condition one
        // chance.
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= limit) return false;
        dispatch::waitForMainThreadEvent(std::min(0.05, std::chrono::duration<double>(limit - now).count()));
    }
}

}  // namespace platform::testing

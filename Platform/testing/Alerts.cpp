/*
 * Each tap first looks up the front alert on screen and then presses by its id, so with nothing
 * visible it returns false without asking the presenter to press anything.
 */
#include "Platform/testing/Alerts.h"

namespace platform::testing {

std::optional<ShownAlert> alertOnScreen() {
    auto visible = AlertPresenter::shared().visibleAlerts();
    if (visible.empty()) return std::nullopt;
    return visible.front();
}

std::vector<ShownAlert> shownAlerts() { return AlertPresenter::shared().alerts(); }

bool tapButton(int index) {
    auto alert = alertOnScreen();
    return alert && AlertPresenter::shared().pressOther(alert->id, index);
}

bool tapCancel() {
    auto alert = alertOnScreen();
    return alert && AlertPresenter::shared().pressCancel(alert->id);
}

}  // namespace platform::testing

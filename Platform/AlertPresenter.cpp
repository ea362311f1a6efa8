/*
 * Keeps the alerts in one list behind a mutex and lets a test press their buttons. show appends an
 * entry, and a press works on the oldest one not yet dismissed, so later alerts wait their turn.
 * Dismissed entries are marked but stay in the list, which keeps the full history readable.
 */
#include "Platform/AlertPresenter.h"


#include "Platform/Mutex.h"
#include "Platform/testing/AlertPresenter.h"

namespace platform {

namespace {

struct Entry {
    ShownAlert shown;
    AlertRequest request;
};

struct Alerts {
    platform::Mutex mutex;
    std::vector<Entry> entries;
    int next = 1;
};

// Never destroyed, so it can still be used while other static objects are torn down at exit.
Alerts& state() {
    static auto* a = new Alerts;
    return *a;
}

}  // namespace

AlertPresenter& AlertPresenter::shared() {
    static AlertPresenter* p = new AlertPresenter;
    return *p;
}

int AlertPresenter::show(AlertRequest request) {
    auto& a = state();
    platform::MutexLock lock(a.mutex);
    Entry e;
    e.shown.id = a.next++;
    e.shown.title = request.title;
    e.shown.message = request.message;
    e.shown.cancelTitle = request.cancelTitle;
    e.shown.otherTitles = request.otherTitles;
    // Moved only after its texts were copied above; earlier, the copies would read moved-from
    // strings.
    e.request = std::move(request);
    a.entries.push_back(std::move(e));
    return a.entries.back().shown.id;
}

namespace testing {

std::vector<ShownAlert> shownAlerts() {
    auto& a = state();
    platform::MutexLock lock(a.mutex);
    std::vector<ShownAlert> out;
    for (auto& e : a.entries) out.push_back(e.shown);
    return out;
}

std::vector<ShownAlert> visibleAlerts() {
    auto& a = state();
    platform::MutexLock lock(a.mutex);
    std::vector<ShownAlert> out;
    for (auto& e : a.entries)
        if (!e.shown.dismissed) out.push_back(e.shown);
    return out;
}

// The alert on screen: the oldest one not yet dismissed. Caller holds the lock.
Entry* onScreenLocked(Alerts& a) {
    for (auto& e : a.entries)
        if (!e.shown.dismissed) return &e;
    return nullptr;
}

// Fails for an alert that is not on screen or has no cancel button. With alerts 1 and 2 open,
// pressing 2 returns false until 1 is dismissed.
bool pressAlertCancel(int id) {
    auto& a = state();
    std::function<void()> callback;
    {
        platform::MutexLock lock(a.mutex);
        Entry* entry = onScreenLocked(a);
        if (!entry || entry->shown.id != id || !entry->shown.cancelTitle) return false;
        entry->shown.dismissed = true;
        callback = entry->request.onCancel;
    }
    // Called after the lock is released, because the callback may show another alert and show
    // takes the same mutex.
    if (callback) callback();
    return true;
}

bool pressAlertOther(int id, int index) {
    auto& a = state();
    std::function<void(int)> callback;
    {
        platform::MutexLock lock(a.mutex);
        Entry* entry = onScreenLocked(a);
        if (!entry || entry->shown.id != id) return false;
        // Two other buttons accept index 0 and 1.
        if (index < 0 || index >= static_cast<int>(entry->shown.otherTitles.size())) return false;
        entry->shown.dismissed = true;
        callback = entry->request.onOther;
    }
    if (callback) callback(index);
    return true;
}

std::optional<ShownAlert> alertOnScreen() {
    auto& a = state();
    platform::MutexLock lock(a.mutex);
    Entry* entry = onScreenLocked(a);
    if (!entry) return std::nullopt;
    return entry->shown;
}

bool tapButton(int index) {
    auto alert = alertOnScreen();
    return alert && pressAlertOther(alert->id, index);
}

bool tapCancel() {
    auto alert = alertOnScreen();
    return alert && pressAlertCancel(alert->id);
}

}  // namespace testing

}  // namespace platform

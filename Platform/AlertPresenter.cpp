#include "Platform/AlertPresenter.h"

namespace platform {

AlertPresenter& AlertPresenter::shared() {
    static AlertPresenter* p = new AlertPresenter;
    return *p;
}

int AlertPresenter::show(AlertRequest request) {
    std::lock_guard lock(mutex_);
    Entry e;
    e.shown.id = next_++;
    e.shown.title = request.title;
    e.shown.message = request.message;
    e.shown.cancelTitle = request.cancelTitle;
    e.shown.otherTitles = request.otherTitles;
    e.request = std::move(request);
    entries_.push_back(std::move(e));
    return entries_.back().shown.id;
}

std::vector<ShownAlert> AlertPresenter::alerts() {
    std::lock_guard lock(mutex_);
    std::vector<ShownAlert> out;
    for (auto& e : entries_) out.push_back(e.shown);
    return out;
}

std::vector<ShownAlert> AlertPresenter::visibleAlerts() {
    std::lock_guard lock(mutex_);
    std::vector<ShownAlert> out;
    for (auto& e : entries_)
        if (!e.shown.dismissed) out.push_back(e.shown);
    return out;
}

AlertPresenter::Entry* AlertPresenter::onScreenLocked() {
    for (auto& e : entries_)
        if (!e.shown.dismissed) return &e;
    return nullptr;
}

bool AlertPresenter::pressCancel(int id) {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = onScreenLocked();
        if (!entry || entry->shown.id != id || !entry->shown.cancelTitle) return false;
        entry->shown.dismissed = true;
        callback = entry->request.onCancel;
    }
    if (callback) callback();
    return true;
}

bool AlertPresenter::pressOther(int id, int index) {
    std::function<void(int)> callback;
    {
        std::lock_guard lock(mutex_);
        Entry* entry = onScreenLocked();
        if (!entry || entry->shown.id != id) return false;
        if (index < 0 || index >= static_cast<int>(entry->shown.otherTitles.size())) return false;
        entry->shown.dismissed = true;
        callback = entry->request.onOther;
    }
    if (callback) callback(index);
    return true;
}

}  // namespace platform

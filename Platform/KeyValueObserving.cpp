/*
 * Keeps observer registrations in a list under one mutex and notifies from a copy of that list.
 * Ids from a rising counter let the notification check, between callbacks, that the very entry it
 * copied still exists.
 */
#include "Platform/KeyValueObserving.h"

#include <algorithm>

namespace platform {

void KeyValueObservable::addObserver(const std::shared_ptr<KeyValueObserver>& observer, const std::string& keyPath,
                                     void* context) {
    if (!observer) return;
    platform::MutexLock lock(observersMutex_);
    // The raw address lets removeObserver match an entry whose weak pointer has already expired,
    // as it has inside the observer's destructor.
    registrations_.push_back(Registration{nextRegistration_++, keyPath, observer, observer.get(), context});
}

bool KeyValueObservable::removeObserver(const KeyValueObserver* observer, const std::string& keyPath) {
    platform::MutexLock lock(observersMutex_);
    auto it = std::find_if(registrations_.rbegin(), registrations_.rend(), [&](const Registration& r) {
        return r.address == observer && r.keyPath == keyPath;
    });
    if (it == registrations_.rend()) return false;
    // A reverse iterator's base() is one element further on, hence the step first: for a match at
    // index 2 of 3, base() is end() and std::next(it).base() is index 2.
    registrations_.erase(std::next(it).base());
    return true;
}

std::size_t KeyValueObservable::observationCount(const std::string& keyPath, const KeyValueObserver* observer) const {
    platform::MutexLock lock(observersMutex_);
    return static_cast<std::size_t>(std::count_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        return r.keyPath == keyPath && (!observer || r.address == observer);
    }));
}

bool KeyValueObservable::isRegistered(long id) const {
    platform::MutexLock lock(observersMutex_);
    return std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) { return r.id == id; });
}

void KeyValueObservable::didChangeValueForKey(const std::string& keyPath) {
    // Callbacks take observersMutex_ again through add and remove, so the lock ends before the
    // first one. Observers added meanwhile are not in the copy and miss this change. The object
    // must outlive the loop.
    std::vector<Registration> due;
    {
        platform::MutexLock lock(observersMutex_);
        for (auto& r : registrations_)
            if (r.keyPath == keyPath) due.push_back(r);
    }
    const Dictionary change{{"kind", 1}};
    for (auto& r : due) {
        // Removed by an earlier observer of this change (or by itself, before).
        if (!isRegistered(r.id)) continue;
        if (auto observer = r.observer.lock()) observer->observeValueForKeyPath(keyPath, *this, change, r.context);
    }
}

}  // namespace platform

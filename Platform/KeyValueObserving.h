// Observation of an object's property by key path ("delegate",
// "applicationIconBadgeNumber"). Observers are called synchronously on the
// thread that changed the property, after the change, with no lock held, so
// an observer may remove itself, change the property again and observe
// again from inside its callback. An observer removed before its turn in a
// notification is not called.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Mutex.h"
#include "Platform/Value.h"

namespace platform {

class KeyValueObservable;

class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    // `change` holds "kind" (1: the value was set).
    virtual void observeValueForKeyPath(const std::string& keyPath, KeyValueObservable& object,
                                        const Dictionary& change, void* context) = 0;
};

class KeyValueObservable {
public:
    virtual ~KeyValueObservable() = default;

    // Each call adds one registration; the observer is held weakly.
    void addObserver(const std::shared_ptr<KeyValueObserver>& observer, const std::string& keyPath,
                     void* context = nullptr);
    // Removes the observer's latest registration for the key path; false when it has none.
    bool removeObserver(const KeyValueObserver* observer, const std::string& keyPath);
    // Registrations of the observer (every observer when null) for the key path.
    std::size_t observationCount(const std::string& keyPath, const KeyValueObserver* observer = nullptr) const;

protected:
    // Called by the object after it changed the property.
    void didChangeValueForKey(const std::string& keyPath);

private:
    struct Registration {
        long id;
        std::string keyPath;
        std::weak_ptr<KeyValueObserver> observer;
        const KeyValueObserver* address;
        void* context;
    };
    bool isRegistered(long id) const;

    mutable platform::Mutex observersMutex_;
    std::vector<Registration> registrations_ OL_GUARDED_BY(observersMutex_);
    long nextRegistration_ OL_GUARDED_BY(observersMutex_) = 1;
};

}  // namespace platform

// A hook: work that one part of the library installs and another calls
// without naming it. Installed and called from any thread; the call happens
// outside the hook's lock, so a hook may install hooks.
#pragma once

#include <functional>
#include <utility>

#include "Platform/Mutex.h"

template <class Signature>
class OLHook {
public:
    // An empty function removes the hook.
    void install(std::function<Signature> hook) {
        platform::MutexLock lock(mutex_);
        hook_ = std::move(hook);
    }
    // The hook as installed now (empty when none is).
    std::function<Signature> installed() const {
        platform::MutexLock lock(mutex_);
        return hook_;
    }

private:
    mutable platform::Mutex mutex_;
    std::function<Signature> hook_ OL_GUARDED_BY(mutex_);
};

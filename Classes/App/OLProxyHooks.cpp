/*
 * Keeps three replaceable callbacks in one mutex-guarded table and runs them on request. The
 * setters store through install and the matching calls go through call, which does nothing for an
 * empty slot.
 */
#include "App/OLProxyHooks.h"

#include <mutex>

namespace {

struct Hooks {
    std::mutex mutex;
    std::function<void(bool)> removeBadge;
    std::function<void(const platform::UserNotification&)> updateBadge;
    std::function<void(const std::string&)> handleOpenURL;
};

Hooks& hooks() {
    // Allocated once and not deleted, so hooks can still be called while other static objects are
    // being destroyed at exit.
    static auto* h = new Hooks;
    return *h;
}

// Replaces the earlier hook; installing an empty function switches the slot off.
template <class F>
void install(F Hooks::*slot, F hook) {
    std::lock_guard lock(hooks().mutex);
    hooks().*slot = std::move(hook);
}

// Called outside the lock: a hook may install hooks.
template <class F, class... Args>
void call(F Hooks::*slot, Args&&... args) {
    // The local copy keeps the callable alive even if another thread replaces the slot during the
    // call.
    F hook;
    {
        std::lock_guard lock(hooks().mutex);
        hook = hooks().*slot;
    }
    if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace

void OLProxyHooks::setRemoveBadgeIfNeededWithDelay(std::function<void(bool)> hook) { install(&Hooks::removeBadge, std::move(hook)); }
void OLProxyHooks::removeBadgeIfNeededWithDelay(bool withDelay) { call(&Hooks::removeBadge, withDelay); }

void OLProxyHooks::setUpdateBadgeIfNedded(std::function<void(const platform::UserNotification&)> hook) {
    install(&Hooks::updateBadge, std::move(hook));
}
void OLProxyHooks::updateBadgeIfNedded(const platform::UserNotification& n) { call(&Hooks::updateBadge, n); }

void OLProxyHooks::setHandleOpenURL(std::function<void(const std::string&)> hook) {
    install(&Hooks::handleOpenURL, std::move(hook));
}
void OLProxyHooks::handleOpenURL(const std::string& url) { call(&Hooks::handleOpenURL, url); }

#include "Services/OLEntryHooks.h"

#include <mutex>

namespace {

struct Hooks {
    std::mutex mutex;
    std::function<void()> forceRegisterForPush;
    std::function<bool(const platform::Value&, const platform::Value&)> logEventWithName;
    std::function<std::shared_ptr<OLOstrelsoftDelegate>()> hostApplicationDelegate;
};

Hooks& hooks() {
    static auto* h = new Hooks;
    return *h;
}

template <class F>
void install(F Hooks::*slot, F hook) {
    std::lock_guard lock(hooks().mutex);
    hooks().*slot = std::move(hook);
}

// The hook as installed now; called outside the lock, since a hook may install hooks.
template <class F>
F installed(F Hooks::*slot) {
    std::lock_guard lock(hooks().mutex);
    return hooks().*slot;
}

}  // namespace

void OLEntryHooks::setForceRegisterForPush(std::function<void()> hook) {
    install(&Hooks::forceRegisterForPush, std::move(hook));
}

void OLEntryHooks::forceRegisterForPush() {
    if (auto hook = installed(&Hooks::forceRegisterForPush)) hook();
}

void OLEntryHooks::setLogEventWithName(std::function<bool(const platform::Value&, const platform::Value&)> hook) {
    install(&Hooks::logEventWithName, std::move(hook));
}

bool OLEntryHooks::logEventWithName(const platform::Value& name, const platform::Value& details) {
    auto hook = installed(&Hooks::logEventWithName);
    return hook && hook(name, details);
}

void OLEntryHooks::setHostApplicationDelegate(std::function<std::shared_ptr<OLOstrelsoftDelegate>()> hook) {
    install(&Hooks::hostApplicationDelegate, std::move(hook));
}

std::shared_ptr<OLOstrelsoftDelegate> OLEntryHooks::hostApplicationDelegate() {
    auto hook = installed(&Hooks::hostApplicationDelegate);
    return hook ? hook() : nullptr;
}

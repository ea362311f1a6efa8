#include "Services/OLEntryHooks.h"

#include "Utils/OLHook.h"

namespace {

OLHook<void()>& forceRegisterForPushHook() {
    static auto* hook = new OLHook<void()>;
    return *hook;
}

OLHook<bool(const platform::Value&, const platform::Value&)>& logEventWithNameHook() {
    static auto* hook = new OLHook<bool(const platform::Value&, const platform::Value&)>;
    return *hook;
}

OLHook<std::shared_ptr<OLOstrelsoftDelegate>()>& hostApplicationDelegateHook() {
    static auto* hook = new OLHook<std::shared_ptr<OLOstrelsoftDelegate>()>;
    return *hook;
}

}  // namespace

void OLEntryHooks::setForceRegisterForPush(std::function<void()> hook) {
    forceRegisterForPushHook().install(std::move(hook));
}

void OLEntryHooks::forceRegisterForPush() {
    if (auto hook = forceRegisterForPushHook().installed()) hook();
}

void OLEntryHooks::setLogEventWithName(std::function<bool(const platform::Value&, const platform::Value&)> hook) {
    logEventWithNameHook().install(std::move(hook));
}

bool OLEntryHooks::logEventWithName(const platform::Value& name, const platform::Value& details) {
    auto hook = logEventWithNameHook().installed();
    return hook && hook(name, details);
}

void OLEntryHooks::setHostApplicationDelegate(std::function<std::shared_ptr<OLOstrelsoftDelegate>()> hook) {
    hostApplicationDelegateHook().install(std::move(hook));
}

std::shared_ptr<OLOstrelsoftDelegate> OLEntryHooks::hostApplicationDelegate() {
    auto hook = hostApplicationDelegateHook().installed();
    return hook ? hook() : nullptr;
}

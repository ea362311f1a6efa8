// What the services and managers below the entry class ask of it. The entry
// class installs the hooks (at configuration, and before it starts mirroring
// other libraries' events); until then each does nothing and answers none.
// Hooks may be installed and called from any thread.
#pragma once

#include <functional>
#include <memory>

#include "App/OLOstrelsoftDelegate.h"
#include "Platform/Value.h"

struct OLEntryHooks {
    // The registration for remote notifications of OLOstrelsoft::forceRegisterForPush.
    static void setForceRegisterForPush(std::function<void()> hook);
    static void forceRegisterForPush();
    // A custom event with the entry class's checks (OLOstrelsoft::logEventWithName); false when refused.
    static void setLogEventWithName(std::function<bool(const platform::Value&, const platform::Value&)> hook);
    static bool logEventWithName(const platform::Value& name, const platform::Value& details);
    // The host's application delegate, behind the proxy when the proxy stands in front of it.
    static void setHostApplicationDelegate(std::function<std::shared_ptr<OLOstrelsoftDelegate>()> hook);
    static std::shared_ptr<OLOstrelsoftDelegate> hostApplicationDelegate();
};

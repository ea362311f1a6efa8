// What tests do with the user manager beyond its interface.
#pragma once

#include <functional>

struct OLUserManagerTestView {
    // Runs `work` on the attribute queue "OLUserAttributeRequestQueue" and waits for it.
    static void runOnAttributeQueue(const std::function<void()>& work);
};

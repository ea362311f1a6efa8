// What the platform layer's own code does with views beyond their interface:
// a finger's swipe (Platform/testing/Views.h) runs the action of each
// recognizer it reaches. Internal to the platform layer; not installed.
#pragma once

#include "Platform/View.h"

namespace platform::detail {

struct GestureAccess {
    // Runs the recognizer's action, as a recognised gesture does.
    static void fire(GestureRecognizer& recognizer) { recognizer.fire(); }
};

}  // namespace platform::detail

// The application's key window. Until the host makes one there is none.
#pragma once

#include <optional>

#include "Platform/Device.h"

namespace platform {

class KeyWindow {
public:
    // Bounds of the key window in points; nullopt without a key window.
    static std::optional<Size> bounds();
    // Host and tests: make (or resize) the key window, or remove it with nullopt.
    static void setBounds(std::optional<Size> bounds);
};

}  // namespace platform

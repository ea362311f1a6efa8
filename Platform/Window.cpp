#include "Platform/Window.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::optional<Size>* g_bounds = new std::optional<Size>;
}  // namespace

std::optional<Size> KeyWindow::bounds() {
    std::lock_guard lock(g_mutex);
    return *g_bounds;
}

void KeyWindow::setBounds(std::optional<Size> bounds) {
    std::lock_guard lock(g_mutex);
    *g_bounds = bounds;
}

}  // namespace platform

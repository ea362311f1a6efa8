#include "Platform/Window.h"


#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/ViewController.h"

namespace platform {

namespace {
// The key window is read from any thread (the screen size), changed on the main thread.
platform::Mutex g_mutex;
std::shared_ptr<Window>* g_key OL_PT_GUARDED_BY(g_mutex) = new std::shared_ptr<Window>;
// The key window's size, kept apart so that other threads never read a view.
std::optional<Size>* g_size OL_PT_GUARDED_BY(g_mutex) = new std::optional<Size>;
}  // namespace

std::shared_ptr<Window> Window::window() const {
    return std::static_pointer_cast<Window>(std::const_pointer_cast<View>(shared_from_this()));
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    OL_ASSERT_MAIN_THREAD();
    if (root_ == controller) return;
    if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
    root_ = std::move(controller);
    if (!root_) return;
    auto v = root_->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    addSubview(v);
}

void Window::makeKeyAndVisible() {
    OL_ASSERT_MAIN_THREAD();
    KeyWindow::setWindow(std::static_pointer_cast<Window>(shared_from_this()));
    setHidden(false);
}

bool Window::isKeyWindow() const { return KeyWindow::window().get() == this; }

void Window::frameDidChange() {
    platform::MutexLock lock(g_mutex);
    if (g_key->get() == this) *g_size = bounds().size();
}

std::shared_ptr<Window> KeyWindow::window() {
    platform::MutexLock lock(g_mutex);
    return *g_key;
}

std::optional<Size> KeyWindow::bounds() {
    platform::MutexLock lock(g_mutex);
    return *g_size;
}

void KeyWindow::setBounds(std::optional<Size> bounds) {
    std::shared_ptr<Window> w = window();
    if (!bounds) {
        setWindow(nullptr);
        return;
    }
    if (!w) {
        setWindow(Window::make(Rect{0, 0, bounds->width, bounds->height}));
        return;
    }
    // Window frames change on the main thread only; elsewhere the size is kept for it.
    w->setFrame(Rect{0, 0, bounds->width, bounds->height});
}

void KeyWindow::setWindow(std::shared_ptr<Window> window) {
    platform::MutexLock lock(g_mutex);
    *g_key = std::move(window);
    *g_size = *g_key ? std::optional<Size>((*g_key)->bounds().size()) : std::nullopt;
}

}  // namespace platform

// Windows and the application's key window. Until the host makes one there is
// none. A window is the root of a view hierarchy; its frame is in screen points.
#pragma once

#include <memory>
#include <optional>

#include "Platform/Device.h"
#include "Platform/View.h"

namespace platform {

class ViewController;

class Window : public View {
public:
    explicit Window(Rect frame = {}) : View(frame) {}
    static std::shared_ptr<Window> make(Rect frame) { return std::make_shared<Window>(frame); }
    std::string className() const override { return "Window"; }
    std::shared_ptr<Window> window() const override;

    // The root controller's view fills the window (and resizes with it).
    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Makes this window the application's key window.
    void makeKeyAndVisible();
    bool isKeyWindow() const;
    void frameDidChange() override;

private:
    std::shared_ptr<ViewController> root_;
};

class KeyWindow {
public:
    // The key window, or none.
    static std::shared_ptr<Window> window();
    // Bounds of the key window in points; nullopt without a key window.
    static std::optional<Size> bounds();
    // Host and tests: make (or resize) the key window, or remove it with nullopt.
    static void setBounds(std::optional<Size> bounds);
    // Host and tests: make `window` the key window (none removes it).
    static void setWindow(std::shared_ptr<Window> window);
};

}  // namespace platform

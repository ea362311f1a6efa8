// An invisible view a banner leaves in the host controller's view: when that
// view leaves its window (the host's screen went away), it tells its delegate.
#pragma once

#include <memory>

#include "Platform/View.h"
#include "Platform/Window.h"

class OLOverlayViewDelegate {
public:
    virtual ~OLOverlayViewDelegate() = default;
    // The window the overlay is about to move to; none when it leaves its window.
    virtual void windowMoove(const std::shared_ptr<platform::Window>& window) = 0;
};

class OLOverlayView : public platform::View {
public:
    using Ptr = std::shared_ptr<OLOverlayView>;
    // A zero frame and alpha 0: nothing shown, no touches taken.
    OLOverlayView();
    static Ptr make() { return std::make_shared<OLOverlayView>(); }
    std::string className() const override { return "OLOverlayView"; }

    std::shared_ptr<OLOverlayViewDelegate> overlayDelegate() const { return overlayDelegate_.lock(); }
    void setOverlayDelegate(std::weak_ptr<OLOverlayViewDelegate> delegate) { overlayDelegate_ = std::move(delegate); }

    void willMoveToWindow(const std::shared_ptr<platform::Window>& newWindow) override;

private:
    std::weak_ptr<OLOverlayViewDelegate> overlayDelegate_;
};

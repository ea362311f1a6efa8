/*
 * Passes each window change of this view on to the weakly held delegate.
 */
#include "Views/OLOverlayView.h"

OLOverlayView::OLOverlayView() : View(platform::Rect{}) { setAlpha(0); }

void OLOverlayView::willMoveToWindow(const std::shared_ptr<platform::Window>& newWindow) {
    if (auto d = overlayDelegate()) d->windowMoove(newWindow);
}

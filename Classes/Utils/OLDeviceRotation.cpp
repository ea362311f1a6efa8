/*
 * Ties a view to the orientation notification, using its address as the observer key, and reloads
 * it on each change. The first registration also installs a process-wide hook that ends the
 * observation.
 */
#include "Utils/OLDeviceRotation.h"

#include "Platform/Dispatch.h"
#include "Platform/LegacyWebView.h"
#include "Platform/ViewController.h"
#include "Platform/WebView.h"

namespace {
void installRemovalStep() {
    static platform::dispatch::Once once;
    once.run([] { platform::WebView::setRemovalHook([](platform::View& v) { OLDeviceRotation::removeObserver(v); }); });
}
}  // namespace

void OLDeviceRotation::registerDeviceRotation(const std::shared_ptr<platform::View>& view) {
    if (!view) return;
    installRemovalStep();
    // The observer holds the view weakly: a strong pointer would keep it alive for as long as it
    // is registered.
    std::weak_ptr<platform::View> weak = view;
    platform::NotificationCenter::defaultCenter().addObserver(
        view.get(), platform::kApplicationDidChangeStatusBarOrientationNotification,
        [weak](const platform::Notification& n) {
            if (auto v = weak.lock()) handleDidChangeStatusBarOrientationNotification(*v, n);
        });
}

void OLDeviceRotation::handleDidChangeStatusBarOrientationNotification(platform::View& view,
                                                                       const platform::Notification&) {
    // The two web view classes are tried in turn; another kind of view is left alone.
    if (auto* w = dynamic_cast<platform::WebView*>(&view)) w->reload();
    else if (auto* l = dynamic_cast<platform::LegacyWebView*>(&view)) l->reload();
}

void OLDeviceRotation::removeObserver(platform::View& view) {
    platform::NotificationCenter::defaultCenter().removeObserver(
        &view, platform::kApplicationDidChangeStatusBarOrientationNotification);
}

// Orientation-change reloading for the web views that show in-app content:
// a registered view reloads whenever the status bar's orientation changes.
// Any web view leaving its superview stops observing first (the step is in
// force for every web view of the process; one that never registered is
// unaffected). Main thread only.
#pragma once

#include <memory>

#include "Platform/NotificationCenter.h"
#include "Platform/View.h"

class OLDeviceRotation {
public:
    // Observes the orientation notification for `view` (a WebView or a LegacyWebView).
    static void registerDeviceRotation(const std::shared_ptr<platform::View>& view);
    // What the observer does: sends `reload` to the view.
    static void handleDidChangeStatusBarOrientationNotification(platform::View& view,
                                                                const platform::Notification& notification);
    // The removal step of every web view: stop observing the notification.
    static void removeObserver(platform::View& view);
};

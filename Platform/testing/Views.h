// Test and simulated-host controls of the screen: a finger's tap and swipe,
// a turn of the device, waiting for page events with a real-time bound.
#pragma once

#include <functional>
#include <memory>

#include "Platform/View.h"
#include "Platform/ViewController.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Taps the button as a finger would: only a visible, enabled button in a
// window that takes touches gets it. True when its actions ran.
bool tap(Button& button);

// Swipes over the view in one direction: the enabled swipe recognizers of the
// view and of its superviews that answer the direction fire, the view's own
// first. Returns how many fired (0 when the view is not visible in a window).
int swipe(View& view, SwipeDirection direction);

// Turns the device: the screen and the key window take the orientation's
// size, the status bar its orientation; the orientation notification is posted
// on the main queue and the controllers of the key window hear of the turn.
void rotate(InterfaceOrientation orientation);

// The user picks the alert controller's action titled `title`: the alert is
// dismissed (animated) and the action's handler runs. False when the alert
// is not on screen or has no such action.
bool pickAlertAction(AlertController& alert, const std::string& title);
// The user types `text` into the text field (replacing what was there).
void typeText(TextField& field, const std::string& text);

// Main thread: pumps the main queue (and the web engine's loop) until `done`
// answers true; false when `realSeconds` of real time passed first. This is
// how tests wait for page events (a safety bound, never a sleep).
bool runUntil(const std::function<bool()>& done, double realSeconds = 60);

}  // namespace platform::testing

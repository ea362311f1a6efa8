// The system's side of the simulated application: the life-cycle events it
// sends (each with the delegate calls the system would make, in the system's
// order, on the main thread) and the background-task controls.
#pragma once

#include <functional>
#include <vector>

#include "Platform/Application.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

void launchApplication();     // didFinishLaunching, then becomes active
void enterBackground();       // willResignActive, didEnterBackground
void enterForeground();       // willEnterForeground, didBecomeActive
// The return from the background with `whileInactive` run between "will
// enter foreground" and "did become active" (where a tapped notification is delivered).
void comeToForeground(const std::function<void()>& whileInactive);
void terminateApplication();  // willTerminate
void sendMemoryWarning();     // didReceiveMemoryWarning
// Sets the state without any delegate call.
void setApplicationState(ApplicationState state);

// Background time the system grants on entering the background (default 180 s).
void setBackgroundTimeAllowance(double seconds);
// Runs the expiry handlers of every open background task now.
void expireBackgroundTasks();
std::vector<Application::BackgroundTaskId> openBackgroundTasks();
// Number of endBackgroundTask calls for ids that were not open (tests want 0).
int invalidBackgroundTaskEndCount();

}  // namespace platform::testing

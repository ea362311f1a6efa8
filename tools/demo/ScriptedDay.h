// A scripted day of one user, for the demo host and its test. Any host
// program that links the scripted day (and so the SDK and the loopback
// backend) can run it:
//
//   oldemo::DayOptions o;  ...  return oldemo::runScriptedDay(o);
//
// The day runs as two launches of the host, each a fresh process on the same
// sandbox (by default the running program again, with "--launch N"), while
// this process runs the loopback backend (unless --backend URL names another
// one).
//
// Launch 1: the backend serves a native alert campaign that triggers on the
// third "item_viewed" event, and (over https) a template banner shown as soon
// as it is fetched: its package is downloaded and unpacked, the banner
// appears under the navigation bar of the host's screen, a picture of the
// screen goes to "screen-banner.png" in the sandbox, and its button closes it; events and an error, the campaign counted and
// shown, a button tapped; a background stay that ends the session, a return,
// then an event while offline and the application terminated.
// Launch 2: the relaunch delivers what was queued (the campaign, already
// shown, is not shown again); the host registers for push (the device token
// reaches the backend), a library notification arrives while the application
// is in the background and the user opens it (the opening is logged, its
// deep link is handed to the host, which lets the library open it); then an
// offline period whose logs are delivered when the network returns.
//
// The timeline reads in the order things happened: the loopback backend
// reports each request to the running launch over a socket and holds its
// answer until the launch has printed it, so every line carries the launch's
// simulated clock time.
//
// The exit code is 0 only when every log of the script reached the backend
// exactly once, the campaign was shown exactly once, a device token reached
// the backend and the notification's opening was delivered once (with another backend:
// when each launch ended with nothing left to send).
#pragma once

#include <string>
#include <vector>

namespace oldemo {

struct DayOptions {
    std::string sandbox;      // --sandbox DIR (a fresh temporary folder when empty)
    std::string backendUrl;   // --backend URL, e.g. "https://api.localhost:8443"; empty: the loopback backend
    std::string recordFile;   // --record FILE: every request the backend received, as JSON lines
    std::string caFile;       // --ca FILE: extra authority for an https backend
    bool realClock = false;   // --real-clock: waits take real time (background stays are shortened)
    bool https = true;        // the loopback backend serves https with a generated authority
    std::string apiKey = "demo-api-key";
    int launch = 0;           // --launch N: run launch N of the day (internal)
    int timelineFd = -1;      // --timeline-fd N: the backend's reports to this launch (internal)
    // How to start a launch: the program and any arguments before the day's
    // own (empty: the running program, alone).
    std::vector<std::string> launchCommand;
};

// The custom events and errors the script logs, in order (a name logged
// several times appears as many times).
const std::vector<std::string>& scriptedLogNames();
// The campaign the backend serves, and its identifier.
const char* demoCampaignId();

// Runs the day, or with `launch` set, one launch of it.
int runScriptedDay(DayOptions o);

// Reads the options of the day from a command line, from `argv[first]` on;
// false on an unknown option.
bool parseDayOptions(int argc, char** argv, DayOptions& o, int first = 1);

}  // namespace oldemo

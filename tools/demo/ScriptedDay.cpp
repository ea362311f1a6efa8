/*
 * Plays a two-launch day of a host application against a backend, then checks what that backend
 * received. runScriptedDay takes both roles: without a launch number it prepares the sandbox,
 * starts a loopback backend if no URL was given, and runs launch 1 and then launch 2 as child
 * processes; with a launch number it goes straight to playLaunch. The second launch builds on what
 * the first left in the shared sandbox, so their order matters. While a child runs, backend
 * requests are described by Timeline, sent over a socket pair, and printed by readTimeline among
 * the child's own lines. With the loopback backend, the parent ends by comparing the received logs
 * with scriptedLogNames and the campaign, push, banner and pop-up checks.
 */
#include "demo/ScriptedDay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "App/OLOstrelsoft.h"
#include "Controllers/OLInAppViewController.h"
#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Model/OLCampaign.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Reachability.h"
#include "Platform/Sandbox.h"
#include "Platform/SystemLog.h"
#include "Platform/UrlLoading.h"
#include "Platform/ViewController.h"
#include "Platform/WebView.h"
#include "Platform/Window.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Dispatch.h"
#include "Platform/testing/Location.h"
#include "Platform/testing/Notifications.h"
#include "Platform/testing/Reachability.h"
#include "Platform/testing/Screen.h"
#include "Platform/testing/Views.h"
#include "Platform/testing/UrlOpening.h"
#include "Services/OLAPIManager.h"
#include "backend/Backend.h"
#include "support/RequestManagerView.h"
#include "support/Spawn.h"
#include "support/ZipBuilder.h"

namespace oldemo {

// The expected deliveries as a multiset: a name must reach the backend as often as it is listed,
// so item_viewed is expected three times. Keep the list in step with the event and error calls in
// playLaunch: an entry without a call fails the summary, while a call with a new name goes
// unnoticed there.
const std::vector<std::string>& scriptedLogNames() {
    static const std::vector<std::string> names{
        "home_opened",     "image_load_failed", "item_viewed",    "item_viewed",        "item_viewed",
        "cart_opened",     "checkout_started",  "relaunched_home", "offline_browse",    "offline_search",
        "offline_sync_failed"};
    return names;
}

const char* demoCampaignId() { return "demo-sale"; }

namespace {

// The shop's area, and a street outside it.
const platform::Coordinate kShop{48.8566, 2.3522};
// About 380 m north and 570 m east of kShop, far beyond the 150 m radius of the campaign's area,
// so a walk between the two points crosses its edge.
const platform::Coordinate kStreet{48.8600, 2.3600};

// A native alert shown on the third "item_viewed", and a local notification
// on entering the shop's area, in the backend's form.
platform::Value demoCampaigns() {
    // The area's latitude and longitude repeat kShop and have to change with it. In demo-sale the
    // threshold of 3 fits the three item_viewed events of playLaunch, and "See offer" comes first
    // among the buttons because the launch taps index 0.
    auto v = platform::json::parse(R"({"demo-shop": {
      "identifier": "demo-shop", "name": "Shop welcome", "type": "local_notif",
      "start_date": 1700000000, "end_date": 2000000000,
      "contents": {"message_title": "Welcome in", "aps": {"alert": "Show this notification at the till for 10% off."}},
      "triggers_conf": {"every_time": false, "force_display": true,
        "geofencing_areas": [{"area_id": "shop", "latitude": 48.8566, "longitude": 2.3522, "radius": 150,
                              "should_be_monitored": true}],
        "triggers": [{"events_conf": [{"identifier": "enter", "event": {"name": "EnterArea", "detail_string": "shop"}}]}]}
    }, "demo-sale": {
      "identifier": "demo-sale", "name": "Spring sale", "type": "classic",
      "start_date": 1700000000, "end_date": 2000000000,
      "contents": {
        "message_title": "Spring sale",
        "message_contents": "Everything in the shop at half price until Sunday.",
        "dismiss_btn": "No thanks",
        "buttons": [
          {"identifier": "see-offer", "text": "See offer", "action": "url", "url": "https://shop.example/spring"},
          {"identifier": "later", "text": "Later", "action": "section", "section": "home"}
        ]
      },
      "triggers_conf": {"every_time": false, "triggers": [{"events_conf": [
        {"identifier": "views", "operator": ">=", "threshold": 3, "event": {"name": "item_viewed", "type": 2}}
      ]}]}
    }})");
    // If the literal does not parse, the result is a default value, not an error; the launches
    // then fail on the missing alert or notification.
    return v ? *v : platform::Value();
}

std::mutex& sayMutex() {
    // Allocated once and never freed, so the mutex is still valid during static destruction, when
    // the detached thread of readTimeline may still be printing.
    static auto* m = new std::mutex;
    return *m;
}

// One timeline line; a launch's lines start with its simulated clock's time.
void say(const char* who, const std::string& text, bool timed = true) {
    // Eight spaces are as wide as HH:MM:SS, so untimed lines keep their columns aligned with timed
    // ones.
    std::string time(8, ' ');
    if (timed) {
        // Formatted in UTC, which makes the output independent of the machine's time zone. On the
        // manual clock launch 1 starts at 1767258000, printed as 09:00:00, and launch 2 starts 8
        // hours later at 17:00:00.
        std::time_t t = static_cast<std::time_t>(platform::Clock::now().secondsSince1970);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
        time = buf;
    }
    // The main thread and the timeline reader both print, so a line is written whole under the
    // lock. The flush matters when stdout is a pipe: parent and child are separate processes, and
    // buffered lines would come out in the wrong order.
    std::lock_guard lock(sayMutex());
    std::printf("%s  %-8s %s\n", time.c_str(), who, text.c_str());
    std::fflush(stdout);
}
// The demo process's own lines (no launch, no simulated clock).
void note(const char* who, const std::string& text) { say(who, text, false); }

// Acts as the host application and its user during one launch. It keeps a reference to the
// options, which must outlive it. The three counters mark how far the testing layer's lists have
// been read, so that a look prints only new entries; this relies on those lists growing at the end
// and never shrinking.
struct Host {
    const DayOptions& o;
    // Lets launch time pass. The manual clock jumps by the given amount at once, whereas with the
    // real clock the call takes that long. Both ways finish by running the work that has become
    // due.
    void wait(double seconds) {
        if (!o.realClock) {
            platform::testing::advanceClock(seconds);
        } else {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            // Work posted to the main queue runs only when this thread pumps it, so one long sleep
            // would hold back the library; pumping about every 10 ms keeps it moving.
            while (std::chrono::steady_clock::now() < end) {
                platform::dispatch::pumpMain();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        platform::testing::runUntilIdle(60);
    }
    void settle() { wait(2); }
    // Lets the work started so far finish, without moving the clock.
    void idle() { platform::testing::runUntilIdle(60); }
    void event(const std::string& name, platform::Value details = {}) {
        OLOstrelsoft::logEventWithName(platform::Value(name), details);
        say("host", "event " + name);
    }
    void error(const std::string& name, platform::Value details = {}) {
        OLOstrelsoft::logErrorWithName(platform::Value(name), details);
        say("host", "error " + name);
    }
    // Changes only the reported reachability. The connection to the backend itself is untouched,
    // so staying silent while offline is up to the library.
    void network(bool up) {
        platform::testing::setNetworkStatus(up ? platform::NetworkStatus::ReachableViaWiFi
                                               : platform::NetworkStatus::NotReachable);
        say("host", up ? "network back (Wi-Fi)" : "network lost");
    }
    std::size_t queuedLogs() { return OLRequestManagerTestView::queuedLogCount(); }
    // The stored campaign's count of its condition, as the library keeps it.
    void showCount() {
        // Reads the first condition of the first trigger, which in demoCampaigns is the
        // item_viewed one. It prints nothing if the campaign or one of the levels below it is
        // absent.
        auto c = OLCampaign::campaignWithId(demoCampaignId());
        if (!c || !c->triggersConf() || !c->triggersConf()->triggers() || c->triggersConf()->triggers()->empty())
            return;
        auto& confs = (*c->triggersConf()->triggers())[0]->eventsConf();
        if (!confs || confs->empty()) return;
        auto& cond = (*confs)[0];
        say("sdk", "campaign " + std::string(demoCampaignId()) + " counted item_viewed: " +
                       std::to_string(cond->count()) + " of " + std::to_string(cond->threshold()));
    }
    // What appeared on the simulated screen since the last look.
    int alertsShown = 0;
    // Prints the alerts from index alertsShown onwards and then moves the counter to the end.
    // playLaunch reads alertsShown as the launch's total, so this has to run before the counter is
    // tested.
    void lookAtScreen() {
        auto alerts = platform::testing::shownAlerts();
        for (std::size_t i = static_cast<std::size_t>(alertsShown); i < alerts.size(); ++i) {
            auto& a = alerts[i];
            std::string buttons;
            for (auto& t : a.otherTitles) buttons += " [" + t + "]";
            if (a.cancelTitle) buttons += " [" + *a.cancelTitle + "]";
            say("screen", "alert \"" + a.title + "\": \"" + a.message + "\"" + buttons);
        }
        alertsShown = static_cast<int>(alerts.size());
    }
    // The user allows location; the host turns geofencing on.
    void geofencing() {
        // The user's answer is set first so that it is ready should enabling geofencing ask for
        // permission straight away.
        platform::testing::setLocationAuthorizationAnswer(platform::AuthorizationStatus::AuthorizedAlways);
        OLOstrelsoft::enableGeoffencing();
        say("host", "geofencing on; the user allows location");
        idle();
    }
    void walkTo(const std::string& place, const platform::Coordinate& c) {
        say("host", "the device walks " + place);
        platform::testing::moveDevice(c);
        idle();
    }
    // The notifications delivered since the last look.
    std::size_t notificationsSeen = 0;
    // The counter moves with the printed entries and ends as the number of notifications delivered
    // so far, which playLaunch requires to be exactly 1.
    void lookAtNotifications() {
        auto delivered = platform::UserNotificationCenter::current().deliveredNotifications();
        for (; notificationsSeen < delivered.size(); ++notificationsSeen) {
            auto& r = delivered[notificationsSeen].request;
            say("screen", "notification \"" + r.title + "\": \"" + r.body + "\"");
        }
    }
    std::size_t urlsSeen = 0;
    // Presses a button by its position in otherTitles, so the cancel button cannot be reached this
    // way. With no alert on screen, or an index past the last button, it does nothing and prints
    // nothing.
    void tap(int index) {
        auto alert = platform::testing::alertOnScreen();
        if (!alert || index >= static_cast<int>(alert->otherTitles.size())) return;
        say("host", "tap \"" + alert->otherTitles[static_cast<std::size_t>(index)] + "\"");
        platform::testing::tapButton(index);
        idle();
        auto opened = platform::testing::openedURLs();
        // playPush advances the same counter, so a URL is printed once whichever of the two sees
        // it first. Requests that did not open are counted as seen but not printed.
        for (; urlsSeen < opened.size(); ++urlsSeen)
            if (opened[urlsSeen].opened) say("screen", "opened " + opened[urlsSeen].url);
    }
};

// --- Push: registration, and a library notification opened from the background.

const char* demoPushId() { return "demo-push-1"; }
const char* demoDeepLink() { return "https://shop.example/spring/shoes"; }

// The host's answers to the library: the deep link and parameters of an opened notification.
class DemoHostDelegate : public OLOstrelsoftDelegate {
public:
    // Names the two operations overridden below. The list and the overrides need to stay in step
    // when either changes.
    bool respondsToHost(HostOperation op) const override {
        return op == HostOperation::ShouldHandleParameters || op == HostOperation::NotificationHandleOpenURLWithCompletion;
    }
    void ostrelsoftShouldHandleParameters(const platform::Value& parameters, const std::optional<std::string>&,
                                          const std::optional<std::string>&, std::function<void()> completion) override {
        say("host", "notification parameters " + platform::json::write(parameters).value_or(""));
        // Calling completion hands control back to the library. The test is needed because calling
        // an empty std::function throws.
        if (completion) completion();
    }
    void ostrelsoftNotificationHandleOpenURLWithCompletion(std::function<void()> completion) override {
        say("host", "deep link handed to the host; it lets the library open it");
        if (completion) completion();
    }
};

// Registers, goes to the background, receives a notification there and opens it. playLaunch calls
// it before cutting the network, because the device token and the opening log both have to reach
// the backend for pushSummary to pass.
void playPush(Host& h) {
    // The shared pointer is never released, so the delegate lives until the process ends whether
    // the library keeps a strong or a weak reference to it.
    static auto* host = new std::shared_ptr<DemoHostDelegate>(std::make_shared<DemoHostDelegate>());
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(*host);
    say("host", "register for push");
    OLOstrelsoft::registerForPush();
    h.settle();
    say("host", "background");
    platform::testing::enterBackground();
    h.wait(h.o.realClock ? 1 : 40);
    // demoPushId ties this payload to the summary: pushSummary looks for the same identifier in
    // the details of the opening log.
    platform::Value payload = platform::Dictionary{
        {"aps", platform::Dictionary{{"alert", "Spring shoes are in"}}},
        {"OL", platform::Dictionary{{"i", demoPushId()},
                                     {"c", platform::Dictionary{{"screen", "shoes"}}},
                                     {"dlu", demoDeepLink()}}}};
    say("system", "notification \"Spring shoes are in\" arrives; the application stays in the background");
    auto arrival = platform::testing::receiveRemoteNotification(payload);
    h.wait(h.o.realClock ? 1 : 20);
    say("host", "user opens the notification");
    // With a notification centre the tap refers to the delivered notification by the identifier
    // returned on arrival; without one the payload itself is passed again as the thing tapped.
    if (platform::UserNotificationCenter::isSupported())
        platform::testing::tapDeliveredNotification(arrival.request.identifier);
    else
        platform::testing::tapNotification(payload);
    h.idle();
    auto opened = platform::testing::openedURLs();
    for (; h.urlsSeen < opened.size(); ++h.urlsSeen)
        if (opened[h.urlsSeen].opened) say("screen", "opened " + opened[h.urlsSeen].url);
    h.settle();
}

// The push part of the summary: the token reached the backend and the
// notification's opening was delivered exactly once.
bool pushSummary(const olbackend::Backend& backend, const std::vector<platform::Value>& logs) {
    auto tokens = backend.requests("notification");
    int opened = 0;
    for (auto& log : logs)
        if (log["logName"].stringOr() == "OLLogNameApplicationOpenedFromPushMessage" &&
            log["logDetails"].stringOr() == demoPushId())
            ++opened;
    // Token requests may repeat, but the opening may not: two requests and one opening pass, while
    // no request, or two openings of the same notification, fail.
    bool ok = !tokens.empty() && opened == 1;
    note("summary", "push: " + std::to_string(tokens.size()) + " token request(s), notification " + demoPushId() +
                        " opened " + std::to_string(opened) + " time(s)" + (ok ? "" : "   <-- expected a token and one opening"));
    return ok;
}

// --- The template banner of the day ------------------------------------------------

const char* const kBannerId = "demo-banner";
// Used both to serve the package and to build the URL written into the campaign, so the two always
// agree.
const char* const kBannerPackagePath = "/templates/demo-banner.zip";

// The banner's package: its page and a stylesheet beside it.
std::string demoBannerPackage() {
    // index.html has to sit at the root, where showDemoBanner looks for it after unpacking, and
    // css/banner.css has to match the page's relative link. The 90px height is exactly filled: 20
    // + 20 of padding and two text lines of 25.
    return oltest::ZipBuilder()
        .file("index.html",
              "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"css/banner.css\">"
              "</head><body><div class=\"banner\"><b>Spring sale</b><br>Half price until Sunday"
              "</div></body></html>")
        .folder("css")
        .file("css/banner.css",
              "body{margin:0;font-family:sans-serif}"
              ".banner{height:90px;box-sizing:border-box;padding:20px 60px 20px 20px;"
              "background:#1f6feb;color:#fff;font-size:17px;line-height:25px}")
        .bytes();
}

// Adds a template campaign in the backend's form, its package at `packageURL`.
platform::Value withTemplateCampaign(platform::Value campaigns, const char* definition, const std::string& packageURL) {
    // Parses the definition, writes the package URL into its contents and files it under its own
    // identifier, so a campaign already stored under that key is replaced. If the definition does
    // not parse or campaigns is not a dictionary, campaigns comes back unchanged. Calls can be
    // nested to add several.
    auto campaign = platform::json::parse(definition);
    if (!campaign || !campaigns.isDictionary()) return campaigns;
    (*campaign)["contents"]["url"] = platform::Value(packageURL);
    campaigns[(*campaign)["identifier"].stringOr()] = *campaign;
    return campaigns;
}

// A template banner shown as soon as it is fetched: its package comes from
// the backend's package host.
platform::Value withDemoBanner(platform::Value campaigns, const std::string& packageURL) {
    // Unlike the pop-up's definition this one has no triggers_conf, and accordingly showDemoBanner
    // waits for the banner without logging an event first.
    return withTemplateCampaign(std::move(campaigns), R"({
      "identifier": "demo-banner", "name": "Spring sale banner", "type": "oliatemplate",
      "start_date": 1700000000, "end_date": 2000000000,
      "contents": {"sdk_options": {"type": "banner",
        "window": {"position": "centerTop", "corner": {"type": "square"}},
        "animation": {"entry": {"effect": "fadeIn", "delay": 1}, "exit": {"effect": "fadeOut", "delay": 1}}}}
    })", packageURL);
}

// Where a view is on the screen, and a picture of the screen named `file` in the sandbox.
std::string placeOf(const platform::Rect& f) {
    // snprintf cuts off text that would not fit the buffer. %g leaves out trailing zeros, so a
    // rectangle at 0, 64 of 375 by 90 reads "at (0, 64), 375 x 90 points".
    char where[96];
    std::snprintf(where, sizeof where, "at (%g, %g), %g x %g points", f.x, f.y, f.width, f.height);
    return where;
}
// Returns false, printing nothing, when the picture could not be drawn; the banner and pop-up
// steps then fail the launch.
bool pictureOfScreen(const DayOptions& o, const std::string& file, const std::string& what) {
    std::string picture = (std::filesystem::path(o.sandbox) / file).string();
    if (!platform::testing::drawScreen(picture)) return false;
    say("demo", "picture of the screen with the " + what + ": " + picture);
    return true;
}

void serveDemoBanner(olbackend::Backend& backend) {
    backend.servePackage(kBannerPackagePath, olbackend::Package(demoBannerPackage()));
}

// The host's screen: a navigation controller over a light page.
void showDemoHostScreen() {
    // The screen and the window share one size, 375 x 667 points. playLaunch builds this before
    // the library is configured, so there is already a page for the banner and the pop-up to
    // appear over.
    platform::testing::setScreen(platform::Size{375, 667}, 2);
    auto window = platform::Window::make(platform::Rect{0, 0, 375, 667});
    auto home = platform::ViewController::make();
    home->setTitle("Shop");
    home->view()->setBackgroundColor(platform::Color::rgb(0.95, 0.95, 0.93));
    auto content = platform::View::make(platform::Rect{20, 200, 335, 300});
    content->setBackgroundColor(platform::Color::rgb(0.85, 0.87, 0.9));
    content->setCornerRadius(12);
    home->view()->addSubview(content);
    window->setRootViewController(platform::NavigationController::make(home));
    window->makeKeyAndVisible();
}

// The banner, once its package is fetched and unpacked: on the screen, in a
// picture of the screen, then closed by its button. False when it did not show.
bool showDemoBanner(Host& h) {
    const DayOptions& o = h.o;
    // A missing campaign counts as success here, which lets the day run over plain http or against
    // another backend. If the loopback backend did serve it over https, checkDemoBanner still
    // catches the absence, because it then counts 0 displays.
    if (!OLCampaign::campaignWithId(kBannerId)) return true;  // not served by this backend
    auto inApp = OLInAppManager::sharedInAppManager();
    if (!platform::WebView::engineAvailable()) {
        say("demo", "no display for web views: run the demo through scripts/demo");
        return false;
    }
    // Waits for the close button as well as the view, because the code below dereferences the
    // button to tap it.
    bool shown = platform::testing::runUntil([&] { return inApp->webViewInapp() && inApp->webViewInapp()->closeButton(); }, 60);
    std::string folder = OLInAppManager::getPathTemplateUrlWithIdentifier(kBannerId);
    std::string relative = std::filesystem::relative(folder, o.sandbox).string();
    if (std::filesystem::exists(folder + "/index.html"))
        say("sdk", "template package of " + std::string(kBannerId) + " unpacked into " + relative);
    // Checked only after the line about the unpacked package, so when the banner fails to show,
    // the timeline still tells whether its package had arrived.
    if (!shown) return false;
    h.wait(1);  // the entry fade
    auto banner = inApp->webViewInapp();
    say("screen", "banner " + std::string(kBannerId) + " on screen " + placeOf(banner->frame()) + ", under the navigation bar");
    if (!pictureOfScreen(o, "screen-banner.png", "banner")) return false;
    say("host", "tap the banner's close button");
    if (!platform::testing::tap(*banner->closeButton())) return false;
    // The exit effect is defined with a delay of 1 in withDemoBanner; the longer wait lets the
    // fade end before the result is read.
    h.wait(2);  // the exit fade
    say("screen", std::string("banner ") + (inApp->webViewInapp() ? "still on screen" : "closed"));
    return !inApp->webViewInapp();
}

// Shown once and dismissed once, as the backend received it.
bool checkDemoBanner(const std::vector<platform::Value>& logs) {
    // A log belongs to the banner when its details are the identifier as a plain string; all
    // others are skipped before the names are compared.
    int displayed = 0, dismissed = 0;
    for (auto& log : logs) {
        if (log["logDetails"].stringOr() != kBannerId) continue;
        if (log["logName"].stringOr() == "OLLogNameInAppDisplayed") ++displayed;
        if (log["logName"].stringOr() == "OLLogNameInAppDismissed") ++dismissed;
    }
    bool ok = displayed == 1 && dismissed == 1;
    note("summary", "banner " + std::string(kBannerId) + ": shown " + std::to_string(displayed) + " time(s), dismissed " +
         std::to_string(dismissed) + " time(s)" + (ok ? "" : "   <-- expected exactly once"));
    return ok;
}

// --- The template pop-up of the day ---------------------------------------------------

const char* const kPopupId = "demo-popup";
const char* const kPopupPackagePath = "/templates/demo-popup.zip";
// The page script in demoPopupPackage spells this name and the attribute's out again, so a change
// here has to be made there too. The event is absent from scriptedLogNames because the page logs
// it, not the host; checkDemoPopup counts it instead.
const char* const kPopupEvent = "tea_week_seen";
const char* const kPopupAttribute = "favourite_shelf";

// The pop-up's page: on load it logs an event and sets a user attribute
// through the bridge; its button closes the pop-up through the bridge.
std::string demoPopupPackage() {
    // The button's id is part of the contract with showDemoPopup, which clicks it through
    // document.getElementById. The event and the attribute are sent from the load handler, so they
    // go out once per loading of the page.
    return oltest::ZipBuilder()
        .file("index.html",
              "<!doctype html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"css/popup.css\">"
              "</head><body><h1>Tea week</h1><p>Every tea at half price, in store and here.</p>"
              "<button id=\"ok\" onclick=\"Ostrelsoft.close()\">Got it</button>"
              "<script>window.addEventListener('load', function () {"
              "  Ostrelsoft.logEvent('tea_week_seen', {shelf: 'tea'});"
              "  Ostrelsoft.setString('favourite_shelf', 'tea');"
              "});</script></body></html>")
        .folder("css")
        .file("css/popup.css",
              "body{margin:0;padding:24px;font-family:sans-serif;background:#2da44e;color:#fff;height:100vh;"
              "box-sizing:border-box}h1{margin:0 0 12px;font-size:26px}p{font-size:17px;line-height:24px}"
              "button{margin-top:16px;font-size:17px;padding:10px 24px;border:0;border-radius:8px}")
        .bytes();
}

// A template pop-up on the first "home_opened"; its package is fetched with
// the campaign. Its size counts in pixels of the 2x screen: 300 x 340 points.
platform::Value withDemoPopup(platform::Value campaigns, const std::string& packageURL) {
    return withTemplateCampaign(std::move(campaigns), R"({
      "identifier": "demo-popup", "name": "Tea week pop-up", "type": "oliatemplate",
      "start_date": 1700000000, "end_date": 2000000000,
      "contents": {"sdk_options": {"type": "popup",
        "window": {"position": "center", "size": {"horizontal": 150, "vertical": 170},
                   "overlay": {"color": "#000000", "opacity": 40}, "corner": {"type": "rounded", "radius": 16}},
        "animation": {"entry": {"effect": "fadeIn", "delay": 1}, "exit": {"effect": "fadeOut", "delay": 1}}}},
      "triggers_conf": {"every_time": false, "triggers": [{"events_conf": [{"identifier": "popup-1",
        "operator": ">=", "threshold": 1, "event": {"name": "home_opened", "type": 2}}]}]}
    })", packageURL);
}

// The pop-up, once "home_opened" triggered it: on the screen over the host's
// page, in a picture of the screen, then closed by its page when the user taps
// its button. False when it did not show or did not close.
bool showDemoPopup(Host& h) {
    const DayOptions& o = h.o;
    if (!OLCampaign::campaignWithId(kPopupId)) return true;  // not served by this backend
    auto inApp = OLInAppManager::sharedInAppManager();
    // Looks the controller up afresh on every call, as it appears only later. The cast gives null
    // both when there is no controller and when it is of another class.
    auto popup = [&] { return std::dynamic_pointer_cast<OLInAppViewController>(inApp->popupController()); };
    // A controller may exist before it is presented; having a presenting controller is what counts
    // as being on the screen.
    bool shown = platform::testing::runUntil([&] { return popup() && popup()->presentingViewController(); }, 60);
    if (!shown) return false;
    h.wait(1);  // the entry fade
    // This copy keeps the controller alive through closing, so its state can still be read below
    // even if the manager has let go of it.
    auto p = popup();
    say("screen", "pop-up " + std::string(kPopupId) + " on screen " + placeOf(p->webView()->frame()) + " over a dimmed page");
    if (!pictureOfScreen(o, "screen-popup.png", "pop-up")) return false;
    h.idle();
    // Announced here without a check; the proof comes at the end of the day, when checkDemoPopup
    // looks for both at the backend.
    say("sdk", std::string("the page logged ") + kPopupEvent + " and set the user attribute " + kPopupAttribute +
                   " through the bridge");
    say("host", "tap \"Got it\" in the pop-up's page");
    // The click runs the button's onclick, which calls Ostrelsoft.close(), so closing takes the
    // same path as a real tap in the page.
    p->webView()->evaluateJavaScript("document.getElementById('ok').click()");
    // The page's tap reaches the library through the bridge, which starts the
    // exit fade: the view's own alpha is 0 from then on, while the one shown
    // moves only with the clock (the manual clock's, advanced below).
    if (!platform::testing::runUntil([&] { return !p->webView() || p->view()->alpha() < 1; }, 30)) {
        say("screen", "pop-up did not start to close");
        return false;
    }
    h.wait(2);  // the exit fade
    bool closed = !p->presentingViewController();
    say("screen", std::string("pop-up ") + (closed ? "closed by its page" : "still on screen"));
    return closed;
}

// Shown and dismissed once, its event delivered once and its attribute sent, as the backend received them.
bool checkDemoPopup(const olbackend::Backend& backend, const std::vector<platform::Value>& logs) {
    int displayed = 0, dismissed = 0, events = 0;
    for (auto& log : logs) {
        // Counted before the filter on details, because this event's details describe the shelf
        // and would not match the pop-up's identifier.
        if (log["logName"].stringOr() == kPopupEvent) ++events;
        if (log["logDetails"].stringOr() != kPopupId) continue;
        if (log["logName"].stringOr() == "OLLogNameInAppDisplayed") ++displayed;
        if (log["logName"].stringOr() == "OLLogNameInAppDismissed") ++dismissed;
    }
    // Only requests answered with 200 count, so a refused attempt is not taken for a delivery. The
    // body is held in a variable because the array pointer refers into it.
    int attributes = 0;
    for (auto& r : backend.requests("attribute_values"))
        if (auto body = r.json(); r.status == 200)
            if (auto* values = body["customer_attribute_values"].array())
                for (auto& v : *values) attributes += v["attribute_key"].stringOr() == kPopupAttribute;
    // The attribute may be sent more than once, since setting it again to the same value changes
    // nothing; displays, dismissals and the event must be exactly one.
    bool ok = displayed == 1 && dismissed == 1 && events == 1 && attributes >= 1;
    note("summary", "pop-up " + std::string(kPopupId) + ": shown " + std::to_string(displayed) + " time(s), dismissed " +
                        std::to_string(dismissed) + " time(s); its page's " + kPopupEvent + " received " +
                        std::to_string(events) + " time(s), " + kPopupAttribute + " sent " + std::to_string(attributes) +
                        " time(s)" + (ok ? "" : "   <-- expected exactly once each"));
    return ok;
}

// The backend's reports, printed by the launch as they come, each answered
// with one byte so that the backend sends its answer only afterwards.
void readTimeline(int fd) {
    // The thread is detached and ends by itself when the other end closes or a read fails;
    // otherwise it lasts as long as the process.
    std::thread([fd] {
        std::string pending;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;
            // A stream socket keeps no message borders, so bytes are collected until a newline
            // completes a line. For "a\nb\n\n" the loop prints a, prints b, and then meets the
            // empty line that ends the report and answers it.
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty()) {
                    say("backend", line);
                    continue;
                }
                char ack = 'k';
                // MSG_NOSIGNAL turns a closed peer into an error return, where a plain send would
                // raise SIGPIPE and kill the launch.
                if (::send(fd, &ack, 1, MSG_NOSIGNAL) != 1) return;
            }
        }
    }).detach();
}

// Splits "https://host:port" into protocol and domain.
bool splitBackend(const std::string& url, std::string& protocol, std::string& domain) {
    // Drops whatever follows the host and port. On a URL that does not parse, or a scheme other
    // than http and https, both outputs stay untouched and playLaunch ends with code 2.
    auto parsed = platform::net::Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
    protocol = parsed->scheme;
    domain = parsed->hostAndPort();
    return true;
}

// Plays one launch in its own process and returns the exit code the parent prints: 0 for success,
// 1 for logs left in the queue, 2 for a bad backend URL, 3 when the library refuses its
// configuration, 4 for a wrong number of alerts, 5 for the banner in launch 1 or the notification
// in launch 2, and 6 for the pop-up.
int playLaunch(const DayOptions& o) {
    // Each launch starts later in the day than the one before.
    if (!o.realClock) platform::testing::useManualClock(platform::Date{1767258000.0 + (o.launch - 1) * 8 * 3600.0});
    // The sandbox, the bundle identifier, the extra authority and the backend's address all have
    // to be in place before configureWithId, which may already read stored state or start a
    // request.
    platform::Sandbox::setRoot(o.sandbox);
    platform::Bundle::main().setBundleIdentifier("com.example.demo");
    if (!o.caFile.empty()) platform::net::setExtraCAFile(o.caFile);
    std::string protocol, domain;
    if (!splitBackend(o.backendUrl, protocol, domain)) return 2;
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", domain, protocol);
    // Started before the library can send anything: the backend waits for the acknowledgement of
    // each report, and without a reader it would sit out the full timeout.
    if (o.timelineFd >= 0) readTimeline(o.timelineFd);
    Host h{o};
    say("host", "launch " + std::to_string(o.launch));
    if (o.launch == 1) showDemoHostScreen();
    if (!OLOstrelsoft::configureWithId(o.apiKey, std::nullopt, true, false, platform::Value())) return 3;
    // With the real clock the limit is cut to 3, so the 5 seconds of background in launch 1 go
    // past it, while the 1 + 1 seconds in playPush stay under it, and nobody has to wait minutes.
    if (o.realClock) OLOstrelsoft::setMaxBackgroundTimeWithinSession(3);
    platform::testing::launchApplication();
    h.idle();
    if (o.launch == 1 && OLCampaign::campaignWithId(demoCampaignId()))
        say("sdk", "campaign " + std::string(demoCampaignId()) + " stored, shown on the third item_viewed");
    h.settle();
    if (o.launch == 1 && !showDemoBanner(h)) return 5;
    if (o.launch == 1) {
        // Logged only once the banner is closed, and the pop-up in turn is closed before the first
        // item_viewed, so the three campaigns never compete for the screen.
        h.event("home_opened");
        if (!showDemoPopup(h)) return 6;
        h.error("image_load_failed", platform::Dictionary{{"code", 404}});
        // The condition counts events, not distinct items, so the repeated id 42 counts again: the
        // passes bring the count to 1, 2 and 3, and the third meets the threshold.
        for (int id : {42, 7, 42}) {
            h.event("item_viewed", platform::Dictionary{{"id", id}, {"price", 19.9}});
            h.idle();
            h.showCount();
            h.lookAtScreen();
            // Ten seconds pass after the first and second views; once the alert is up the launch
            // goes straight on to tapping it.
            if (!platform::testing::alertOnScreen()) h.wait(10);
        }
        h.tap(0);
        // A second look, so that an alert brought up by the tap is counted as well. Anything but
        // exactly one alert fails the launch, which means that a backend given by URL must serve
        // demo-sale too.
        h.lookAtScreen();
        if (h.alertsShown != 1) return 4;
        h.wait(30);
        double stay = o.realClock ? 5 : 130;
        say("host", "background for " + std::to_string(static_cast<int>(stay)) + " s");
        platform::testing::enterBackground();
        h.wait(stay);
        say("host", "foreground");
        platform::testing::enterForeground();
        h.settle();
        h.event("cart_opened");
        h.settle();
        // The earlier events had time to be sent. With the network gone, checkout_started has to
        // stay queued through the termination and be delivered by launch 2; the final summary
        // depends on it.
        h.network(false);
        h.event("checkout_started");
        h.settle();
        say("host", "terminate with " + std::to_string(h.queuedLogs()) + " logs queued");
        platform::testing::terminateApplication();
        h.settle();
        return 0;
    }
    h.settle();
    h.event("relaunched_home");
    h.settle();
    // The device is put outside the area before geofencing starts, so that walking into the shop
    // is a real entry and not a position already inside.
    h.walkTo("along the street", kStreet);
    h.geofencing();
    h.walkTo("into the shop", kShop);
    h.wait(1);
    h.lookAtNotifications();
    // Exactly one is required, so the backend must serve demo-shop, and a repeated notification
    // fails the launch just as a missing one does.
    if (h.notificationsSeen != 1) return 5;
    h.walkTo("out of the shop", kStreet);
    h.settle();
    playPush(h);
    h.network(false);
    h.event("offline_browse");
    h.event("offline_search");
    h.error("offline_sync_failed");
    // A long stretch offline shows that the three logs wait in the queue. With the real clock this
    // takes a full minute.
    h.wait(60);
    say("host", std::to_string(h.queuedLogs()) + " logs queued while offline");
    h.network(true);
    h.wait(5);
    h.lookAtScreen();
    // Five seconds after the network returns the queue should be empty; any log still there gives
    // exit code 1.
    std::size_t left = h.queuedLogs();
    say("host", "launch 2 ends with " + std::to_string(left) + " logs queued");
    if (h.alertsShown != 0) return 4;  // the shown campaign never comes back
    return left == 0 ? 0 : 1;
}

// A log name as the timeline shows it.
std::string shortName(const std::string& name) { return name.rfind("OLLogName", 0) == 0 ? name.substr(9) : name; }

// The lines that report one request of the backend.
std::vector<std::string> describe(const olbackend::RecordedRequest& r) {
    // The first line sums up the request; delivered logs and attributes are listed only for status
    // 200. No line may be empty, because Timeline and readTimeline use an empty line to mark the
    // end of a report.
    std::vector<std::string> lines;
    std::string s = r.method + " " + r.host + r.path + "  " + std::to_string(r.body.size()) + " B -> " +
                    std::to_string(r.status);
    if (r.endpoint == "campaigns") {
        auto served = platform::json::parse(r.response);
        std::string ids;
        if (served)
            if (auto* result = (*served)["result"].dictionary())
                for (auto& [id, c] : *result) ids += (ids.empty() ? "" : ", ") + id;
        s += ids.empty() ? "  (no campaign)" : "  (campaigns served: " + ids + ")";
    }
    if (r.endpoint == "notification") s += "  (device token " + r.json()["deviceToken"].stringOr() + ")";
    if (r.endpoint == "package") s += "  (template package)";
    lines.push_back(s);
    if (r.endpoint == "attribute_values" && r.status == 200) {
        std::string values;
        auto body = r.json();
        if (auto* list = body["customer_attribute_values"].array())
            for (auto& v : *list) values += (values.empty() ? "" : ", ") + platform::json::write(v).value_or("");
        lines.push_back("  attributes: " + values);
    }
    if (r.endpoint == "logs" && r.status == 200) {
        auto body = r.json();
        if (auto* sessions = body["sessions"].array())
            for (auto& session : *sessions)
                if (auto* logs = session["logs"].array()) {
                    std::string names;
                    for (auto& log : *logs) {
                        auto name = shortName(log["logName"].stringOr());
                        auto details = log["logDetails"];
                        // rfind with position 0 tests for a prefix. shortName has already removed
                        // the nine letters of "OLLogName", so "OLLogNameInAppDisplayed" arrives as
                        // "InAppDisplayed" and gets its details appended, while an event such as
                        // item_viewed is shown by name alone.
                        bool campaign = name.rfind("InApp", 0) == 0 || name == "TriggersReached" ||
                                        name == "DidReceiveTheCampaign" || name == "ApplicationOpenedFromPushMessage";
                        if (campaign && !details.isNull() && !(details.isString() && details.string()->empty()))
                            name += " " + platform::json::write(details).value_or("");
                        names += (names.empty() ? "" : ", ") + name;
                    }
                    lines.push_back("  delivered: " + names);
                }
    }
    return lines;
}

// Hands the backend's reports to the running launch, in the order the
// requests happened, each answer held until the launch has printed it.
class Timeline {
public:
    void attach(int fd) {
        std::lock_guard lock(m_);
        fd_ = fd;
    }
    // Takes the lock, so it waits for a report in progress; once it returns no report uses the
    // descriptor, and runLaunch may close it.
    void detach() {
        std::lock_guard lock(m_);
        fd_ = -1;
    }
    void report(const olbackend::RecordedRequest& r) {
        // Reports come from other threads while runLaunch is blocked waiting for the child.
        // Holding the lock until the acknowledgement is in keeps reports whole and pairs each
        // answer with its own report.
        std::lock_guard lock(m_);
        if (fd_ < 0) return;
        std::string text;
        for (auto& line : describe(r)) text += line + "\n";
        text += "\n";
        // After a failed or partial send no acknowledgement can be expected, so there is nothing
        // to wait for.
        if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return;
        // A launch that stopped listening must not stall the backend.
        pollfd p{fd_, POLLIN, 0};
        char ack;
        // Waits at most 10 seconds. The parent keeps its copy of the child's end open until the
        // child has exited, so a child that died would not show up as a closed connection; the
        // timeout is what frees the backend.
        if (::poll(&p, 1, 10000) == 1) (void)::recv(fd_, &ack, 1, 0);
    }

private:
    std::mutex m_;
    // -1 means that no launch is listening; requests arriving then are not reported.
    int fd_ = -1;
};

// Builds the child's command line from options that parseDayOptions understands, runs it to the
// end and returns its exit code. --record and --http are not passed on, because recording and
// serving are the parent's work.
int runLaunch(const DayOptions& o, int launch, const std::string& url, const std::string& ca, Timeline* timeline) {
    auto args = o.launchCommand.empty() ? std::vector<std::string>{oltest::selfPath()} : o.launchCommand;
    args.insert(args.end(), {"--launch", std::to_string(launch), "--sandbox", o.sandbox, "--backend", url});
    if (!ca.empty()) args.insert(args.end(), {"--ca", ca});
    if (o.realClock) args.push_back("--real-clock");
    // The launch inherits one end of the pair; the backend reports through the other.
    int pair[2] = {-1, -1};
    // The pair is made without SOCK_CLOEXEC, so the child's end survives exec under the number
    // given to --timeline-fd. If it cannot be made, both entries stay -1 and the launch runs
    // without backend lines.
    if (timeline && ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        args.insert(args.end(), {"--timeline-fd", std::to_string(pair[1])});
        timeline->attach(pair[0]);
    }
    int code = oltest::runChild(args).exitCode();
    // Must come before the closing: a report still running could otherwise write to a closed
    // descriptor, or to one whose number has been reused.
    if (timeline) timeline->detach();
    for (int fd : pair)
        if (fd >= 0) ::close(fd);
    return code;
}

}  // namespace

// The options are taken by value because the sandbox path is filled in below and then passed to
// both launches.
int runScriptedDay(DayOptions o) {
    // The day prints its own timeline; the console stays in the system log.
    platform::SystemLog::setEcho(false);
    if (o.launch > 0) return playLaunch(o);

    // The process id gives runs without --sandbox a directory of their own. It is not removed
    // afterwards, and a directory named by the caller brings along whatever an earlier day stored
    // in it.
    if (o.sandbox.empty())
        o.sandbox = (std::filesystem::temp_directory_path() / ("ol-demo-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(o.sandbox);

    std::unique_ptr<olbackend::Backend> backend;
    Timeline timeline;
    std::string url = o.backendUrl, ca = o.caFile;
    if (url.empty()) {
        olbackend::Options bo;
        bo.https = o.https;
        backend = std::make_unique<olbackend::Backend>(bo);
        backend->setAuthorityDirectory(o.sandbox);
        backend->setCampaigns(demoCampaigns());
        // Set before start(), so that even the first request is reported.
        backend->setRequestObserver([&timeline](const olbackend::RecordedRequest& r) { timeline.report(r); });
        if (!backend->start()) {
            std::fprintf(stderr, "could not start the loopback backend\n");
            return 1;
        }
        url = backend->address();
        ca = backend->authorityFile();
        // Template packages come over https only.
        if (backend->https()) {
            // Both packages are served before the campaigns naming them replace the plain set, so
            // no campaign points to a package that is not there yet.
            serveDemoBanner(*backend);
            backend->servePackage(kPopupPackagePath, olbackend::Package(demoPopupPackage()));
            backend->setCampaigns(withDemoPopup(withDemoBanner(demoCampaigns(), backend->packageURL(kBannerPackagePath)),
                                                backend->packageURL(kPopupPackagePath)));
        }
        note("backend", "loopback backend at " + url + (backend->https() ? " (https, test authority " + ca + ")" : ""));
        note("backend", "serves the campaign " + std::string(demoCampaignId()) + ": a native alert on the third item_viewed");
        if (backend->https()) {
            note("backend", "serves the campaign " + std::string(kBannerId) + ": a template banner, its package at " +
                                backend->packageURL(kBannerPackagePath));
            note("backend", "serves the campaign " + std::string(kPopupId) +
                                ": a template pop-up on the first home_opened, its package at " +
                                backend->packageURL(kPopupPackagePath));
        }
        note("backend",
             "serves the campaign demo-shop: a local notification on entering the shop's area, shown in the foreground too");
    }
    note("demo", "sandbox " + o.sandbox);

    // The launches run strictly one after the other. The second runs even if the first failed, and
    // the message below gives both exit codes.
    int rc1 = runLaunch(o, 1, url, ca, backend ? &timeline : nullptr);
    int rc2 = runLaunch(o, 2, url, ca, backend ? &timeline : nullptr);
    if (backend) {
        // The observer refers to timeline, which is declared after backend and so destroyed before
        // it; it has to be cleared while both still exist. Stopping also comes before the received
        // logs are read.
        backend->setRequestObserver(nullptr);
        backend->stop();
    }
    if (rc1 != 0 || rc2 != 0) {
        note("demo", "a launch failed (" + std::to_string(rc1) + ", " + std::to_string(rc2) + ")");
        return 1;
    }
    // Without the loopback backend there is no record of what arrived, so the launches' exit codes
    // are the whole result.
    if (!backend) {
        note("demo", "both launches ended with nothing left to send");
        return 0;
    }

    // Summary: what the backend received, and the exactly-once check.
    std::map<std::string, int> byEndpoint;
    for (auto& r : backend->requests()) byEndpoint[r.endpoint.empty() ? "(unknown)" : r.endpoint]++;
    note("summary", std::to_string(backend->requests().size()) + " requests:");
    for (auto& [e, n] : byEndpoint) note("summary", "  " + e + ": " + std::to_string(n));
    std::map<std::string, int> named;
    std::set<std::string> seenLogs;
    int duplicates = 0;
    auto logs = backend->receivedLogs();
    for (auto& log : logs) {
        named[log["logName"].stringOr()]++;
        // The complete record is the key, so only logs equal in every field count as a resend. The
        // two item_viewed events for id 42 are logged 20 seconds apart in playLaunch.
        auto key = platform::json::write(log).value_or("");
        // A pop-up records the controller it attaches to at each of its two
        // look-ups, both in the same instant: equal records, not a resend.
        if (log["logName"].stringOr() == "RootViewController") continue;
        if (!seenLogs.insert(key).second) ++duplicates;
    }
    note("summary", std::to_string(logs.size()) + " logs received, " + std::to_string(duplicates) + " duplicates");
    bool ok = duplicates == 0;
    std::map<std::string, int> expected;
    for (auto& name : scriptedLogNames()) expected[name]++;
    // Walks the list to keep the day's order but reports each name once: item_viewed is expected 3
    // times, its first entry prints the count and sets -1, and the next two are skipped. A name
    // never received is read from the map as 0.
    for (auto& name : scriptedLogNames()) {
        if (expected[name] < 0) continue;  // reported once
        int n = named[name], want = expected[name];
        expected[name] = -1;
        note("summary", "  " + name + ": " + std::to_string(n) +
                            (n == want ? "" : "   <-- expected exactly " + std::to_string(want)));
        if (n != want) ok = false;
    }
    // The campaign: shown once, one button tapped, and those logs delivered once each.
    auto campaignLogs = [&](const char* name) {
        int n = 0;
        for (auto& log : logs)
            if (log["logName"].stringOr() == name) {
                auto d = log["logDetails"];
                // The details may be the identifier itself or a dictionary with the identifier as
                // a key; both count as a log of this campaign.
                if (d.stringOr() == demoCampaignId() || d.contains(demoCampaignId())) ++n;
            }
        return n;
    };
    int displayed = campaignLogs("OLLogNameInAppDisplayed"), dismissed = campaignLogs("OLLogNameInAppDismissed");
    note("summary", "campaign " + std::string(demoCampaignId()) + ": shown " + std::to_string(displayed) +
                        " time(s), dismissed " + std::to_string(dismissed) + " time(s)" +
                        (displayed == 1 && dismissed == 1 ? "" : "   <-- expected exactly once"));
    if (displayed != 1 || dismissed != 1) ok = false;
    // Each check runs even when an earlier one failed, so the summary lists all failures of the
    // day. The two template checks apply to https only, as their campaigns are not served
    // otherwise.
    if (!pushSummary(*backend, logs)) ok = false;
    if (backend->https() && !checkDemoBanner(logs)) ok = false;
    if (backend->https() && !checkDemoPopup(*backend, logs)) ok = false;
    if (!o.recordFile.empty()) {
        // A record file that was asked for but cannot be written fails the day, even if every
        // delivery was right.
        if (backend->writeJsonLines(o.recordFile)) note("summary", "requests recorded in " + o.recordFile);
        else ok = false;
    }
    note("summary", ok ? "every log reached the backend exactly once and the campaign was shown once"
                       : "FAILED: some logs were lost or duplicated, or the campaign was not shown exactly once");
    return ok ? 0 : 1;
}

// Reads options from index `first` on. It returns false at the first unknown option or missing
// value, and by then o may already hold the options before it.
bool parseDayOptions(int argc, char** argv, DayOptions& o, int first) {
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and advances i past it, so the loop does
        // not read it as an option. An argument starting with dashes is accepted as a value too.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Holds the text of the two numeric options before conversion. atoi gives 0 for text
        // without a number, and launch 0 selects the parent's role in runScriptedDay.
        std::string launch;
        if (a == "--sandbox") { if (!value(o.sandbox)) return false; }
        else if (a == "--backend") { if (!value(o.backendUrl)) return false; }
        else if (a == "--record") { if (!value(o.recordFile)) return false; }
        else if (a == "--ca") { if (!value(o.caFile)) return false; }
        else if (a == "--launch") { if (!value(launch)) return false; o.launch = std::atoi(launch.c_str()); }
        else if (a == "--timeline-fd") { if (!value(launch)) return false; o.timelineFd = std::atoi(launch.c_str()); }
        else if (a == "--real-clock") o.realClock = true;
        else if (a == "--http") o.https = false;
        else return false;
    }
    return true;
}

}  // namespace oldemo

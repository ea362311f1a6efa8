// Template pages driving the library through the bridge in the real web
// engine: every action and function of the page-side script from a template
// pop-up's own page, and the same calls refused from a rich page and from a
// loopback iframe inside a template page.
#include "InAppSupport.h"

#include "App/OLBadge.h"
#include "Controllers/OLInAppViewController.h"
#include "Managers/InApp Template Managers/OLInAppJSInterface.h"
#include "App/OLInbox.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLInBoxManager.h"
#include "Managers/OLUserManager.h"
#include "Platform/Application.h"
#include "Platform/Sandbox.h"
#include "Platform/UserNotifications.h"
#include "Utils/OLJSONLib.h"

using namespace inapptest;

namespace {

// What the page asks for, then what it read back (window.answers).
const char* const kEveryCall = R"(
  var O = window.Ostrelsoft, a = {api: typeof O};
  O.logEvent("bridge_event", {where: "popup"});
  O.logEvent("bridge_number", 3);
  O.logEvent("", {});
  O.logEvent("bridge_list", [1, 2]);
  O.logError("bridge_error", "bad");
  O.setUserId("u-42");
  O.setFirstName("Ada"); O.setLastName("Lovelace"); O.setEmail("ada@example.com");
  O.setDateOfBirth("1815-12-10"); O.setDateOfBirth("10/12/1815");
  O.setGender(2); O.setCountry("UK"); O.setCity("London"); O.setRegion("Greater London");
  O.setProfilePictureUrl("https://example.com/ada.png");
  O.setNumber("score", 42); O.setNumber("word", "x"); O.setNumber("", 1);
  O.setString("plan", "gold"); O.setBoolean("vip", true);
  O.setDate("since", new Date(86400000)); O.setDateTime("seen", new Date(86400000));
  O.clear("old");
  O.addToSet("tags", ["a", "b", "a"]); O.removeFromSet("old_tags", ["b"]); O.clearSet("gone");
  O.markAsReadInApp(["i1"]); O.markAsUnreadInApp(["i1"]); O.deleteInApp(["i1"]);
  O.markAsReadPush(["p1"]); O.markAsUnreadPush(["p1"]); O.deletePush(["p1"]);
  O.setBadge(5); O.updateByBadge(2);
  a.registeredBefore = O.isRegisteredForPushNotifications();
  O.registerForPush(); O.enableGeofencing();
  a.userId = O.getUserId(); a.deviceId = O.getDeviceId();
  a.push = O.getPush("p1"); a.allPush = O.getAllPush(); a.inApp = O.getInApp("i1"); a.allInApp = O.getAllInApp();
  a.unprefixed = prompt("getUserId", '{"data": null}');
  a.unknown = prompt("Ostrelmark.getSecret", '{"data": null}');
  a.noToken = prompt("Ostrelmark.getDeviceId", '{"data": null}');
  O.deepLinking({screen: "offers", id: 7});
  window.answers = JSON.stringify(a);
  O.close();
)";

// The same calls made without the interface (what a page of another origin can try).
const char* const kRawCalls = R"(
  var r = {api: typeof window.Ostrelsoft};
  var h = window.webkit && window.webkit.messageHandlers;
  r.handlers = typeof (h && h.logEvent);
  if (h && h.logEvent) {
    h.logEvent.postMessage({name: "stranger_event"});
    h.logEvent.postMessage({t: "guess", b: {name: "stranger_event"}});
    h.close.postMessage(null);
  }
  r.deviceId = prompt("Ostrelmark.getDeviceId", '{"data": null}');
  r.withGuess = prompt("Ostrelmark.getDeviceId", '{"data": null, "t": "guess"}');
  r.after = "prompt returned";
)";

// A page that reads the inbox through the functions, then marks and deletes
// through the actions; a second read after the actions lands in window.after.
const char* const kInboxCalls = R"(
  var O = window.Ostrelsoft, a = {};
  a.inApp = O.getInApp("kept-1"); a.allInApp = O.getAllInApp();
  a.push = O.getPush("push-1"); a.allPush = O.getAllPush();
  a.missing = O.getInApp("no-such-message"); a.numeric = O.getInApp(7); a.pushAsInApp = O.getInApp("push-1");
  O.markAsReadInApp(["kept-1", 3, "no-such-message"]); O.deleteInApp(["kept-2"]);
  O.markAsReadPush(["push-1"]); O.deletePush(["push-2"]);
  O.markAsUnreadInApp("kept-1");
  window.answers = JSON.stringify(a);
)";

// A delivered notification of the library (its payload carries an "OL" dictionary).
platform::UserNotification deliveredPush(const std::string& id) {
    // The message is later looked up by `request.identifier`, for example "push-1", while the
    // payload carries the different "camp-push-1". A lookup that used the payload's value would
    // find nothing.
    platform::UserNotification n;
    n.request.identifier = id;
    n.request.title = "Title " + id;
    n.request.body = "Body " + id;
    n.request.userInfo = Value(Dictionary{{"OL", Value(Dictionary{{"i", "camp-" + id}, {"dlu", "app://cart"}})},
                                          {"aps", Value(Dictionary{{"alert", "Body " + id}})}});
    // The date is tied to the test clock, not to the real time, so the messages come out the same
    // on each run.
    n.date = platform::Date{kClockStart + 60};
    return n;
}

std::string pageWith(const std::string& onLoad, const std::string& body = "") {
    // The code runs in the load event, after the scripts and frames in `body` have finished
    // loading, so it can judge whether they ran. Both texts are inserted unescaped: `onLoad` must
    // not contain a closing script tag or end in a line comment, which would swallow the closing
    // braces.
    return "<html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;background:#ff0000\">" + body +
           "<script>window.addEventListener('load', function () {" + onLoad + "});</script></body></html>";
}

class BridgeTest : public BannerTest {
protected:
    static std::shared_ptr<OLInAppViewController> popupOnScreen() {
        // Gives null both when there is no template pop-up and when the controller is of another
        // kind, so callers can use it directly as a condition to wait for.
        return std::dynamic_pointer_cast<OLInAppViewController>(inApp()->popupController());
    }
    // The value of a page expression in a page view.
    Value evalPage(const std::shared_ptr<platform::WebView>& view, const std::string& expression) {
        // The optional separates "no answer yet" from an answer that is null, which is a valid
        // result for many of the expressions asked here. Without it the wait could not tell the
        // two apart.
        std::optional<Value> out;
        view->evaluateJavaScript(expression, [&](const Value& v, const std::optional<platform::Error>&) { out = v; });
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        // If the wait ran out, the failure is already recorded and the caller gets a null value,
        // so the test goes on to its own checks instead of reading an empty optional.
        return out.value_or(Value());
    }
    // The same for an expression whose value is JSON text.
    Value readPage(const std::shared_ptr<platform::WebView>& view, const std::string& expression) {
        Value text = evalPage(view, expression);
        // A page value that is not text, such as undefined before the script has run, becomes a
        // null value and is not passed to the parser.
        return text.string() ? json(*text.string()) : Value();
    }
    // Shows a template pop-up whose page is `html`; answers its page view once `ready` holds in the page.
    std::shared_ptr<OLWebViewInApp> showTemplate(const std::string& identifier, const std::string& html,
                                                 const std::string& ready) {
        placePage(identifier, html);
        TemplateCampaign def;
        def.identifier = identifier;
        def.sdkOptions = json(R"({"type": "popup", "window": {"position": "center"}})");
        route(def);
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one. A failure is reported by the null result instead, which the
        // callers check with ASSERT_TRUE.
        EXPECT_TRUE(waitFor([&] { return popupOnScreen() && popupOnScreen()->webView(); }));
        // Keeps its own reference to the view. A page may close its pop-up as part of its script,
        // and the controller then lets go of the view while the test still wants to read from it.
        auto view = popupOnScreen() ? popupOnScreen()->webView() : nullptr;
        if (!view) return nullptr;
        // The file: check makes sure the template page itself answers and not the blank document a
        // view holds before loading. The parentheses around `ready` keep an "or" inside it from
        // binding past the check.
        EXPECT_TRUE(waitFor([&] { return evalPage(view, "location.protocol == 'file:' && (" + ready + ")").boolOr(false); }));
        settle();
        return view;
    }
    // The queued user attributes as [key, action, value].
    static std::vector<Value> attributes() {
        std::vector<Value> out;
        // The order of the queue is kept, since the test compares it with the order of the calls
        // in the page. For plain attributes the action is empty; the set calls give ADD, REMOVE or
        // DEL.
        for (auto& r : OLUserManager::sharedUserManager()->userArray())
            out.push_back(Value(platform::Array{Value(r->attribute_key()), Value(r->action_type()), r->attribute_value()}));
        return out;
    }
};

TEST_F(BridgeTest, TemplatePageReachesEveryActionAndFunction) {
    start();
    showHostScreen();
    auto host = std::make_shared<enginetest::RecordingHost>();
    // The shared object outlives this test, so the delegate is taken off again in the last line.
    // Otherwise later tests would still report to this host.
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(host);
    OLGeneralManager::sharedGeneralManager()->setIsBadgeConfigured(true);
    // Starts from a known number. The page then sets 5 and adds 2, so the 7 expected below comes
    // from these two calls alone.
    platform::Application::shared().setApplicationIconBadgeNumber(0);

    // The page sets `window.answers` just before its final close call. Waiting for it therefore
    // means that all the earlier calls have been made and the answers of the functions are in.
    auto view = showTemplate("bridge", pageWith(kEveryCall), "typeof window.answers == 'string'");
    ASSERT_TRUE(view);
    // The controller is held here so that the test can still ask it after the close, when the
    // manager may no longer hand it out.
    auto popup = popupOnScreen();
    // The page has already asked for its close, but the clock stands still, so the exit animation
    // has not ended and the view can still be read.
    Value answers = readPage(view, "window.answers");
    settle();

    // The functions' answers (an empty inbox answers nothing).
    EXPECT_EQ(answers["api"], Value("object"));
    // The user id was set by an action earlier in the same script and is read back by a function.
    // The expected value shows that the action had taken effect before the function was answered.
    EXPECT_EQ(answers["userId"], Value("u-42"));
    EXPECT_EQ(answers["deviceId"], Value(*OLOstrelsoft::deviceUUID()));
    // The first four are null because the inbox is empty. The last three are prompts made by hand:
    // one without the prefix, one for a function that does not exist and one with a right name but
    // without the "t" field.
    for (auto key : {"push", "allPush", "inApp", "allInApp", "unprefixed", "unknown", "noToken"})
        EXPECT_TRUE(answers[key].isNull()) << key;
    // The answer is the text "false", not a boolean. A page that tests it directly would take it
    // as true, since a non-empty string is true in JavaScript.
    EXPECT_EQ(answers["registeredBefore"], Value("false"));

    // What reached the library, in one table.
    EXPECT_EQ(customCalls(), (std::vector<Value>{json(R"([2, "bridge_event", {"where": "popup"}])"),
                                           json(R"([2, "bridge_number", "3"])"), json(R"([1, "bridge_error", "bad"])")}));
    EXPECT_EQ(OLOstrelsoft::currentUserIdentifier(), std::optional<std::string>("u-42"));
    // The queued user attributes, as [key, action, value]: a birth date that
    // does not parse, a text as a number and empty keys are left out, and a set
    // takes each element once.
    std::vector<std::string> queued;
    for (const auto& q : attributes()) queued.push_back(q.description());
    // Some values change on the way: gender 2 becomes "female" and true is printed as 1. 86400000
    // ms is one day after the epoch, so `setDate` gives 1970-01-02 and `setDateTime` adds the
    // time. The list a, b, a leaves two ADD entries, and the cleared attributes carry null.
    EXPECT_EQ(queued, (std::vector<std::string>{
                          "(first_name, , Ada)", "(last_name, , Lovelace)", "(email, , ada@example.com)",
                          "(date_of_birth, , 1815-12-10)", "(gender, , female)", "(country, , UK)", "(city, , London)",
                          "(region, , Greater London)", "(profile_picture_url, , https://example.com/ada.png)",
                          "(score, , 42)", "(plan, , gold)", "(vip, , 1)", "(since, , 1970-01-02)",
                          "(seen, , 1970-01-02T00:00:00Z)", "(old, , <null>)", "(tags, ADD, a)", "(tags, ADD, b)", "(old_tags, REMOVE, b)",
                          "(gone, DEL, <null>)"}));
    EXPECT_EQ(platform::Application::shared().applicationIconBadgeNumber(), 7) << "set to 5, then up by 2";
    EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey(OLLocationActivated));
    // The delegate is called once, with the page's object parsed into a dictionary, so 7 stays a
    // number here, unlike the number passed to `logEvent`.
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0], json(R"({"screen": "offers", "id": 7})"));
    // Push registration was asked for once; the page now reads it as registered.
    EXPECT_EQ(logDetails(OLLogNameTriedRegistrationForRemoteNotificationThroughSDK).size(), 1u);
    EXPECT_TRUE(OLOstrelsoft::isRegisteredForPushNotifications());
    // Asked through the same page and function that answered "false" before the registration. The
    // answer is therefore worked out at each call and not fixed when the page was loaded.
    EXPECT_EQ(evalPage(view, "Ostrelsoft.isRegisteredForPushNotifications()"), Value("true"));

    // The page closed its pop-up.
    advance(1.6);
    settle();
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("bridge")}));
    EXPECT_FALSE(popup->webView());
    OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(nullptr);
}

TEST_F(BridgeTest, TemplatePageReadsMarksAndDeletesTheInbox) {
    start();
    OLOstrelsoft::storeMessagesPush(true, true);
    showHostScreen();
    // The pages are put in place for these messages because deleting a template message must also
    // remove its folder, which is checked at the end for "kept-2" while "kept-1" keeps its own.
    for (auto id : {"kept-1", "kept-2"}) {
        TemplateCampaign def;
        def.identifier = id;
        placePage(id);
        ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(def.campaign())) << id;
    }
    for (auto id : {"push-1", "push-2"}) ASSERT_TRUE(OLInBoxManager::shouldSavePushWithNotification(deliveredPush(id))) << id;
    // What the page must read: one message compact, a whole list pretty.
    auto compact = [](const OLMessagePtr& m) { return OLJSONLib::JSONStringWithOptions(m->JSONCompatibleEquivalentObject(), 0); };
    // A missing list is treated like an empty one, so the helper yields text in either case and
    // does not read an empty optional.
    auto pretty = [](const std::optional<std::vector<OLMessagePtr>>& all) {
        platform::Array list;
        for (auto& m : all.value_or(std::vector<OLMessagePtr>{})) list.push_back(m->JSONCompatibleEquivalentObject());
        return OLJSONLib::JSONStringWithOptions(Value(std::move(list)), 1);
    };
    // The expected texts must be taken before the page opens. Its script marks "kept-1" and
    // "push-1" as read and deletes the other two, so the same calls made later would give
    // different texts.
    auto expectedInApp = compact(OLInApp::identifier("kept-1"));
    auto expectedPush = compact(OLPush::identifier("push-1"));
    auto expectedAllInApp = pretty(OLInApp::all());
    auto expectedAllPush = pretty(OLPush::all());
    ASSERT_TRUE(expectedInApp && expectedPush && expectedAllInApp && expectedAllPush);

    auto view = showTemplate("inbox-page", pageWith(kInboxCalls), "typeof window.answers == 'string'");
    ASSERT_TRUE(view);
    Value answers = readPage(view, "window.answers");
    // The comparison is made on the text, not on parsed values, so the order of the keys and the
    // spacing the page receives have to match as well.
    EXPECT_EQ(answers["inApp"], Value(*expectedInApp));
    EXPECT_EQ(answers["push"], Value(*expectedPush));
    EXPECT_EQ(answers["allInApp"], Value(*expectedAllInApp));
    EXPECT_EQ(answers["allPush"], Value(*expectedAllPush));
    EXPECT_NE(answers["allInApp"].stringOr().find('\n'), std::string::npos) << "lists come pretty-printed";
    EXPECT_EQ(answers["inApp"].stringOr().find('\n'), std::string::npos) << "one message comes compact";
    // The 14-key form, as the page parses it.
    Value parsed = json(answers["inApp"].stringOr("{}"));
    EXPECT_EQ(parsed.dictionary() ? parsed.dictionary()->size() : 0u, 14u);
    EXPECT_EQ(parsed["identifier"], Value("kept-1"));
    EXPECT_EQ(parsed["is_inapp"], Value(true));
    // Still unread in this answer, although the page marks the message right afterwards: the reads
    // come first in the script and keep the state of that moment.
    EXPECT_EQ(parsed["is_read"], Value(false));
    EXPECT_EQ(json(answers["allPush"].stringOr("[]")).array()->size(), 2u);
    // An unknown id, a number in place of an id, and a push id asked for through the in-app
    // function. The last one shows that the two kinds are looked up separately.
    for (auto key : {"missing", "numeric", "pushAsInApp"}) EXPECT_TRUE(answers[key].isNull()) << key;

    // The actions reached the inbox: read marks kept (a body that is no list
    // is ignored), deleted ones gone, a template message with its folder.
    ASSERT_TRUE(waitFor([] { return !OLInApp::identifier("kept-2") && !OLPush::identifier("push-2"); }));
    settle();
    ASSERT_TRUE(OLInApp::identifier("kept-1"));
    // The message was marked read by a list that also held the number 3 and an unknown id, so bad
    // entries do not stop the good ones. The later `markAsUnreadInApp("kept-1")` passes a bare
    // text and must leave the mark as it is.
    EXPECT_TRUE(OLInApp::identifier("kept-1")->isRead);
    ASSERT_TRUE(OLPush::identifier("push-1"));
    EXPECT_TRUE(OLPush::identifier("push-1")->isRead);
    EXPECT_FALSE(hasPage("kept-2"));
    EXPECT_TRUE(hasPage("kept-1"));
    // The page reads the same after the actions, and so does a fresh load of the files.
    Value after = json(evalPage(view, "Ostrelsoft.getAllInApp()").stringOr("null"));
    ASSERT_TRUE(after.array());
    ASSERT_EQ(after.array()->size(), 1u);
    EXPECT_EQ(after[0]["identifier"], Value("kept-1"));
    EXPECT_EQ(after[0]["is_read"], Value(true));
    EXPECT_TRUE(evalPage(view, "Ostrelsoft.getPush('push-2')").isNull());
    auto stored = OLInBoxManager::sharedInBoxManager()->allPushData();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);
}

// Each inbox action reaches its own kind and operation: a message of each
// kind is marked read and then unread, the other one only read.
TEST_F(BridgeTest, EachInboxActionReachesItsOwnKindAndOperation) {
    start();
    OLOstrelsoft::storeMessagesPush(true, true);
    showHostScreen();
    for (auto id : {"in-1", "in-2"}) {
        TemplateCampaign def;
        def.identifier = id;
        ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(def.campaign())) << id;
    }
    for (auto id : {"push-1", "push-2"}) ASSERT_TRUE(OLInBoxManager::shouldSavePushWithNotification(deliveredPush(id))) << id;
    // The last two calls treat the kinds in opposite ways: the second in-app message and the first
    // push message go back to unread. If an action reached the wrong kind or the wrong operation,
    // the table at the end would show a different pattern.
    auto view = showTemplate("actions", pageWith(R"(
      var O = window.Ostrelsoft;
      O.markAsReadInApp(["in-1", "in-2"]); O.markAsUnreadInApp(["in-2"]);
      O.markAsReadPush(["push-1", "push-2"]); O.markAsUnreadPush(["push-1"]);
      O.logEvent("actions_done");
      window.answers = "sent";)"), "window.answers == 'sent'");
    ASSERT_TRUE(view);
    // Messages arrive in order: once the event is in, every action before it ran.
    ASSERT_TRUE(waitFor([&] { return !customCalls().empty(); }));
    std::vector<std::pair<std::string, bool>> read;
    // The lookup is tested before it is followed, so a message that has gone missing is listed as
    // unread instead of crashing the test.
    for (auto id : {"in-1", "in-2"}) read.emplace_back(id, OLInApp::identifier(id) && OLInApp::identifier(id)->isRead);
    for (auto id : {"push-1", "push-2"}) read.emplace_back(id, OLPush::identifier(id) && OLPush::identifier(id)->isRead);
    EXPECT_EQ(read, (std::vector<std::pair<std::string, bool>>{{"in-1", true}, {"in-2", false}, {"push-1", false}, {"push-2", true}}));
}

TEST_F(BridgeTest, LoopbackFrameInsideATemplatePageGetsNothing) {
    start();
    showHostScreen();
    // The frame's page comes from the loopback backend over https (a template
    // page loads nothing over plain http). The engine accepts the test
    // authority for a host once it loaded one of its pages itself.
    auto& frames = *backend_;
    frames.servePackage("/pages/hello.html", olbackend::Package("<html><body>hello</body></html>", 200, "text/html"));
    std::string origin = "https://127.0.0.1:" + std::to_string(frames.port());
    {
        // The block limits the life of this helper view: it loads one page to make the host
        // accepted and is destroyed before the template is shown. Its request counts as the first
        // package, which is why 2 is expected further down.
        auto first = platform::WebView::make(platform::Rect{0, 0, 10, 10});
        ASSERT_TRUE(first);
        first->loadRequest(origin + "/pages/hello.html");
        ASSERT_TRUE(waitFor([&] { return frames.count("package") == 1 && !first->isLoading(); }));
    }
    // The frame tries the raw calls and sends what it got to the page around it. The target is '*'
    // because a file: page has no origin that could be named as the receiver.
    frames.servePackage("/pages/frame.html",
                        olbackend::Package(pageWith(std::string(kRawCalls) + "parent.postMessage(JSON.stringify(r), '*');"),
                                           200, "text/html"));
    std::string frameURL = origin + "/pages/frame.html";
    // The template page logs one event through the real interface. It is the control of the test:
    // when only this event arrives, the bridge was working and it was the frame's messages that
    // were turned down.
    std::string onLoad = R"(window.Ostrelsoft.logEvent("template_alive", "yes");)";
    // The listener stands before the iframe in the page, so it is in place before the frame can
    // send its answers. The `ready` condition below depends on that message.
    std::string body = "<script>window.addEventListener('message', function (e) { window.frameAnswers = e.data; });</script>"
                       "<iframe src=\"" + frameURL + "\" width=\"100\" height=\"100\"></iframe>";
    auto view = showTemplate("framed", pageWith(onLoad, body), "typeof window.frameAnswers == 'string'");
    ASSERT_TRUE(view);
    EXPECT_EQ(frames.count("package"), 2u) << "a real frame from the loopback backend";
    Value frame = readPage(view, "window.frameAnswers");
    settle();
    EXPECT_EQ(frame["api"], Value("undefined")) << "the page-side script stays out of the frame";
    EXPECT_EQ(frame["handlers"], Value("object")) << "the engine offers the handlers to every frame";
    EXPECT_TRUE(frame["deviceId"].isNull());
    EXPECT_TRUE(frame["withGuess"].isNull());
    // The last statement of the frame's script. It shows that the prompts came back with null and
    // did not leave the script hanging or end it with an error.
    EXPECT_EQ(frame["after"], Value("prompt returned"));
    EXPECT_EQ(customCalls(), (std::vector<Value>{json(R"([2, "template_alive", "yes"])")})) << "the frame's messages are ignored";
    // Gives a close the time its exit animation would take. Had the frame's close been obeyed, the
    // dismissal would be logged and the pop-up gone by now.
    advance(1.6);
    settle();
    EXPECT_TRUE(dismissed().empty()) << "the frame's close was ignored";
    EXPECT_TRUE(base()->inAppControllerIsDisplayed());
}

TEST_F(BridgeTest, TemplatePageTakesItsResourcesFromItsOwnFolderOnly) {
    start();
    showHostScreen();
    // Files elsewhere on the disk: beside the template folders, in another
    // campaign's folder, and a plain http server.
    auto documents = platform::Sandbox::documents();
    // The stream is a temporary, closed at the end of the statement, so the file is completely
    // written before the page asks for it.
    std::ofstream(documents / "outside.js") << "window.outsideRan = true;";
    placePage("neighbour");
    std::ofstream(fs::path(folder("neighbour")) / "theirs.js") << "window.neighbourRan = true;";
    // A second backend without https, used for nothing but the remote script, so its count of
    // served packages speaks for that one request alone.
    olbackend::Backend plain{olbackend::Options{}};
    ASSERT_TRUE(plain.start());
    plain.servePackage("/remote.js", olbackend::Package("window.remoteRan = true;", 200, "text/javascript"));
    std::string own = OLInAppManager::fileURLForPath(folder("own"));
    placePage("own");
    // The page's own script sits in a subfolder, which shows that the permitted area covers the
    // template's folder with everything below it and not just the files beside index.html.
    fs::create_directories(fs::path(folder("own")) / "js");
    std::ofstream(fs::path(folder("own")) / "js" / "mine.js") << "window.mineRan = true;";
    // Four ways to a script: a relative path inside the folder, a full file URL to the documents
    // folder, a path that climbs out with ../ into another campaign's folder, and plain http. Each
    // file sets its own flag, so the page can tell exactly which of them ran.
    std::string scripts =
        "<script src='js/mine.js'></script>"
        "<script src='" + OLInAppManager::fileURLForPath((documents / "outside.js").string()) + "'></script>"
        "<script src='../" + fs::path(folder("neighbour")).filename().string() + "/theirs.js'></script>"
        "<script src='http://127.0.0.1:" + std::to_string(plain.port()) + "/remote.js'></script>";
    // Plain script tags are loaded or given up before the load event, so the flags are final when
    // this runs. The double negation turns a flag that was never set into false; without it
    // JSON.stringify would leave the key out.
    std::string onLoad = "window.done = JSON.stringify({mine: !!window.mineRan, outside: !!window.outsideRan, "
                         "neighbour: !!window.neighbourRan, remote: !!window.remoteRan, "
                         "bridge: typeof window.Ostrelsoft});";
    auto view = showTemplate("own", pageWith(onLoad, scripts), "typeof window.done == 'string'");
    ASSERT_TRUE(view);
    EXPECT_EQ(readPage(view, "window.done"),
              json(R"({"mine": true, "outside": false, "neighbour": false, "remote": false, "bridge": "object"})"));
    // The request was stopped before it reached the server. A response that was fetched and then
    // thrown away would be counted here.
    EXPECT_EQ(plain.count("package"), 0u);
    EXPECT_EQ(view->URL(), own + "/index.html");
    plain.stop();
}

TEST_F(BridgeTest, RichPageGetsNoHandlersAndNoAnswers) {
    start();
    showHostScreen();
    // The page tries the same raw calls as the frame test but as the main page of its own view,
    // and leaves the result in `window.answers`, since it has no parent to send it to.
    backend_->servePackage("/pages/rich.html", olbackend::Package(pageWith(std::string(kRawCalls) + "window.answers = JSON.stringify(r);"),
                                                                   200, "text/html"));
    auto campaign = OLCampaign::fromDictionary(json(R"({"identifier": "rich-1", "type": "rich",
        "contents": {"inapp_content_url": "https://127.0.0.1:)" + std::to_string(backend_->port()) +
                                                     R"(/pages/rich.html", "inapp_content_auto_display": true}})"));
    base()->addRichCampaignOrURL(campaign);
    base()->displayRichCampaigns();
    // The rich page is displayed without becoming the manager's template pop-up, so
    // `popupOnScreen()` stays null while the base reports a controller. The controller is
    // therefore taken from what the tab bar controller presents.
    ASSERT_TRUE(waitFor([&] { return popupOnScreen() == nullptr && base()->inAppControllerIsDisplayed(); }));
    auto popup = std::dynamic_pointer_cast<OLInAppViewController>(tabs_->presentedViewController());
    ASSERT_TRUE(popup);
    ASSERT_TRUE(waitFor([&] { return evalPage(popup->webView(), "typeof window.answers").stringOr() == "string"; }));
    Value answers = readPage(popup->webView(), "window.answers");
    EXPECT_EQ(answers["api"], Value("undefined"));
    // Differs from the frame test, which gets "object" here. In a rich page's view the handlers do
    // not exist at all, so the script skips its `postMessage` calls and only the prompts are
    // tried.
    EXPECT_EQ(answers["handlers"], Value("undefined"));
    EXPECT_TRUE(answers["deviceId"].isNull());
    EXPECT_TRUE(answers["withGuess"].isNull());
    EXPECT_EQ(answers["after"], Value("prompt returned"));
    EXPECT_TRUE(customCalls().empty());
}

TEST(BridgeLookupTest, FindMessageWithIdAnswersTheFirstMatchOnlyForATextIdentifier) {
    auto message = [](const std::string& id) {
        auto m = std::make_shared<OLMessage>();
        m->identifier = id;
        return m;
    };
    std::vector<OLMessagePtr> list{message("a"), message("b"), message("b")};
    // The match is returned as compact JSON text, the same form that a page gets for a single
    // message, and not as a message object.
    EXPECT_EQ(OLInAppJSInterface::findMessageWithId(list, Value("b")),
              OLJSONLib::JSONStringWithOptions(list[1]->JSONCompatibleEquivalentObject(), 0));
    // No match, an identifier that is a number and a missing list all give nullopt, so the caller
    // needs to handle just one kind of "nothing found".
    EXPECT_EQ(OLInAppJSInterface::findMessageWithId(list, Value("c")), std::nullopt);
    EXPECT_EQ(OLInAppJSInterface::findMessageWithId(list, Value(3)), std::nullopt);
    EXPECT_EQ(OLInAppJSInterface::findMessageWithId(std::nullopt, Value("a")), std::nullopt);
    OLInAppJSInterface bridge;
    // `kEveryCall` uses exactly these 33 actions and 7 functions. Whoever adds one to the bridge
    // has to raise the count here and should extend that script too, or the new call stays
    // untested.
    EXPECT_EQ(bridge.methodsDict().size(), 33u);
    EXPECT_EQ(bridge.functionsDict().size(), 7u);
}

}  // namespace

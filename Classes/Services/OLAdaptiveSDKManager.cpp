/*
 * Detects other analytics libraries through runtime lookups and wraps their tracking operations so
 * that each named call is also logged through OLEntryHooks. A track method runs at most once per
 * process, checks that its library is there and hands a replacement to replaceMethodWithName,
 * which swaps it in. From then on a host's call enters the replacement, which works out an event
 * name and details, and mirror logs them before forwarding the call. Detection and the Tune checks
 * only read state, while the track methods change the library's class for the whole process.
 */
#include "Services/OLAdaptiveSDKManager.h"

#include <cctype>

#include "Managers/OLConsoleLogManager.h"
#include "Platform/Dispatch.h"
#include "Platform/UserDefaults.h"
#include "Services/OLEntryHooks.h"
#include "Services/OLValidator.h"

using platform::Dictionary;
using platform::Value;
namespace rt = platform::runtime;

const char* const OLSDKLocalyticsKey = "LL";
const char* const OLSDKUrbanAirshipKey = "UA";
const char* const OLSDKMixpanelKey = "MP";
const char* const OLSDKGoogleAnalyticsKey = "GA";
const char* const OLSDKTuneKey = "TU";
const char* const OLSDKSegmentKey = "SE";
const char* const OLSDKOmnitureKey = "OMN";
const char* const OLSDKFlurryKey = "FL";
const char* const OLSDKSwrveKey = "SW";
const char* const OLSDKKahunaKey = "KHN";
const char* const OLSDKAppboyKey = "AB";
const char* const OLSDKAmplitudeKey = "AMP";
const char* const TUSessionId = "_TUNE_session_id";
const char* const TUUserId = "_TUNE_user_id";

// The text comes first and the prefix second, the reverse of their order in the result, so swapped
// arguments still compile but give a wrong name.
std::string prefixedWithString(const std::string& text, const std::string& prefix) { return prefix + "_" + text; }

namespace {

const char* const kSidePrefix = "__OLAdaptiveSDK";

std::string sideName(const std::string& selector) { return prefixedWithString(selector, kSidePrefix); }

// The argument at `i` as a value (null when missing or an object).
Value valueAt(const rt::Arguments& args, std::size_t i) { return i < args.size() ? args[i].value : Value(); }

// Records the mirrored event when it has a name, then runs the library's own operation.
Value mirror(const rt::ObjectPtr& self, const std::string& selector, const rt::Arguments& args,
             const std::optional<std::string>& eventName, const Value& details) {
    // Without a name nothing is logged, but the call still goes on to the library, so a call that
    // cannot be mirrored is not lost to it.
    if (eventName) OLEntryHooks::logEventWithName(*eventName, details);
    // After the exchange the side name leads to the library's own implementation. Sending
    // `selector` itself here would enter the replacement again and recurse without end. The
    // library's result goes back to the host's caller.
    return rt::send(self, sideName(selector), args);
}

std::optional<std::string> keyed(const char* key, const Value& name) {
    // A missing or non-text name gives no event rather than one with an empty name: "purchase"
    // under "LL" becomes "LL_purchase", a null becomes nullopt.
    if (!name.isString()) return std::nullopt;
    return prefixedWithString(*name.string(), key);
}

// A text of the hit parameters, empty when missing.
std::string textOf(const Value& v) { return v.stringOr(); }

}  // namespace

std::shared_ptr<OLAdaptiveSDKManager> OLAdaptiveSDKManager::manager() {
    // Held through a pointer that is never deleted, so the manager stays usable while other static
    // objects are being destroyed at exit.
    static auto* instance = new std::shared_ptr<OLAdaptiveSDKManager>(std::make_shared<OLAdaptiveSDKManager>());
    return *instance;
}

// Asks the runtime afresh on each call and installs nothing; mirroring starts only through
// fetchTagsFromSDKs or a track method.
std::vector<std::string> OLAdaptiveSDKManager::detectedSDKs() {
    std::vector<std::string> keys;
    if (localyticsIsInstalled()) keys.push_back(OLSDKLocalyticsKey);
    if (urbanAirshipIsInstalled()) keys.push_back(OLSDKUrbanAirshipKey);
    if (mixpanelIsInstalled()) keys.push_back(OLSDKMixpanelKey);
    if (googleAnalyticsIsInstalled()) keys.push_back(OLSDKGoogleAnalyticsKey);
    if (tuneIsInstalled()) keys.push_back(OLSDKTuneKey);
    if (segmentIsInstalled()) keys.push_back(OLSDKSegmentKey);
    return keys;
}

void OLAdaptiveSDKManager::fetchTagsFromSDKs(const Value& keys) {
    if (!keys.isArray()) return;
    // Elements that are not text are skipped, and a key listed twice still starts its library
    // once.
    auto contains = [&keys](const char* key) {
        for (const auto& k : *keys.array())
            if (k.isString() && *k.string() == key) return true;
        return false;
    };
    if (contains(OLSDKLocalyticsKey)) trackLocalytics();
    if (contains(OLSDKUrbanAirshipKey)) trackUrbanAirship();
    if (contains(OLSDKMixpanelKey)) trackMixpanel();
    if (contains(OLSDKGoogleAnalyticsKey)) trackGoogleAnalytics();
    if (contains(OLSDKSegmentKey)) trackSegment();
}

bool OLAdaptiveSDKManager::localyticsIsInstalled() {
    return methodWithName("tagEvent:attributes:customerValueIncrease:", "LLLocalyticsManager");
}
bool OLAdaptiveSDKManager::urbanAirshipIsInstalled() { return methodWithName("addEvent:", "UAAnalytics"); }
bool OLAdaptiveSDKManager::mixpanelIsInstalled() { return methodWithName("track:", "Mixpanel"); }
bool OLAdaptiveSDKManager::googleAnalyticsIsInstalled() { return methodWithName("send:", "GAITrackerImpl"); }
// Here the class alone is enough; no operation is looked up, unlike the checks above.
bool OLAdaptiveSDKManager::tuneIsInstalled() { return rt::classExists("Tune"); }
bool OLAdaptiveSDKManager::segmentIsInstalled() { return rt::classExists("SEGAnalytics"); }

bool OLAdaptiveSDKManager::methodWithName(const std::string& selector, const std::string& className) {
    return rt::instancesRespondToSelector(className, selector);
}

void OLAdaptiveSDKManager::replaceMethodWithName(const std::string& selector, rt::Implementation imp,
                                                 const std::string& types, const std::string& className) {
    auto side = sideName(selector);
    // The side method has to exist before there is anything to exchange. If adding it fails, the
    // method returns with the class's own operation untouched.
    if (!rt::addMethod(className, side, std::move(imp), types)) {
        OL_LOG_DEBUG("Could not set up fetching for %@", className);
        return;
    }
    // This swaps rather than sets, so repeating it for the same pair would put the library's
    // implementation back in front.
    rt::exchangeImplementations(className, selector, side);
}

bool OLAdaptiveSDKManager::tuneIsConfigured() {
    auto defaults = platform::UserDefaults::standard();
    defaults->synchronize();
    return !defaults->objectForKey(TUUserId).isNull();
}

bool OLAdaptiveSDKManager::tuneIsCorrectlyConfigured() {
    auto defaults = platform::UserDefaults::standard();
    defaults->synchronize();
    Value stored = defaults->objectForKey(TUUserId);
    std::string device = OLValidator::deviceIdentifierText();
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold.
    for (auto& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the device text is upper-cased, so "ab1" matches a stored "AB1" but not a stored "ab1".
    // A missing or non-text entry gives false.
    return stored.isString() && *stored.string() == device;
}

// The replacement outlives this call: it copies `selector` but keeps `key` as a bare pointer, so
// `key` must have static lifetime, as the OLSDK constants do.
void OLAdaptiveSDKManager::mirrorNamedEvents(const char* key, const std::string& selector, const char* types,
                                             const char* className) {
    replaceMethodWithName(
        selector,
        [key, selector](const rt::ObjectPtr& self, const rt::Arguments& args) {
            // Arguments after the second are not mirrored, yet they still reach the library
            // because `args` is forwarded whole.
            return mirror(self, selector, args, keyed(key, valueAt(args, 0)), valueAt(args, 1));
        },
        types, className);
}

void OLAdaptiveSDKManager::trackLocalytics() {
    static platform::dispatch::Once once;
    once.run([this] {
        if (localyticsIsInstalled())
            mirrorNamedEvents(OLSDKLocalyticsKey, "tagEvent:attributes:customerValueIncrease:", "v@:@@@",
                              "LLLocalyticsManager");
    });
}

void OLAdaptiveSDKManager::trackUrbanAirship() {
    static platform::dispatch::Once once;
    once.run([this] {
        if (!urbanAirshipIsInstalled()) return;
        const std::string sel = "addEvent:";
        replaceMethodWithName(
            sel,
            [sel](const rt::ObjectPtr& self, const rt::Arguments& args) {
                std::optional<std::string> name;
                Value details;
                // The event is an object, for which valueAt would give null, so it is taken from
                // the argument directly.
                rt::ObjectPtr event = args.empty() ? nullptr : args[0].object;
                // Only custom events carry a name of the host's choosing.
                if (event && event->className() == "UACustomEvent") {
                    name = keyed(OLSDKUrbanAirshipKey, event->valueForKey("eventName"));
                    Dictionary d;
                    for (const char* key : {"interactionType", "interactionID", "transactionID"}) {
                        Value v = event->valueForKey(key);
                        if (!v.isNull()) d[key] = v;
                    }
                    // With none of the three properties set, details stay null instead of becoming
                    // an empty dictionary.
                    if (!d.empty()) details = Value(std::move(d));
                }
                return mirror(self, sel, args, name, details);
            },
            "v@:@", "UAAnalytics");
    });
}

void OLAdaptiveSDKManager::trackMixpanel() {
    static platform::dispatch::Once once;
    once.run([this] {
        if (mixpanelIsInstalled()) mirrorNamedEvents(OLSDKMixpanelKey, "track:properties:", "v@:@@", "Mixpanel");
    });
}

void OLAdaptiveSDKManager::trackGoogleAnalytics() {
    static platform::dispatch::Once once;
    once.run([this] {
        if (!googleAnalyticsIsInstalled()) return;
        const std::string sel = "send:";
        replaceMethodWithName(
            sel,
            [sel](const rt::ObjectPtr& self, const rt::Arguments& args) {
                const Value hit = valueAt(args, 0);
                std::optional<std::string> name;
                Value details;
                // A hit that is no dictionary, or of a type other than the two below, is forwarded
                // without an event.
                if (hit.isDictionary()) {
                    std::string type = textOf(hit["&t"]);
                    if (type == "screenview") {
                        // The tracker's current screen, as the tracker itself tells it.
                        Value screen = rt::send(self, "get:", {Value("&cd")});
                        // The hit's own screen name serves only when the tracker gives no text.
                        if (!screen.isString()) screen = hit["&cd"];
                        // Prefixed last, so screen "Home" gives "GA_screenview_Home"; with no
                        // screen name at all the event is still logged, as "GA_screenview_".
                        name = prefixedWithString("screenview_" + textOf(screen), OLSDKGoogleAnalyticsKey);
                    } else if (type == "event") {
                        // Category "Shop" and action "Buy" give "GA_Shop – Buy"; a missing part
                        // leaves its side of the dash empty.
                        name = prefixedWithString(textOf(hit["&ec"]) + " \u2013 " + textOf(hit["&ea"]),
                                                  OLSDKGoogleAnalyticsKey);
                        details = hit["&el"];
                    }
                }
                return mirror(self, sel, args, name, details);
            },
            "v@:@", "GAITrackerImpl");
    });
}

void OLAdaptiveSDKManager::trackSegment() {
    static platform::dispatch::Once once;
    once.run([this] {
        // The event's properties become the details; the options go to the library only.
        if (segmentIsInstalled())
            mirrorNamedEvents(OLSDKSegmentKey, "track:properties:options:", "v@:@@@", "SEGAnalytics");
    });
}

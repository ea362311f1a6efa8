#include "Managers/InApp Template Managers/OLInAppJSInterface.h"

#include <algorithm>

#include "App/OLBadge.h"
#include "App/OLOstrelsoft.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Platform/Dispatch.h"
#include "Platform/Uuid.h"
#include "Utils/OLBundle.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLHelpers.h"
#include "Utils/OLJSONLib.h"
#include "Views/OLWebViewInApp.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

const char* const OLInAppJSFunctionPrefix = "Ostrelmark.";

namespace {

// The envelope the page-side script posts: {"t": token, "b": body}.
const char* const kTokenKey = "t";
const char* const kBodyKey = "b";

// Text of another type and the empty text both give none, so logFromBody can refuse a missing name
// and an empty one with a single test.
std::optional<std::string> nonEmptyText(const Value& v) {
    if (const auto* s = v.string(); s && !s->empty()) return *s;
    return std::nullopt;
}

// The text elements of a list of identifiers.
std::vector<std::string> identifiersOf(const Array& list) {
    // Elements that are not text are skipped: ["a", 5, "b"] gives "a" and "b". Order and
    // duplicates are kept, and a list without any text gives an empty vector, which callers still
    // pass on.
    std::vector<std::string> out;
    for (const auto& v : list)
        if (const auto* s = v.string()) out.push_back(*s);
    return out;
}

// The set of a list's elements: each distinct element once, in first-seen order.
Value setOf(const Array& list) {
    // A linear search per element keeps the first-seen order without needing an ordering or a hash
    // of Value; the cost grows with the square of the list's length. ["b", "a", "b"] gives ["b",
    // "a"].
    Array out;
    for (const auto& v : list)
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    return Value(std::move(out));
}

// The object with a non-empty text "key" and its "value".
template <class F>
void withKeyAndValue(const Value& body, bool keyMayBeEmpty, F&& then) {
    // The key must be a text in both modes; `keyMayBeEmpty` only lifts the test for "". A missing
    // "value" reaches `then` as null rather than stopping the call, so each callback has to test
    // the type of its value itself.
    ol_with<Dictionary>(body, [&](const Dictionary& d) {
        auto key = d.find("key");
        if (key == d.end() || !key->second.string() || (!keyMayBeEmpty && key->second.string()->empty())) return;
        auto value = d.find("value");
        then(key->second, value == d.end() ? Value() : value->second);
    });
}

Value jsonOfMessages(const std::optional<std::vector<OLMessagePtr>>& messages) {
    // No list gives null, while an empty list is still serialized as an array. Null entries are
    // left out, so the array can be shorter than the list. A failed serialization also gives null,
    // which the page receives as no answer.
    if (!messages) return Value();
    Array list;
    for (const auto& m : *messages)
        if (m) list.push_back(m->JSONCompatibleEquivalentObject());
    auto text = OLJSONLib::JSONStringWithOptions(Value(std::move(list)), 1);
    return text ? Value(*text) : Value();
}

}  // namespace

OLInAppJSInterface::OLInAppJSInterface() : token_(platform::makeUUIDString()) {
    methodsDict_ = {
        {"logEvent", &OLInAppJSInterface::evalLogEvent},
        {"logError", &OLInAppJSInterface::evalLogError},
        {"setUserId", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserId>},
        {"setFirstName", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserFirstName>},
        {"setLastName", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserLastName>},
        {"setEmail", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserEmail>},
        {"setDateOfBirth", &OLInAppJSInterface::evalSetDateOfBirth},
        {"setGender", &OLInAppJSInterface::evalSetGender},
        {"setCountry", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserCountry>},
        {"setCity", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserCity>},
        {"setRegion", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserRegion>},
        {"setProfilePictureUrl", &OLInAppJSInterface::evalText<&OLOstrelsoft::setUserProfilePictureUrl>},
        {"setNumber", &OLInAppJSInterface::evalSetNumber},
        {"setString", &OLInAppJSInterface::evalSetString},
        {"setBoolean", &OLInAppJSInterface::evalSetBoolean},
        {"setDate", &OLInAppJSInterface::evalSetDate},
        {"setDateTime", &OLInAppJSInterface::evalSetDateTime},
        {"clear", &OLInAppJSInterface::evalText<&OLOstrelsoft::removeCustomUserAttributeForKey>},
        {"addToSet", &OLInAppJSInterface::evalAddToSet},
        {"removeFromSet", &OLInAppJSInterface::evalRemoveFromSet},
        {"clearSet", &OLInAppJSInterface::evalText<&OLOstrelsoft::deleteCustomUserAttributeSetForKey>},
        {"markAsReadInApp", &OLInAppJSInterface::evalIdentifiers<&OLInApp::markAsRead>},
        {"markAsUnreadInApp", &OLInAppJSInterface::evalIdentifiers<&OLInApp::markAsUnread>},
        {"deleteInApp", &OLInAppJSInterface::evalIdentifiers<&OLInApp::deleteIdentifiers>},
        {"markAsReadPush", &OLInAppJSInterface::evalIdentifiers<&OLPush::markAsRead>},
        {"markAsUnreadPush", &OLInAppJSInterface::evalIdentifiers<&OLPush::markAsUnread>},
        {"deletePush", &OLInAppJSInterface::evalIdentifiers<&OLPush::deleteIdentifiers>},
        {"close", &OLInAppJSInterface::evalClose},
        {"deepLinking", &OLInAppJSInterface::evalDeepLinking},
        {"setBadge", &OLInAppJSInterface::evalSetBadge},
        {"updateByBadge", &OLInAppJSInterface::evalUpdateByBadge},
        {"registerForPush", &OLInAppJSInterface::evalRegisterForPush},
        {"enableGeofencing", &OLInAppJSInterface::evalEnableGeofencing},
    };
    functionsDict_ = {
        {"getUserId", &OLInAppJSInterface::callGetUserId},
        {"getDeviceId", &OLInAppJSInterface::callGetDeviceId},
        {"getPush", &OLInAppJSInterface::callGetPush},
        {"getAllPush", &OLInAppJSInterface::callGetAllPush},
        {"getInApp", &OLInAppJSInterface::callGetInApp},
        {"getAllInApp", &OLInAppJSInterface::callGetAllInApp},
        {"isRegisteredForPushNotifications", &OLInAppJSInterface::callIsRegisteredForPushNotifications},
    };
}

std::shared_ptr<platform::WebViewConfiguration> OLInAppJSInterface::injectOLJavascriptInterface(
    const std::string& templateFolderURL) {
    auto configuration = platform::WebViewConfiguration::make();
    auto content = configuration->userContentController();
    if (auto script = OLBundle::resource("JSInterface", "js")) {
        // Wrapping the script in a function called at once makes the token a parameter instead of
        // a global that other scripts of the page could read. The line break before the closing
        // brace keeps a "//" comment on the script's last line from swallowing it. The token needs
        // no escaping, as a UUID text has only hexadecimal digits and hyphens.
        platform::UserScript user;
        // The token reaches the script only; the script runs only in the template folder's frames.
        user.source = "(function (OLBridgeToken) {\n" + *script + "\n})(\"" + token_ + "\");";
        // The script runs after the document is parsed, so inline scripts that run during parsing
        // cannot use the bridge yet.
        user.injectionTime = platform::UserScriptInjectionTime::AtDocumentEnd;
        user.forMainFrameOnly = false;
        user.allowList = {templateFolderURL + "*"};
        content->addUserScript(std::move(user));
    } else {
        OL_LOG_DEV("the page-side script JSInterface.js is missing: template pages cannot reach the library");
    }
    // shared_from_this() needs the bridge to be owned by a shared_ptr already, which is why it is
    // created through make() and not on the stack. The handlers are registered even when the
    // script is missing; messages without the token are then turned away on arrival.
    for (const auto& [name, method] : methodsDict_) content->addScriptMessageHandler(shared_from_this(), name);
    return configuration;
}

// The one gate for both messages and prompts. A null or non-text token fails at once; then the
// view must still exist, have a campaign, and that campaign must not be a custom-URL one. The view
// is asked at each call, so the answer follows the campaign it has now.
bool OLInAppJSInterface::answersTemplatePage(const Value& token) const {
    const auto* text = token.string();
    if (!text || *text != token_) return false;
    auto view = webView();
    return view && view->campaign() && !OLCampaignManager::isCustomUrlCampaign(view->campaign());
}

void OLInAppJSInterface::didReceiveScriptMessage(platform::UserContentController&, const platform::ScriptMessage& message) {
    OL_ASSERT_MAIN_THREAD();
    // Name, envelope and token are tested before the body is looked at, and a failure at any step
    // ends the call silently.
    auto method = methodsDict_.find(message.name);
    if (method == methodsDict_.end()) return;
    const auto* envelope = message.body.dictionary();
    if (!envelope) return;
    auto token = envelope->find(kTokenKey);
    if (token == envelope->end() || !answersTemplatePage(token->second)) return;  // not one of our frames
    // A missing body becomes null instead of an error, since some actions need none: a "close"
    // message with just {"t": token} still reaches evalClose.
    auto body = envelope->find(kBodyKey);
    (this->*(method->second))(body == envelope->end() ? Value() : body->second);
}

void OLInAppJSInterface::runJavaScriptTextInputPanel(platform::WebView&, const std::string& prompt,
                                                     const std::optional<std::string>& defaultText,
                                                     const platform::FrameInfo&,
                                                     std::function<void(std::optional<std::string>)> completion) {
    OL_ASSERT_MAIN_THREAD();
    // A prompt without the prefix gives no name and ends like an unknown function. Each path below
    // calls `completion` exactly once, because the page's prompt() blocks until it is answered.
    auto name = ol_trimmingPrefix(prompt, OLInAppJSFunctionPrefix);
    auto function = name ? functionsDict_.find(*name) : functionsDict_.end();
    if (function == functionsDict_.end()) {
        completion(std::nullopt);
        return;
    }
    // Both start as null, so a default text that is absent, not JSON or not an object leaves the
    // token null and the check below refuses the call. A full one looks like {"data": "42", "t":
    // token}, where "42" becomes the argument.
    Value argument, token;
    if (auto parsed = OLJSONLib::ol_jsonStringToObject(defaultText); parsed && parsed->dictionary()) {
        const auto& d = *parsed->dictionary();
        if (auto data = d.find("data"); data != d.end()) argument = data->second;
        if (auto t = d.find(kTokenKey); t != d.end()) token = t->second;
    }
    if (!answersTemplatePage(token)) {
        completion(std::nullopt);
        return;
    }
    // Only a text gets through to the page. A function that returned a number or a boolean would
    // look to the page as if it had no answer.
    Value answer = (this->*(function->second))(argument);
    if (const auto* text = answer.string())
        completion(*text);
    else
        completion(std::nullopt);
}

// ---------------------------------------------------------------- events

namespace {

// The event (or error) of a "logEvent" body: a non-empty name, details absent, text, a number (as its text) or an object.
template <class Log>
void logFromBody(const Value& body, Log log) {
    // A number is turned into its text first, so it passes the type test after it. Details of
    // another type, such as a list, drop the whole event instead of logging it without details:
    // {"name": "buy", "details": [1]} logs nothing.
    ol_with<Dictionary>(body, [&](const Dictionary& d) {
        auto name = d.find("name");
        if (name == d.end() || !nonEmptyText(name->second)) return;
        auto found = d.find("details");
        Value details = found == d.end() ? Value() : found->second;
        if (details.isNumber()) details = Value(details.description());
        if (!(details.isNull() || details.string() || details.dictionary())) return;
        log(name->second, details);
    });
}

}  // namespace

void OLInAppJSInterface::evalLogEvent(const Value& body) {
    logFromBody(body, [](const Value& name, const Value& details) { OLOstrelsoft::logEventWithName(name, details); });
}

void OLInAppJSInterface::evalLogError(const Value& body) {
    logFromBody(body, [](const Value& name, const Value& details) { OLOstrelsoft::logErrorWithName(name, details); });
}

// ---------------------------------------------------------------- user identity

template <bool (*Set)(const Value&)>
void OLInAppJSInterface::evalText(const Value& body) {
    ol_with<std::string>(body, [](const std::string& text) { Set(Value(text)); });
}

void OLInAppJSInterface::evalSetDateOfBirth(const Value& body) {
    ol_with<std::string>(body, [](const std::string& v) {
        if (auto date = OLDateFormatterCache::dateFormatterBirth().dateFromString(v)) OLOstrelsoft::setUserDateBirth(Value(*date));
    });
}
void OLInAppJSInterface::evalSetGender(const Value& body) {
    ol_with<double>(body, [](double v) { OLOstrelsoft::setUserGender(static_cast<std::int64_t>(v)); });
}

// ---------------------------------------------------------------- custom attributes

void OLInAppJSInterface::evalSetNumber(const Value& body) {
    withKeyAndValue(body, false, [](const Value& key, const Value& value) {
        if (value.isNumber()) OLOstrelsoft::setDouble(*value.doubleValue(), key);
    });
}
void OLInAppJSInterface::evalSetString(const Value& body) {
    withKeyAndValue(body, false, [](const Value& key, const Value& value) {
        if (value.string()) OLOstrelsoft::setString(value, key);
    });
}
void OLInAppJSInterface::evalSetBoolean(const Value& body) {
    withKeyAndValue(body, false, [](const Value& key, const Value& value) {
        if (value.isNumber()) OLOstrelsoft::setBoolean(*value.doubleValue() != 0, key);
    });
}
void OLInAppJSInterface::evalSetDate(const Value& body) {
    withKeyAndValue(body, true, [](const Value& key, const Value& value) {
        if (value.isDate()) OLOstrelsoft::setDate(value, key);
    });
}
void OLInAppJSInterface::evalSetDateTime(const Value& body) {
    withKeyAndValue(body, true, [](const Value& key, const Value& value) {
        if (value.isDate()) OLOstrelsoft::setDateTime(value, key);
    });
}
void OLInAppJSInterface::evalAddToSet(const Value& body) {
    withKeyAndValue(body, false, [](const Value& key, const Value& value) {
        if (const auto* list = value.array()) OLOstrelsoft::addCustomUserAttributeSetToSetWithKey(setOf(*list), key);
    });
}
void OLInAppJSInterface::evalRemoveFromSet(const Value& body) {
    withKeyAndValue(body, false, [](const Value& key, const Value& value) {
        if (const auto* list = value.array()) OLOstrelsoft::removeCustomUserAtributeSet(setOf(*list), key);
    });
}

// ---------------------------------------------------------------- inbox

template <bool (*Call)(const std::vector<std::string>&)>
void OLInAppJSInterface::evalIdentifiers(const Value& body) {
    ol_with<Array>(body, [](const Array& ids) { Call(identifiersOf(ids)); });
}

// ---------------------------------------------------------------- the message, the device

void OLInAppJSInterface::evalClose(const Value&) {
    // Closing is queued so that it starts after the handling of the page's own message has
    // returned. The block holds the view weakly: it neither prolongs the view's life nor fails if
    // the view has gone by then.
    std::weak_ptr<OLWebViewInApp> weak = webView_;
    platform::dispatch::Queue::main().async([weak] {
        if (auto view = weak.lock()) view->close();
    });
}

void OLInAppJSInterface::evalDeepLinking(const Value& body) {
    // The shape is tested before queueing, so nothing is posted for a body that is not an object.
    // The block captures `body` by value because the reference belongs to a message that may be
    // gone when the block runs.
    if (!body.dictionary()) return;
    std::weak_ptr<OLWebViewInApp> weak = webView_;
    platform::dispatch::Queue::main().async([weak, body] {
        if (auto view = weak.lock()) view->userActionWithIdentifier(std::nullopt, body);
    });
}

void OLInAppJSInterface::evalSetBadge(const Value& body) {
    // The conversion cuts towards zero, here and in evalUpdateByBadge: 2.9 becomes 2 and -1.5
    // becomes -1.
    ol_with<double>(body, [](double n) { OLBadge::setBadge(static_cast<long>(n)); });
}
void OLInAppJSInterface::evalUpdateByBadge(const Value& body) {
    ol_with<double>(body, [](double n) { OLBadge::updateBadgeBy(static_cast<long>(n)); });
}
void OLInAppJSInterface::evalRegisterForPush(const Value&) { OLOstrelsoft::registerForPush(); }
void OLInAppJSInterface::evalEnableGeofencing(const Value&) { OLOstrelsoft::enableGeoffencing(); }

// ---------------------------------------------------------------- functions

Value OLInAppJSInterface::callGetUserId(const Value&) {
    // Without a current user the answer is null, and the page's prompt() returns null.
    auto id = OLOstrelsoft::currentUserIdentifier();
    return id ? Value(*id) : Value();
}
Value OLInAppJSInterface::callGetDeviceId(const Value&) {
    auto id = OLOstrelsoft::deviceUUID();
    return id ? Value(*id) : Value();
}
Value OLInAppJSInterface::callGetPush(const Value& argument) {
    // The list is fetched anew for each call, so the page sees its present state, at the cost of a
    // linear search.
    auto text = findMessageWithId(OLPush::all(), argument);
    return text ? Value(*text) : Value();
}
Value OLInAppJSInterface::callGetAllPush(const Value&) { return jsonOfMessages(OLPush::all()); }
Value OLInAppJSInterface::callGetInApp(const Value& argument) {
    auto text = findMessageWithId(OLInApp::all(), argument);
    return text ? Value(*text) : Value();
}
Value OLInAppJSInterface::callGetAllInApp(const Value&) { return jsonOfMessages(OLInApp::all()); }
Value OLInAppJSInterface::callIsRegisteredForPushNotifications(const Value&) {
    // The answer is a text because the prompt can return nothing else. The page has to compare it
    // with "true", since the text "false" counts as true in a JavaScript condition.
    return Value(std::string(OLOstrelsoft::isRegisteredForPushNotifications() ? "true" : "false"));
}

std::optional<std::string> OLInAppJSInterface::findMessageWithId(const std::optional<std::vector<OLMessagePtr>>& messages,
                                                                 const Value& identifier) {
    // The identifier must be a text: the number 42 finds nothing even if a message "42" exists.
    // Null entries are skipped and the first match ends the search, also when its serialization
    // fails and gives none.
    const auto* id = identifier.string();
    if (!id || !messages) return std::nullopt;
    for (const auto& m : *messages)
        if (m && m->identifier == *id) return OLJSONLib::JSONStringWithOptions(m->JSONCompatibleEquivalentObject(), 0);
    return std::nullopt;
}

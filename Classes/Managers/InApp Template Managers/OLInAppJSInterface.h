// The bridge between a template page and the library. The in-app web view
// makes one per view and makes it its UI delegate; for a template page it
// takes its configuration from `injectOLJavascriptInterface`: the page-side
// script (the library's resource "JSInterface.js") and 33 message handlers.
//
// Pages reach the library two ways: actions post a value to the handler of
// their name; functions call prompt() with "Ostrelmark." and the function's
// name, and a JSON default text whose "data" member is the argument.
//
// Only the library's own template pages get answers. The page-side script is
// run only in frames whose URL lies in the campaign's template folder (the
// engine checks each frame) and carries a token of this bridge; messages and
// prompts without it, and every prompt of a rich page, are answered with
// nothing. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/OLInbox.h"
#include "Platform/Value.h"
#include "Platform/WebView.h"

class OLWebViewInApp;

// The prefix of the functions' prompt text.
extern const char* const OLInAppJSFunctionPrefix;  // "Ostrelmark."

class OLInAppJSInterface : public platform::WebViewUIDelegate,
                           public platform::ScriptMessageHandler,
                           public std::enable_shared_from_this<OLInAppJSInterface> {
public:
    using Ptr = std::shared_ptr<OLInAppJSInterface>;
    static Ptr make() { return std::make_shared<OLInAppJSInterface>(); }
    OLInAppJSInterface();

    using Method = void (OLInAppJSInterface::*)(const platform::Value& body);
    using Function = platform::Value (OLInAppJSInterface::*)(const platform::Value& argument);
    const std::map<std::string, Method>& methodsDict() const { return methodsDict_; }
    const std::map<std::string, Function>& functionsDict() const { return functionsDict_; }

    // A new configuration for a template page of the campaign's folder
    // (a file URL of the folder, ending in "/"): the page-side script in every
    // frame of that folder, and the handlers. Without the resource, no script.
    std::shared_ptr<platform::WebViewConfiguration> injectOLJavascriptInterface(const std::string& templateFolderURL);

    // The web view served (weak).
    std::shared_ptr<OLWebViewInApp> webView() const { return webView_.lock(); }
    void setWebView(std::weak_ptr<OLWebViewInApp> webView) { webView_ = std::move(webView); }

    void didReceiveScriptMessage(platform::UserContentController& controller, const platform::ScriptMessage& message) override;
    bool respondsTo(Operation op) const override { return op == Operation::RunJavaScriptTextInputPanel; }
    void runJavaScriptTextInputPanel(platform::WebView& webView, const std::string& prompt,
                                     const std::optional<std::string>& defaultText, const platform::FrameInfo& frame,
                                     std::function<void(std::optional<std::string>)> completion) override;

    // Handlers, one per message. The messages that hand their body to one
    // call of the library as it is share a handler: the tables name the call.
    //
    // A text (a value, or the attribute key of "clear" and "clearSet").
    template <bool (*Set)(const platform::Value&)>
    void evalText(const platform::Value& body);
    // A list of message identifiers (its text elements).
    template <bool (*Call)(const std::vector<std::string>&)>
    void evalIdentifiers(const platform::Value& body);
    void evalLogEvent(const platform::Value& body);
    void evalLogError(const platform::Value& body);
    void evalSetDateOfBirth(const platform::Value& body);
    void evalSetGender(const platform::Value& body);
    void evalSetNumber(const platform::Value& body);
    void evalSetString(const platform::Value& body);
    void evalSetBoolean(const platform::Value& body);
    void evalSetDate(const platform::Value& body);
    void evalSetDateTime(const platform::Value& body);
    void evalAddToSet(const platform::Value& body);
    void evalRemoveFromSet(const platform::Value& body);
    void evalClose(const platform::Value& body);
    void evalDeepLinking(const platform::Value& body);
    void evalSetBadge(const platform::Value& body);
    void evalUpdateByBadge(const platform::Value& body);
    void evalRegisterForPush(const platform::Value& body);
    void evalEnableGeofencing(const platform::Value& body);

    // Functions: a text answer, or null.
    platform::Value callGetUserId(const platform::Value& argument);
    platform::Value callGetDeviceId(const platform::Value& argument);
    platform::Value callGetPush(const platform::Value& argument);
    platform::Value callGetAllPush(const platform::Value& argument);
    platform::Value callGetInApp(const platform::Value& argument);
    platform::Value callGetAllInApp(const platform::Value& argument);
    platform::Value callIsRegisteredForPushNotifications(const platform::Value& argument);

    // The compact JSON text of the first message with that identifier (a text), or none.
    static std::optional<std::string> findMessageWithId(const std::optional<std::vector<OLMessagePtr>>& messages,
                                                        const platform::Value& identifier);

private:
    // Whether a call carrying `token` comes from one of this bridge's template pages.
    bool answersTemplatePage(const platform::Value& token) const;

    std::map<std::string, Method> methodsDict_;
    std::map<std::string, Function> functionsDict_;
    std::weak_ptr<OLWebViewInApp> webView_;
    // Handed only to the page-side script, which runs only in the template folder's frames.
    std::string token_;
};

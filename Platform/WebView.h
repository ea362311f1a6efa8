// The web view: a real WebKitGTK engine behind a view of the simulated screen,
// loaded when the first web view is made (see setEngineModulePath). Each web
// view renders in an offscreen window of its frame's size (headless
// under Xvfb). Pages, their scripts, user scripts, message handlers and prompt
// answers are the engine's own; its events reach the delegates on the main
// queue, in the order the engine raised them (the main queue's pump also runs
// the engine's event loop). Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Value.h"
#include "Platform/View.h"

namespace platform {

class WebView;
class UserContentController;

namespace web {
class Engine;
}

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
    UserScript(std::string source = {}, UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentEnd,
               bool forMainFrameOnly = false, std::vector<std::string> allowList = {})
        : source(std::move(source)),
          injectionTime(injectionTime),
          forMainFrameOnly(forMainFrameOnly),
          allowList(std::move(allowList)) {}
    std::string source;
    UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentEnd;
    bool forMainFrameOnly = false;
    // When not empty, the script runs only in frames whose URL matches one of
    // these patterns (the engine checks each frame): "scheme://host/path",
    // where "*" in the path stands for any text, e.g. "file:///data/page/*".
    std::vector<std::string> allowList;
};

// The frame a script message or panel came from. The installed engine does not
// name the frame of a script message: `url` is then empty.
struct FrameInfo {
    bool isMainFrame = true;
    std::optional<std::string> url;
};

struct ScriptMessage {
    std::string name;
    // The posted value: null, boolean, number, text, date, array or dictionary.
    Value body;
    FrameInfo frameInfo;
    std::weak_ptr<WebView> webView;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    virtual void didReceiveScriptMessage(UserContentController& controller, const ScriptMessage& message) = 0;
};

// User scripts and message handlers shared by the web views made with it.
// A page reaches a handler as window.webkit.messageHandlers.NAME.postMessage(body).
// The controller keeps its handlers (strong references).
class UserContentController : public std::enable_shared_from_this<UserContentController> {
public:
    UserContentController();
    ~UserContentController();
    static std::shared_ptr<UserContentController> make() { return std::make_shared<UserContentController>(); }

    void addUserScript(UserScript script);
    void removeAllUserScripts();
    const std::vector<UserScript>& userScripts() const { return scripts_; }

    // Adds a handler under `name`; false when the name is taken.
    bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name);
    void removeScriptMessageHandler(const std::string& name);
    std::vector<std::string> scriptMessageHandlerNames() const;

    // Inside the platform layer: the engine's side, and the web views using the controller.
    struct Impl;
    Impl* impl() { return impl_.get(); }
    void attachView(WebView* view);
    void detachView(WebView* view);

private:
    std::vector<UserScript> scripts_;
    std::map<std::string, std::shared_ptr<ScriptMessageHandler>> handlers_;
    std::unique_ptr<Impl> impl_;
    friend struct Impl;
};

class WebViewConfiguration {
public:
    static std::shared_ptr<WebViewConfiguration> make() { return std::make_shared<WebViewConfiguration>(); }
    std::shared_ptr<UserContentController> userContentController() const { return ucc_; }
    void setUserContentController(std::shared_ptr<UserContentController> c) { ucc_ = std::move(c); }

private:
    std::shared_ptr<UserContentController> ucc_ = UserContentController::make();
};

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };
enum class NavigationActionPolicy { Cancel, Allow };

struct NavigationAction {
    std::string url;
    NavigationType navigationType = NavigationType::Other;
    // False for a load meant for another frame or a new window.
    bool targetIsMainFrame = true;
};

// One load, as the load calls return it and the delegate calls name it.
using Navigation = long;

class WebViewNavigationDelegate {
public:
    enum class Operation {
        DecidePolicyForNavigationAction,
        DidStartProvisionalNavigation,
        DidCommitNavigation,
        DidFinishNavigation,
        DidFailNavigation,
        DidFailProvisionalNavigation,
    };
    virtual ~WebViewNavigationDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }

    // Call the handler exactly once (now or later).
    virtual void decidePolicyForNavigationAction(WebView&, const NavigationAction&,
                                                 std::function<void(NavigationActionPolicy)> decisionHandler) {
        decisionHandler(NavigationActionPolicy::Allow);
    }
    virtual void didStartProvisionalNavigation(WebView&, Navigation) {}
    virtual void didCommitNavigation(WebView&, Navigation) {}
    virtual void didFinishNavigation(WebView&, Navigation) {}
    // After the page's content started arriving.
    virtual void didFailNavigation(WebView&, Navigation, const Error&) {}
    // Before any content arrived (unreachable, unknown host, missing file...).
    virtual void didFailProvisionalNavigation(WebView&, Navigation, const Error&) {}
};

class WebViewUIDelegate {
public:
    enum class Operation { RunJavaScriptAlertPanel, RunJavaScriptConfirmPanel, RunJavaScriptTextInputPanel };
    virtual ~WebViewUIDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }

    // The page waits until the completion is called (exactly once).
    virtual void runJavaScriptAlertPanel(WebView&, const std::string& message, const FrameInfo&,
                                         std::function<void()> completion) {
        (void)message;
        completion();
    }
    virtual void runJavaScriptConfirmPanel(WebView&, const std::string& message, const FrameInfo&,
                                           std::function<void(bool)> completion) {
        (void)message;
        completion(false);
    }
    // prompt(text, defaultText): the answer is what prompt() returns (none: null).
    virtual void runJavaScriptTextInputPanel(WebView&, const std::string& prompt,
                                             const std::optional<std::string>& defaultText, const FrameInfo&,
                                             std::function<void(std::optional<std::string>)> completion) {
        (void)prompt;
        (void)defaultText;
        completion(std::nullopt);
    }
};

class WebView : public View {
public:
    // A web view of `frame` with the configuration (a new one when none).
    // Check isUsable(): without a display the engine cannot start.
    explicit WebView(Rect frame = {}, std::shared_ptr<WebViewConfiguration> configuration = nullptr);
    ~WebView() override;
    // The view, or none when the engine cannot start.
    static std::shared_ptr<WebView> make(Rect frame = {}, std::shared_ptr<WebViewConfiguration> configuration = nullptr);
    // Whether web views can be made in this process (loads and starts the
    // engine on first call).
    static bool engineAvailable();
    // The web engine is a module of its own (libolwebengine.so), loaded when
    // the first web view is made. By default it is looked for beside the
    // program, then in the folders the dynamic loader searches for the
    // program (LD_LIBRARY_PATH, the program's run path, which the package
    // gives a host, the system's folders), then in the install folder. A path
    // given here (before the first web view), or
    // else in the environment variable OL_WEB_ENGINE_MODULE, is the only place
    // tried. Without the module there are no web views: one system-log line
    // says what was tried.
    static void setEngineModulePath(std::string path);

    std::string className() const override { return "WebView"; }
    bool isUsable() const { return engine_ != nullptr; }
    std::shared_ptr<WebViewConfiguration> configuration() const { return configuration_; }

    // Delegates are not owned.
    std::shared_ptr<WebViewNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) {
        navigationDelegate_ = std::move(delegate);
    }
    std::shared_ptr<WebViewUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }

    // Loads. Each answers the navigation it started (0 when the view is unusable).
    Navigation loadRequest(const std::string& url);
    // A local page; navigations to other local files outside `readAccessURL`
    // (a file URL of a folder or a file) are refused, and what the page loads
    // (scripts, images, styles, frames, fetches) comes from inside it or over
    // https only: other files, plain http and other schemes are blocked.
    Navigation loadFileURL(const std::string& fileURL, const std::string& readAccessURL);
    Navigation loadHTMLString(const std::string& html, const std::string& baseURL);
    void stopLoading();
    virtual Navigation reload();
    // True from a load's start until it finished or failed (as the delegates saw it).
    bool isLoading() const { return loading_; }
    // The page's URL (empty before the first load).
    std::string URL() const;

    // Runs a script in the page's main frame; the completion gets its result
    // (null for undefined) or an error (a script exception, an unusable view).
    void evaluateJavaScript(const std::string& script,
                            std::function<void(const Value& result, const std::optional<Error>& error)> completion = {});

    // A PNG of what the view shows now, at its frame's size.
    void takeSnapshot(std::function<void(std::optional<std::string> png, std::optional<Error> error)> completion);

    // The scroll view's switches (kept; pages are laid out to the frame).
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }

    void frameDidChange() override;
    // Runs the process-wide removal hook first (see setRemovalHook).
    void removeFromSuperview() override;

    // A step run before any web view (of either kind) leaves its superview,
    // in force for every web view of the process (none by default).
    static void setRemovalHook(std::function<void(View&)> hook);
    static void runRemovalHook(View& view);

    struct Client;

private:
    std::shared_ptr<WebViewConfiguration> configuration_;
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    std::unique_ptr<web::Engine> engine_;
    std::unique_ptr<Client> client_;
    bool loading_ = false;
    bool scrollEnabled_ = true;
    bool bounces_ = true;
    std::string readAccessPrefix_;
    friend struct Client;
};

}  // namespace platform

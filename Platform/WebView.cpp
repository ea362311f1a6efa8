/*
 * Passes a web view's calls to its web::Engine and turns the engine's callbacks into delegate
 * calls. A load sets the read access prefix and the loading flag, then hands over; the engine
 * answers through Client, which checks local navigations against that prefix, asks the delegates
 * and clears the flag when the load ends. Questions from the engine carry an answer block, and a
 * default answer goes back when the delegate is absent or does not respond. Without an engine the
 * view still exists, but loads answer 0 and completions get an error.
 */
#include "Platform/WebView.h"

#include <algorithm>
#include <cmath>

#include "Platform/Dispatch.h"
#include "Platform/WebEngine.h"

namespace platform {

namespace {
// The read access check compares plain text, so a path that climbs would pass it: with the prefix
// /data/page/, the path /data/page/../other.html starts correctly yet lies outside. An encoded dot
// is refused wherever it stands, even in a harmless name such as a%2eb.html.
bool hasDotDot(const std::string& url) { return url.find("/../") != std::string::npos || url.find("%2e") != std::string::npos || url.find("%2E") != std::string::npos; }
}  // namespace

struct WebView::Client : web::EngineClient {
    WebView* view;
    explicit Client(WebView* v) : view(v) {}

    // Held during a delegate call, because the delegate may drop the last reference to the view.
    // It needs a view owned by a shared_ptr; otherwise shared_from_this throws.
    std::shared_ptr<WebView> self() { return std::static_pointer_cast<WebView>(view->shared_from_this()); }

    void engineDecide(const NavigationAction& action, std::function<void(bool)> answer) override {
        auto keep = self();
        const auto& prefix = view->readAccessPrefix_;
        // Runs before the delegate is asked, so a delegate cannot allow a file outside the folder.
        // An empty prefix, as after loadRequest or loadHTMLString, turns the check off, and other
        // schemes go straight on to the delegate.
        if (!prefix.empty() && action.url.rfind("file:", 0) == 0 &&
            (action.url.rfind(prefix, 0) != 0 || hasDotDot(action.url))) {
            answer(false);
            // Only a refused main frame ends the load and is reported; a refusal for another frame
            // leaves the loading flag alone and tells nobody. The report carries navigation 0
            // because the engine's question names no navigation.
            if (action.targetIsMainFrame) {
                view->loading_ = false;
                if (auto d = view->navigationDelegate();
                    d && d->respondsTo(WebViewNavigationDelegate::Operation::DidFailProvisionalNavigation))
                    d->didFailProvisionalNavigation(*view, 0, makeURLError(url_error::NoPermissionsToReadFile, action.url, "outside the read access"));
            }
            return;
        }
        auto d = view->navigationDelegate();
        if (!d || !d->respondsTo(WebViewNavigationDelegate::Operation::DecidePolicyForNavigationAction)) {
            answer(true);
            return;
        }
        auto once = std::make_shared<web::OnceCall<NavigationActionPolicy>>(
            [answer](NavigationActionPolicy p) { answer(p == NavigationActionPolicy::Allow); },
            [answer] { answer(false); });
        d->decidePolicyForNavigationAction(*view, action, [once](NavigationActionPolicy p) { (*once)(p); });
    }

    template <class F>
    void tell(WebViewNavigationDelegate::Operation op, F f) {
        auto keep = self();
        if (auto d = view->navigationDelegate(); d && d->respondsTo(op)) f(*d);
    }

    void engineStarted(Navigation n) override {
        // Also covers navigations the page began itself, where no load call has set the flag.
        view->loading_ = true;
        tell(WebViewNavigationDelegate::Operation::DidStartProvisionalNavigation,
             [&](auto& d) { d.didStartProvisionalNavigation(*view, n); });
    }
    void engineCommitted(Navigation n) override {
        tell(WebViewNavigationDelegate::Operation::DidCommitNavigation, [&](auto& d) { d.didCommitNavigation(*view, n); });
    }
    void engineFinished(Navigation n) override {
        // Cleared before the delegate is told, so that isLoading() is already false inside
        // didFinishNavigation, and a load started there is not marked as ended afterwards.
        view->loading_ = false;
        tell(WebViewNavigationDelegate::Operation::DidFinishNavigation, [&](auto& d) { d.didFinishNavigation(*view, n); });
    }
    void engineFailed(Navigation n, const Error& e, bool provisional) override {
        view->loading_ = false;
        if (provisional)
            tell(WebViewNavigationDelegate::Operation::DidFailProvisionalNavigation,
                 [&](auto& d) { d.didFailProvisionalNavigation(*view, n, e); });
        else
            tell(WebViewNavigationDelegate::Operation::DidFailNavigation,
                 [&](auto& d) { d.didFailNavigation(*view, n, e); });
    }

    void engineDialog(const web::DialogRequest& r,
                      std::function<void(std::optional<std::string>, bool)> answer) override {
        auto keep = self();
        auto d = view->uiDelegate();
        FrameInfo frame{true, view->URL()};
        using Op = WebViewUIDelegate::Operation;
        switch (r.kind) {
            case web::DialogRequest::Kind::Alert: {
                if (!d || !d->respondsTo(Op::RunJavaScriptAlertPanel)) return answer(std::nullopt, false);
                auto once = std::make_shared<web::OnceCall<>>([answer] { answer(std::nullopt, false); },
                                                              [answer] { answer(std::nullopt, false); });
                d->runJavaScriptAlertPanel(*view, r.message, frame, [once] { (*once)(); });
                break;
            }
            case web::DialogRequest::Kind::Confirm: {
                if (!d || !d->respondsTo(Op::RunJavaScriptConfirmPanel)) return answer(std::nullopt, false);
                auto once = std::make_shared<web::OnceCall<bool>>([answer](bool ok) { answer(std::nullopt, ok); },
                                                                  [answer] { answer(std::nullopt, false); });
                d->runJavaScriptConfirmPanel(*view, r.message, frame, [once](bool ok) { (*once)(ok); });
                break;
            }
            case web::DialogRequest::Kind::Prompt: {
                if (!d || !d->respondsTo(Op::RunJavaScriptTextInputPanel)) return answer(std::nullopt, false);
                // A prompt answered by the delegate passes true even with no text, while one that
                // no delegate handles passes false, so the engine receives two different answers.
                auto once = std::make_shared<web::OnceCall<std::optional<std::string>>>(
                    [answer](std::optional<std::string> t) { answer(std::move(t), true); },
                    [answer] { answer(std::nullopt, false); });
                d->runJavaScriptTextInputPanel(*view, r.message, r.defaultText, frame,
                                               [once](std::optional<std::string> t) { (*once)(std::move(t)); });
                break;
            }
        }
    }
};

WebView::WebView(Rect frame, std::shared_ptr<WebViewConfiguration> configuration)
    : View(frame), configuration_(configuration ? std::move(configuration) : WebViewConfiguration::make()) {
    OL_ASSERT_MAIN_THREAD();
    // The engine is given a reference to the client, so the client must exist first.
    client_ = std::make_unique<Client>(this);
    auto ucc = configuration_->userContentController();
    engine_ = web::Engine::create(*client_, frame.size(), ucc.get());
    if (engine_ && ucc) ucc->attachView(this);
}

WebView::~WebView() {
    if (auto ucc = configuration_->userContentController()) ucc->detachView(this);
    // Members go in reverse order of declaration, which would destroy client_ while the engine
    // still refers to it. Resetting the engine here ends it first.
    engine_.reset();
}

std::shared_ptr<WebView> WebView::make(Rect frame, std::shared_ptr<WebViewConfiguration> configuration) {
    auto v = std::make_shared<WebView>(frame, std::move(configuration));
    if (!v->isUsable()) return nullptr;
    return v;
}

bool WebView::engineAvailable() { return web::Engine::available(); }

Navigation WebView::loadRequest(const std::string& url) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return 0;
    // Drops the limit of an earlier loadFileURL. It must change before the engine is called, since
    // engineDecide reads it for the new load.
    readAccessPrefix_.clear();
    loading_ = true;
    return engine_->loadURI(url);
}

Navigation WebView::loadFileURL(const std::string& fileURL, const std::string& readAccessURL) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return 0;
    readAccessPrefix_ = web::folderOfFileURL(readAccessURL);
    // Falls back to the page's own folder, because an empty prefix would turn off the check in
    // engineDecide.
    if (readAccessPrefix_.empty()) readAccessPrefix_ = web::folderOfFileURL(fileURL);
    loading_ = true;
    return engine_->loadLocalURI(fileURL, readAccessPrefix_);
}

Navigation WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return 0;
    readAccessPrefix_.clear();
    loading_ = true;
    return engine_->loadHTML(html, baseURL);
}

void WebView::stopLoading() {
    OL_ASSERT_MAIN_THREAD();
    if (engine_) engine_->stop();
}

Navigation WebView::reload() {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return 0;
    loading_ = true;
    return engine_->reload();
}

std::string WebView::URL() const { return engine_ ? engine_->uri() : std::string(); }

void WebView::evaluateJavaScript(const std::string& script,
                                 std::function<void(const Value&, const std::optional<Error>&)> completion) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) {
        if (completion) completion(Value(), Error{kWebKitErrorDomain, 1, "the web view has no engine", {}});
        return;
    }
    engine_->evaluate(script, [completion](const Value& v, const std::optional<Error>& e, const std::string&) {
        if (completion) completion(v, e);
    });
}

void WebView::takeSnapshot(std::function<void(std::optional<std::string>, std::optional<Error>)> completion) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) {
        if (completion) completion(std::nullopt, Error{kWebKitErrorDomain, 1, "the web view has no engine", {}});
        return;
    }
    engine_->snapshot(std::move(completion));
}

namespace {
std::function<void(View&)>& removalHook() {
    // Allocated once and never freed, so the hook is still usable by a view that goes away during
    // process exit, when static objects are being destroyed.
    static auto* h = new std::function<void(View&)>;
    return *h;
}
}  // namespace

void WebView::setRemovalHook(std::function<void(View&)> hook) {
    OL_ASSERT_MAIN_THREAD();
    removalHook() = std::move(hook);
}

void WebView::runRemovalHook(View& view) {
    if (auto& h = removalHook()) h(view);
}

void WebView::removeFromSuperview() {
    runRemovalHook(*this);
    View::removeFromSuperview();
}

void WebView::frameDidChange() {
    if (engine_) engine_->resize(frame().size());
}

}  // namespace platform

/*
 * Puts the older delegate interface on top of the shared web engine. Load calls record the request
 * and the loading state and then start the engine; the engine reports back through Client, which
 * updates that state and passes the event to the delegate. When no engine could be created, loads
 * do nothing and script evaluation gives an empty text.
 */
#include "Platform/LegacyWebView.h"

#include "Platform/Dispatch.h"
#include "Platform/WebEngine.h"

namespace platform {

struct LegacyWebView::Client : web::EngineClient {
    LegacyWebView* view;
    explicit Client(LegacyWebView* v) : view(v) {}
    // Holds the view during a callback, since the delegate may drop the last other reference to
    // it. This needs a view owned by a shared_ptr, as make() creates it; otherwise
    // shared_from_this throws.
    std::shared_ptr<View> keep() { return view->shared_from_this(); }

    template <class F>
    void tell(LegacyWebViewDelegate::Operation op, F f) {
        auto k = keep();
        // delegate() locks the weak pointer, so the delegate also lives until its call returns.
        // The callers below change loading_ first, so isLoading() already gives the new state
        // inside the callback.
        if (auto d = view->delegate(); d && d->respondsTo(op)) f(*d);
    }

    void engineDecide(const NavigationAction& action, std::function<void(bool)> answer) override {
        auto k = keep();
        // Without a delegate, or with one that does not respond to this operation, the navigation
        // is allowed.
        bool allow = true;
        if (auto d = view->delegate(); d && d->respondsTo(LegacyWebViewDelegate::Operation::ShouldStartLoadWithRequest))
            allow = d->shouldStartLoadWithRequest(*view, action.url, action.navigationType);
        // A refused navigation or one in a subframe leaves request() unchanged.
        if (allow && action.targetIsMainFrame) view->request_ = action.url;
        answer(allow);
    }
    void engineStarted(Navigation) override {
        view->loading_ = true;
        tell(LegacyWebViewDelegate::Operation::DidStartLoad, [&](auto& d) { d.webViewDidStartLoad(*view); });
    }
    void engineCommitted(Navigation) override {}
    void engineFinished(Navigation) override {
        view->loading_ = false;
        tell(LegacyWebViewDelegate::Operation::DidFinishLoad, [&](auto& d) { d.webViewDidFinishLoad(*view); });
    }
    void engineFailed(Navigation, const Error& e, bool) override {
        view->loading_ = false;
        tell(LegacyWebViewDelegate::Operation::DidFailLoadWithError, [&](auto& d) { d.didFailLoadWithError(*view, e); });
    }
    // The older view shows no script panels: alerts pass, confirms say no, prompts answer null.
    void engineDialog(const web::DialogRequest&, std::function<void(std::optional<std::string>, bool)> answer) override {
        answer(std::nullopt, false);
    }
};

LegacyWebView::LegacyWebView(Rect frame, std::shared_ptr<UserContentController> content)
    : View(frame), content_(std::move(content)) {
    OL_ASSERT_MAIN_THREAD();
    // The client must exist first, because the engine is handed a reference to it. The engine gets
    // only a raw pointer to the content controller, which content_ keeps alive.
    client_ = std::make_unique<Client>(this);
    engine_ = web::Engine::create(*client_, frame.size(), content_.get());
}

// Members are destroyed in reverse order, so client_ would go before engine_. The explicit reset
// ends the engine while its client still exists.
LegacyWebView::~LegacyWebView() { engine_.reset(); }

std::shared_ptr<LegacyWebView> LegacyWebView::make(Rect frame, std::shared_ptr<UserContentController> content) {
    auto v = std::make_shared<LegacyWebView>(frame, std::move(content));
    if (!v->isUsable()) return nullptr;
    return v;
}

void LegacyWebView::loadRequest(const std::string& url) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return;
    // The state is set before the engine is called, so a callback arriving during the call finds
    // it up to date and is not overwritten afterwards.
    request_ = url;
    loading_ = true;
    engine_->loadURI(url);
}

void LegacyWebView::loadFileURL(const std::string& fileURL, const std::string& readAccessURL) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return;
    std::string folder = web::folderOfFileURL(readAccessURL);
    request_ = fileURL;
    loading_ = true;
    // If readAccessURL yields no folder, the page's own folder is used.
    engine_->loadLocalURI(fileURL, folder.empty() ? web::folderOfFileURL(fileURL) : folder);
}

void LegacyWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return;
    request_ = baseURL;
    loading_ = true;
    engine_->loadHTML(html, baseURL);
}

void LegacyWebView::reload() {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return;
    loading_ = true;
    engine_->reload();
}

void LegacyWebView::stopLoading() {
    OL_ASSERT_MAIN_THREAD();
    // loading_ is not touched here; only engineFinished and engineFailed clear it.
    if (engine_) engine_->stop();
}

std::string LegacyWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) return {};
    std::string text;
    if (!engine_->evaluateAndWait(script, text, 10)) return {};
    return text;
}

void LegacyWebView::takeSnapshot(std::function<void(std::optional<std::string>, std::optional<Error>)> completion) {
    OL_ASSERT_MAIN_THREAD();
    if (!engine_) {
        // With no engine the completion runs at once, inside this call.
        if (completion) completion(std::nullopt, Error{kWebKitErrorDomain, 1, "the web view has no engine", {}});
        return;
    }
    engine_->snapshot(std::move(completion));
}

void LegacyWebView::removeFromSuperview() {
    WebView::runRemovalHook(*this);
    View::removeFromSuperview();
}

void LegacyWebView::frameDidChange() {
    if (engine_) engine_->resize(frame().size());
}

}  // namespace platform

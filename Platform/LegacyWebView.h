// The older web view: a delegate that answers each navigation with yes or no,
// start / finish / fail callbacks, and synchronous script evaluation. Same
// engine as WebView (WebKitGTK in an offscreen window), main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Error.h"
#include "Platform/View.h"
#include "Platform/WebView.h"

namespace platform {

class LegacyWebView;

class LegacyWebViewDelegate {
public:
    enum class Operation { ShouldStartLoadWithRequest, DidStartLoad, DidFinishLoad, DidFailLoadWithError };
    virtual ~LegacyWebViewDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }

    virtual bool shouldStartLoadWithRequest(LegacyWebView&, const std::string& url, NavigationType) {
        (void)url;
        return true;
    }
    virtual void webViewDidStartLoad(LegacyWebView&) {}
    virtual void webViewDidFinishLoad(LegacyWebView&) {}
    virtual void didFailLoadWithError(LegacyWebView&, const Error&) {}
};

class LegacyWebView : public View {
public:
    // With a user content controller, its user scripts run in the pages too
    // (its message handlers as well).
    explicit LegacyWebView(Rect frame = {}, std::shared_ptr<UserContentController> content = nullptr);
    ~LegacyWebView() override;
    static std::shared_ptr<LegacyWebView> make(Rect frame = {}, std::shared_ptr<UserContentController> content = nullptr);
    std::string className() const override { return "LegacyWebView"; }
    bool isUsable() const { return engine_ != nullptr; }

    // Not owned.
    std::shared_ptr<LegacyWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LegacyWebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void loadRequest(const std::string& url);
    // A local page whose loads come from `readAccessURL`'s folder or over
    // https only, as WebView::loadFileURL (navigations are the delegate's).
    void loadFileURL(const std::string& fileURL, const std::string& readAccessURL);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    virtual void reload();
    void stopLoading();
    bool isLoading() const { return loading_; }
    // The URL of the current (or last) request; empty before the first.
    std::string request() const { return request_; }

    // Runs the script in the page and waits for it (at most 10 s of real
    // time, running the engine's loop only). The result's text form: empty for
    // undefined, null, an error or a time-out.
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);

    void takeSnapshot(std::function<void(std::optional<std::string> png, std::optional<Error> error)> completion);

    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }

    void frameDidChange() override;
    // Runs WebView's process-wide removal hook first.
    void removeFromSuperview() override;

    struct Client;

private:
    std::weak_ptr<LegacyWebViewDelegate> delegate_;
    std::shared_ptr<UserContentController> content_;
    std::unique_ptr<web::Engine> engine_;
    std::unique_ptr<Client> client_;
    std::string request_;
    bool loading_ = false;
    bool scalesPageToFit_ = false;
    bool scrollEnabled_ = true;
    friend struct Client;
};

}  // namespace platform

// The bridge between a template page and the library. The in-app web view
// makes one per view: it takes its configuration from the bridge and makes
// the bridge its UI delegate (the page's prompt() panels). The page-side
// script, the message handlers and the synchronous functions come with the
// bridge's handlers; until then a template page gets a plain configuration
// and its panels are answered by default.
#pragma once

#include <memory>

#include "Platform/WebView.h"

class OLWebViewInApp;

class OLInAppJSInterface : public platform::WebViewUIDelegate,
                           public std::enable_shared_from_this<OLInAppJSInterface> {
public:
    using Ptr = std::shared_ptr<OLInAppJSInterface>;
    static Ptr make() { return std::make_shared<OLInAppJSInterface>(); }

    // A new configuration, ready for a template page.
    std::shared_ptr<platform::WebViewConfiguration> injectOLJavascriptInterface();

    // The web view served (weak).
    std::shared_ptr<OLWebViewInApp> webView() const { return webView_.lock(); }
    void setWebView(std::weak_ptr<OLWebViewInApp> webView) { webView_ = std::move(webView); }

private:
    std::weak_ptr<OLWebViewInApp> webView_;
};

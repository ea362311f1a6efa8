// A web view for the host's own pages that can call the library. Every page
// load starts by setting window.OLOstrelsoftInstalled to true; a page calls
// the library by storing the JSON text of [name, details] in a global
// variable and navigating to olwebview://METHOD/VARIABLE, where METHOD is
// "logEvent", "logError" or "registerForPush". Such navigations are never
// loaded; every other one is decided by the delegate the host sets.
//
// The platform view's own delegate is a proxy (`OLWebViewDelegate`) that the
// view owns; `delegate()` answers the host's object. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Platform/LegacyWebView.h"

extern const char* const OLWebViewScheme;            // "olwebview"
extern const char* const OLWebViewInstalledScript;   // "window.OLOstrelsoftInstalled = true"

class OLWebViewDelegate : public platform::LegacyWebViewDelegate {
public:
    explicit OLWebViewDelegate(std::shared_ptr<platform::LegacyWebViewDelegate> realDelegate = nullptr)
        : realDelegate_(std::move(realDelegate)) {}
    static std::shared_ptr<OLWebViewDelegate> initWithRealDelegate(
        std::shared_ptr<platform::LegacyWebViewDelegate> realDelegate) {
        return std::make_shared<OLWebViewDelegate>(std::move(realDelegate));
    }
    void setRealDelegate(std::shared_ptr<platform::LegacyWebViewDelegate> realDelegate) {
        realDelegate_ = std::move(realDelegate);
    }
    const std::shared_ptr<platform::LegacyWebViewDelegate>& realDelegate() const { return realDelegate_; }

    // Start and decision are its own; finish and failure only when the host has them.
    bool respondsTo(Operation op) const override;
    void webViewDidStartLoad(platform::LegacyWebView& webView) override;
    bool shouldStartLoadWithRequest(platform::LegacyWebView& webView, const std::string& url,
                                    platform::NavigationType type) override;
    void webViewDidFinishLoad(platform::LegacyWebView& webView) override;
    void didFailLoadWithError(platform::LegacyWebView& webView, const platform::Error& error) override;

    // Whether `name` may be used as a page variable: letters, digits, "_"
    // and "$", not starting with a digit (anything else would be script).
    static bool isVariableName(const std::string& name);

private:
    void callLibrary(platform::LegacyWebView& webView, const std::string& url);
    std::shared_ptr<platform::LegacyWebViewDelegate> realDelegate_;
};

class OLWebView : public platform::LegacyWebView {
public:
    explicit OLWebView(platform::Rect frame = {});
    static std::shared_ptr<OLWebView> make(platform::Rect frame = {});
    std::string className() const override { return "OLWebView"; }

    // Keeps the host's delegate (strongly) and hands it to the proxy.
    void setDelegate(std::shared_ptr<platform::LegacyWebViewDelegate> delegate);
    // The host's delegate, never the proxy.
    std::shared_ptr<platform::LegacyWebViewDelegate> delegate() const { return realDelegate_; }
    const std::shared_ptr<OLWebViewDelegate>& fakeDelegate() const { return fakeDelegate_; }

private:
    std::shared_ptr<platform::LegacyWebViewDelegate> realDelegate_;
    std::shared_ptr<OLWebViewDelegate> fakeDelegate_;
};

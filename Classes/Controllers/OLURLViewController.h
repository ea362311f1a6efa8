// Where the library's messages attach: the host's top-most view controller,
// found from the application delegate's window through tab bars, navigation
// stacks, presentations and the "More" tab, never inside one of the
// library's own pop-ups. The same class is a small full-screen URL viewer
// (a page, a close button, an activity indicator). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/LegacyWebView.h"
#include "Platform/View.h"
#include "Platform/ViewController.h"
#include "Views/OLWebView.h"

// Seconds of the URL viewer's animations (nothing in the library reads it).
extern const double OLNotificationURLViewAnimationDuration;  // 0.5

class OLURLViewController : public platform::ViewController, public platform::LegacyWebViewDelegate {
public:
    using Ptr = std::shared_ptr<OLURLViewController>;
    static Ptr make() { return std::make_shared<OLURLViewController>(); }
    std::string className() const override { return "OLURLViewController"; }

    // The application delegate's window's root, looked up; none without a
    // window or a root. A delegate without a window of its own stands for
    // the key window.
    static platform::ViewControllerPtr topViewController();
    static platform::ViewControllerPtr topViewControllerWithRootViewController(const platform::ViewControllerPtr& controller);
    // As above, but a tab bar controller at the start is entered.
    static platform::ViewControllerPtr tabBarTopViewControllerWithRootViewController(
        const platform::ViewControllerPtr& controller);

    // Any thread: presents a viewer of the URL from the top controller on the
    // main queue; the callback runs once the page was asked for. Nothing (and
    // no callback) without a top controller.
    static void showWithURL(const std::string& url, std::function<void()> completionBlock);

    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;
    // The close button's action.
    void close(platform::Button& sender);

    bool respondsTo(Operation op) const override;
    void webViewDidStartLoad(platform::LegacyWebView& webView) override;
    void webViewDidFinishLoad(platform::LegacyWebView& webView) override;
    void didFailLoadWithError(platform::LegacyWebView& webView, const platform::Error& error) override;

    const std::shared_ptr<OLWebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& loaderView() const { return loaderView_; }
    const std::shared_ptr<platform::Button>& closeButton() const { return closeButton_; }

private:
    std::shared_ptr<OLWebView> webView_;
    std::shared_ptr<platform::ActivityIndicatorView> loaderView_;
    std::shared_ptr<platform::Button> closeButton_;
};

// Presents `controller` from the visible end of the receiver's navigation or
// presentation chain; false (nothing presented, no callback) when that end
// is in no window or is being presented or dismissed.
bool presentViewControllerFromVisibleViewController(const platform::ViewControllerPtr& receiver,
                                                    const platform::ViewControllerPtr& controller, bool animated,
                                                    std::function<void()> completion);

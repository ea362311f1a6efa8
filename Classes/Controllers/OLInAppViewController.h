// One full-screen pop-up: a coloured, translucent overlay over the host's
// screen with an in-app web view on it. It shows template pop-ups (the page
// of the campaign's template folder, its delegate the in-app manager) and
// rich pages (a remote URL, with a completion run when the pop-up goes away).
//
// Pop-ups are prepared one at a time from the hold list on the base campaign
// manager, newest first. A pop-up loads its page, is presented from the
// host's top controller once the page has loaded, animates in, shows its
// close button and may close itself after a time-out; closing animates out,
// dismisses it, reports the end of the display and starts the next one. One
// that cannot be shown (its page fails, no top controller, the presentation
// is refused) is removed and tells its delegate it ended without display.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Model/OLCampaign.h"
#include "Model/OLDefinitionTemplate/OLInappTemplate.h"
#include "Platform/ViewController.h"
#include "Platform/WebView.h"
#include "Views/OLInAppPresentation.h"
#include "Views/OLWebViewInApp.h"

class OLPopupDelegate;

// The presentation it shares with banners, with fractions of seconds, the
// close button 14 points from the page's top, its "never display" flag read,
// the time-out started on appearing and the exit fade taking the overlay too.
class OLInAppViewController : public platform::ViewController,
                              public OLInAppPresentation,
                              public OLPopupClosing {
public:
    using Ptr = std::shared_ptr<OLInAppViewController>;
    OLInAppViewController();
    std::string className() const override { return "OLInAppViewController"; }

    // Creates a pop-up for the campaign and its page, puts it on hold and
    // prepares the next held one when none is loading or on screen. The
    // delegate is set before anything can end the pop-up.
    static Ptr showInapp(const OLCampaign::Ptr& campaign, const std::string& urlPath,
                         std::function<void()> completionBlock, std::weak_ptr<OLPopupDelegate> delegate = {});
    // Prepares the newest held pop-up when none is loading or displayed.
    static void handleController();

    std::shared_ptr<OLPopupDelegate> popupDelegate() const { return popupDelegate_.lock(); }
    void setPopupDelegate(std::weak_ptr<OLPopupDelegate> delegate) { popupDelegate_ = std::move(delegate); }
    const OLWebViewInApp::Ptr& webView() const { return webView_; }
    const OLCampaign::Ptr& campaign() const { return campaign_; }
    const platform::ViewControllerPtr& rootViewController() const { return rootViewController_; }
    const std::shared_ptr<platform::View>& overLayView() const { return overLayView_; }
    const std::string& urlPath() const { return urlPath_; }

    // The steps of a pop-up's life.
    void prepareController();
    void convertSizeIfNeeded();
    void constructMainView();
    void constructWebView();
    void loadWebView();
    platform::ViewControllerPtr getCurrentRootViewController();
    void shouldHideStatusBar();
    platform::Size getPerfectSize();

    // Closes the pop-up once, on the main queue: later requests do nothing. A
    // request before the pop-up appeared is carried out once it has.
    void close() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didRotateFromInterfaceOrientation(platform::InterfaceOrientation from) override;

    void didFinishNavigation(platform::WebView& webView, platform::Navigation navigation) override;

private:
    Ptr self();
    Stage stage() override;
    bool isPresenting() const override { return !closing_ && !removed_; }
    // Dismisses the pop-up, then tells its delegate once that it was seen.
    void exitAnimationEnded() override;
    // Load errors before presentation end the pop-up (see the error table).
    void didFail(const platform::Error& error) override;
    // A pop-up that will not be shown: its delegate hears it, then it goes.
    void endWithoutDisplay();
    void shouldCloseViewAutomatically();
    void removeController();

    std::weak_ptr<OLPopupDelegate> popupDelegate_;
    OLWebViewInApp::Ptr webView_;
    OLCampaign::Ptr campaign_;
    platform::ViewControllerPtr rootViewController_;
    std::shared_ptr<platform::View> overLayView_;
    std::string urlPath_;
    std::function<void()> completionBlock_;
    bool presented_ = false;
    bool appeared_ = false;
    bool closeRequested_ = false;
    bool closing_ = false;
    bool removed_ = false;
    bool hidStatusBar_ = false;
};

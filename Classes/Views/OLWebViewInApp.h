// The web view that shows a template campaign's page, in one of two modes
// fixed at creation.
//
// Banner mode: made by the in-app manager on the host's top controller. The
// view places itself in that controller's window, loads the template's page,
// takes the page's height, animates in, shows its close button, closes itself
// (button, swipe, time-out or the page), animates out and reports the end.
// An invisible overlay left in the host controller's view tells it when the
// host's screen goes away; the in-app manager then discards it and builds a
// new banner for the campaign.
//
// Pop-up mode: the body of a pop-up. The view only sizes, styles and places
// itself in the pop-up controller's view, from the options the controller
// gives it (its sizes already converted to points); the controller loads it
// and is its navigation delegate, and a close request goes to the controller.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Managers/InApp Template Managers/OLInAppJSInterface.h"
#include "Model/OLCampaign.h"
#include "Model/OLDefinitionTemplate/OLInappTemplate.h"
#include "Platform/ViewController.h"
#include "Platform/WebView.h"
#include "Views/OLInAppPresentation.h"
#include "Views/OLOverlayView.h"

// What a banner tells the in-app manager.
class OLBannerDelegate {
public:
    virtual ~OLBannerDelegate() = default;
    // After the banner's exit animation, once it left the screen.
    virtual void bannerViewBeSeen() = 0;
    virtual void bannerUserActionWithIdentifier(const std::optional<std::string>& identifier,
                                                const platform::Value& parameter) = 0;
    // The host's screen under the banner went away.
    virtual void screenChangedForInapp(const OLCampaign::Ptr& campaign) = 0;
    // The banner ended without being shown (its page did not load).
    virtual void bannerViewDidFail(const OLCampaign::Ptr& campaign) = 0;
};

// A pop-up controller as its page view sees it: where a close request goes.
class OLPopupClosing {
public:
    virtual ~OLPopupClosing() = default;
    virtual void close() = 0;
};

extern const char* const OLWebViewInAppHeightConstraintIdentifier;  // "heightConstraint"
extern const char* const OLWebViewInAppPageHeightScript;

// A banner presents as a pop-up does, in whole seconds, with its close
// button 16 points from its top, its "never display" flag not read, its
// time-out started with the button and its sizes read as single-precision.
class OLWebViewInApp : public platform::WebView,
                       public OLInAppPresentation,
                       public OLOverlayViewDelegate {
public:
    using Ptr = std::shared_ptr<OLWebViewInApp>;

    static constexpr double kDefaultAnimationDuration = 1.6;
    static constexpr double kDefaultCornerRadius = 25;
    static constexpr float kSizePriority = 750;

    // Banner mode when `handleItSelf` is true: the view is placed in the
    // controller's window and loads its page at once. None when the engine
    // cannot make a view or the controller's view is in no window.
    static Ptr initWithInapp(const OLCampaign::Ptr& campaign, const platform::ViewControllerPtr& controller,
                             bool handleItSelf);
    // Pop-up mode, with the options the pop-up controller keeps for it.
    static Ptr initWithInapp(const OLCampaign::Ptr& campaign, const platform::ViewControllerPtr& controller,
                             const OLInappTemplate::Ptr& inAppOption);

    explicit OLWebViewInApp(std::shared_ptr<platform::WebViewConfiguration> configuration);
    ~OLWebViewInApp() override;
    std::string className() const override { return "OLWebViewInApp"; }

    std::shared_ptr<platform::View> superView() const { return superView_; }
    bool handleItSelf() const { return handleItSelf_; }
    bool shouldDisplayAgain() const { return shouldDisplayAgain_; }
    std::int64_t top() const { return top_; }
    std::int64_t bottom() const { return bottom_; }
    platform::Size perfectSize() const { return perfectSize_; }
    platform::ViewControllerPtr controller() const { return controller_; }
    OLCampaign::Ptr campaign() const { return campaign_; }
    const std::optional<std::string>& campaignIdentifier() const { return campaignIdentifier_; }
    OLInAppJSInterface::Ptr jsInterface() const { return jsInterface_; }
    OLOverlayView::Ptr overlayView() const { return overlayView_; }
    std::shared_ptr<OLBannerDelegate> bannerDelegate() const { return bannerDelegate_.lock(); }
    void setBannerDelegate(std::weak_ptr<OLBannerDelegate> delegate) { bannerDelegate_ = std::move(delegate); }
    bool failed() const { return failed_; }
    void setFailed(bool failed) { failed_ = failed; }

    // Asks the view to close (the swipe, the time-out, the page). A banner
    // closes once: later requests are ignored.
    void close() override;
    // Hands a deep-link action to the host's delegate.
    void userActionWithIdentifier(const std::optional<std::string>& identifier, const platform::Value& parameter);
    // From the overlay: none when it leaves its window.
    void windowMoove(const std::shared_ptr<platform::Window>& window) override;
    // Hands the banner back to its delegate as a screen change would; the page is not reloaded.
    platform::Navigation reload() override;
    // The size, ratio and width constraints (the pop-up controller adds them again once its page appeared).
    void initializeAlphaConstraint();
    // Takes a banner out of play: timers stopped, loading stopped, delegate
    // and campaign detached, removed from the screen with its overlay.
    void discard();

    // Navigation delegate (banner mode): every navigation is allowed.
    void didFinishNavigation(platform::WebView& webView, platform::Navigation navigation) override;

private:
    static Ptr make(const OLCampaign::Ptr& campaign, const platform::ViewControllerPtr& controller, bool banner,
                    OLInappTemplate::Ptr options);
    Ptr self();
    void loadRequestInApp();
    void initializeProperty();
    void registerSwipeToCloseBanner();
    void setConstraintPositionWebView();
    platform::Size getPerfectSize();
    void pageHeightArrived(const platform::Value& result);
    Stage stage() override;
    bool isPresenting() const override { return campaign_ && shouldDisplayAgain_; }
    // Off the screen, then the banner delegate hears it was seen.
    void exitAnimationEnded() override;
    // A banner whose page never showed ends without display.
    void didFail(const platform::Error& error) override;
    void removeOverlay();
    void handBack(const std::shared_ptr<OLBannerDelegate>& delegate);

    std::shared_ptr<platform::View> superView_;
    bool handleItSelf_ = false;
    bool shouldDisplayAgain_ = false;
    std::int64_t top_ = 0;
    std::int64_t bottom_ = 0;
    platform::Size perfectSize_;
    platform::ViewControllerPtr controller_;
    OLCampaign::Ptr campaign_;
    std::optional<std::string> campaignIdentifier_;
    OLInAppJSInterface::Ptr jsInterface_;
    OLOverlayView::Ptr overlayView_;
    std::weak_ptr<OLBannerDelegate> bannerDelegate_;
    bool failed_ = false;
    // Set by the first finished load: later finishes (a navigation inside
    // the page, or a second finish before the height arrived) do nothing.
    bool pageHandled_ = false;
};

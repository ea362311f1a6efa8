/*
 * Builds the web view for a campaign's page and carries it from creation to removal. Both
 * factories end in make, which fills the fields, picks the superview, works out the size, then
 * attaches, constrains and places the view; a pop-up stops there. A banner goes on to load its
 * page, and the finished load leads over the main queue and a height script to pageHeightArrived,
 * which shows and logs it. Since close or discard can come between those steps, the later ones
 * check campaign_ and shouldDisplayAgain_ again before they touch the screen.
 */
#include "Views/OLWebViewInApp.h"

#include <cctype>

#include "App/OLOstrelsoft.h"
#include "Controllers/OLURLViewController.h"
#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLLog.h"
#include "Platform/Dispatch.h"
#include "Platform/Window.h"
#include "Utils/OLInAppUtils.h"

using platform::Color;
using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutRelation;
using platform::Rect;
using platform::Size;
using platform::Value;

// Besides naming the constraint, this marks that a height was applied: pageHeightArrived sets it
// and didFinishNavigation looks for it.
const char* const OLWebViewInAppHeightConstraintIdentifier = "heightConstraint";
// The value of the last expression is the script's result. offsetHeight leaves margins out, so
// they are added: a body of 180 with margins of 8 and 8.5 gives 196.5, rounded up to 197 so that
// the last row is not cut.
const char* const OLWebViewInAppPageHeightScript =
    "var styles = window.getComputedStyle(document.body);var margin = parseFloat(styles['marginTop']) + "
    "parseFloat(styles['marginBottom']); Math.ceil(document.body.offsetHeight + margin);";

namespace {

// Only the text is lower-cased, so the word must be passed in lower case. The cast to unsigned
// char is needed because tolower is undefined for negative values.
bool containsNoCase(const std::string& text, const std::string& word) {
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(text).find(word) != std::string::npos;
}

using Place = void (*)(const OLInAppUtils::ViewPtr&, const OLInAppUtils::ViewPtr&, const OLPadding::Ptr&,
                       std::int64_t, std::int64_t);

// The position operations by name, in the order they are tried.
const std::pair<const char*, Place> kPositions[] = {
    {"centerTop", OLInAppUtils::setPositionCenterTopForView},
    {"center", OLInAppUtils::setPositionCenterForView},
    {"centerBottom", OLInAppUtils::setPositionCenterBottomForView},
    {"centerLeft", OLInAppUtils::setPositionCenterLeftForView},
    {"centerRight", OLInAppUtils::setPositionCenterRightForView},
    {"topLeft", OLInAppUtils::setPositionTopLeftForView},
    {"topRight", OLInAppUtils::setPositionTopRightForView},
    {"bottomLeft", OLInAppUtils::setPositionBottomLeftForView},
    {"bottomRight", OLInAppUtils::setPositionBottomRightForView},
};

}  // namespace

// The frame starts empty, since size and place come from constraints that make adds later.
OLWebViewInApp::OLWebViewInApp(std::shared_ptr<platform::WebViewConfiguration> configuration)
    : WebView(Rect{}, std::move(configuration)),
      OLInAppPresentation({.wholeSeconds = true, .closeButtonTop = 16, .readsNeverDisplay = false,
                           .timeOutWithButton = true, .singlePrecisionSizes = true, .exitFadesContainer = false}) {}

OLWebViewInApp::~OLWebViewInApp() = default;

// Works only once a shared_ptr owns the view, which is why the setup that needs it runs in make
// and not in the constructor.
OLWebViewInApp::Ptr OLWebViewInApp::self() { return std::static_pointer_cast<OLWebViewInApp>(shared_from_this()); }

OLInAppPresentation::Stage OLWebViewInApp::stage() { return Stage{self(), self(), superView_}; }

// Takes the options from the campaign's own contents. A null campaign is tolerated here only
// because make then returns null for it; a campaign without contents goes on with null options.
OLWebViewInApp::Ptr OLWebViewInApp::initWithInapp(const OLCampaign::Ptr& campaign,
                                                  const platform::ViewControllerPtr& controller, bool handleItSelf) {
    auto contents = campaign ? campaign->contents() : nullptr;
    return make(campaign, controller, handleItSelf, contents ? contents->sdk_options() : nullptr);
}

OLWebViewInApp::Ptr OLWebViewInApp::initWithInapp(const OLCampaign::Ptr& campaign,
                                                  const platform::ViewControllerPtr& controller,
                                                  const OLInappTemplate::Ptr& inAppOption) {
    return make(campaign, controller, false, inAppOption);
}

// The order matters: the sizing, styling and placing steps read handleItSelf_, controller_,
// inAppOption_ and superView_, so these are set before the first of them runs. Null comes back for
// a missing campaign or controller, for an unusable view, and for a banner whose controller is in
// no window.
OLWebViewInApp::Ptr OLWebViewInApp::make(const OLCampaign::Ptr& campaign, const platform::ViewControllerPtr& controller,
                                         bool banner, OLInappTemplate::Ptr options) {
    OL_ASSERT_MAIN_THREAD();
    if (!campaign || !controller) return nullptr;
    auto js = OLInAppJSInterface::make();
    // Rich pages get a plain configuration: no page-side script, no handlers.
    auto configuration = OLCampaignManager::isCustomUrlCampaign(campaign)
                             ? platform::WebViewConfiguration::make()
                             : js->injectOLJavascriptInterface(
                                   OLInAppManager::fileURLForPath(
                                       OLInAppManager::getPathTemplateUrlWithIdentifier(campaign->identifier().value_or(""))) +
                                   "/");
    auto view = std::make_shared<OLWebViewInApp>(configuration);
    if (!view->isUsable()) return nullptr;
    view->setUIDelegate(js);
    js->setWebView(view);
    view->jsInterface_ = js;
    view->failed_ = false;
    view->controller_ = controller;
    view->inAppOption_ = std::move(options);
    view->handleItSelf_ = banner;
    view->campaignIdentifier_ = campaign->identifier();
    view->campaign_ = campaign;
    view->top_ = 0;
    view->bottom_ = 0;

    auto controllerView = controller->view();
    if (banner) {
        // A banner lives in the host's window; without one there is no screen to show it on.
        auto window = controllerView->window();
        // Nothing has been added to the host's views yet, so giving up here leaves nothing behind
        // to remove.
        if (!window) return nullptr;
        view->overlayView_ = OLOverlayView::make();
        // The overlay goes into the host's view while the banner goes into the window, so it can
        // leave with the screen while the banner is still up. For a tab bar controller the lookup
        // picks the host, and the controller's own view is used if it finds none.
        platform::ViewControllerPtr host = controller;
        if (std::dynamic_pointer_cast<platform::TabBarController>(controller))
            host = OLURLViewController::tabBarTopViewControllerWithRootViewController(controller);
        (host ? host->view() : controllerView)->addSubview(view->overlayView_);
        view->overlayView_->setOverlayDelegate(view);
        view->superView_ = window;
        view->registerSwipeToCloseBanner();
    } else {
        view->superView_ = controllerView;
    }
    // Also fills top_ and bottom_ for a banner, so it has to run before the position constraints
    // that use them.
    view->perfectSize_ = view->getPerfectSize();
    view->shouldDisplayAgain_ = true;
    view->initializeProperty();
    // Attached before any constraint is made, because those that tie the view to its superview
    // need both in one hierarchy.
    view->superView_->addSubview(view);
    view->initializeAlphaConstraint();
    if (auto w = view->windowOptions(); w && w->position()) view->setConstraintPositionWebView();
    // Gives the view a real frame before the load; pageHeightArrived falls back on that frame's
    // height.
    view->superView_->layoutIfNeeded();
    if (banner) view->loadRequestInApp();
    return view;
}

// Besides returning the size, a banner's call records the space taken by the host's bars in top_
// and bottom_. A pop-up leaves both at the zero that make set.
Size OLWebViewInApp::getPerfectSize() {
    if (handleItSelf_) {
        platform::ViewControllerPtr host = controller_;
        if (auto tabs = std::dynamic_pointer_cast<platform::TabBarController>(controller_))
            host = OLURLViewController::topViewControllerWithRootViewController(tabs->selectedViewController());
        if (host) {
            // A hidden navigation bar takes no space, so top_ stays 0. A visible one at y 20 with
            // height 44 gives 64; fractions are cut off.
            if (auto nav = host->navigationController(); nav && !nav->isNavigationBarHidden()) {
                Rect bar = nav->navigationBar()->frame();
                top_ = static_cast<std::int64_t>(bar.y + bar.height);
            }
            if (auto tabs = host->tabBarController()) bottom_ = static_cast<std::int64_t>(tabs->tabBar()->frame().height);
        }
    }
    Rect bounds = controller_->view()->bounds();
    double W = bounds.width, H = bounds.height;
    // Height 0 means "not known yet": initializeAlphaConstraint then adds no height, and
    // pageHeightArrived adds it later.
    if (handleItSelf_) return Size{W, 0};  // the page gives the height

    auto asked = askedSize();
    double width = asked.width.value_or(W);
    // Without an asked height the pop-up takes the full height of the controller's view, and the
    // asked width is not limited to the container.
    if (!asked.height) return Size{width, H};
    Rect container = superView_->frame();
    // Both sides are capped by the container: 300 by 700 asked in a container of 320 by 480 gives
    // 300 by 480.
    return Size{std::min(width, container.width),
                std::min(*asked.height, container.height - static_cast<double>(top_) - static_cast<double>(bottom_))};
}

// Adds the width in every case, the height only when it is known, and a height-to-width ratio when
// the options give a positive one. It reads perfectSize_, so getPerfectSize must have run.
void OLWebViewInApp::initializeAlphaConstraint() {
    OL_ASSERT_MAIN_THREAD();
    auto me = self();
    auto width = LayoutConstraint::make(me, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                        LayoutAttribute::NotAnAttribute, 1, perfectSize_.width);
    // In Auto Layout this is below the required priority, so the size gives way to required
    // constraints instead of conflicting with them.
    width->setPriority(kSizePriority);
    if (perfectSize_.height > 0) {
        auto height = LayoutConstraint::make(me, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                             LayoutAttribute::NotAnAttribute, 1, perfectSize_.height);
        height->setPriority(kSizePriority);
        addConstraint(height);
        auto key = platform::KeyWindow::window();
        // A pop-up exactly as wide as the key window counts as full screen and is also pinned to
        // all four edges of its superview. In a window 375 wide, a width of 375 is pinned and one
        // of 300 is not.
        if (!handleItSelf_ && superView_ && key && perfectSize_.width == key->frame().width) {
            std::vector<platform::LayoutConstraintPtr> edges;
            for (auto a : {LayoutAttribute::Top, LayoutAttribute::Left, LayoutAttribute::Bottom, LayoutAttribute::Right})
                edges.push_back(LayoutConstraint::make(me, a, LayoutRelation::Equal, superView_, a, 1, 0));
            superView_->addConstraints(edges);
        }
    }
    if (auto w = windowOptions()) {
        // The ratio is height over width: 0.5 on a width of 300 asks for a height of 150. A
        // missing, zero or negative ratio adds nothing.
        auto ratio = OLInAppUtils::numberOf(w->ratio());
        if (ratio && *ratio > 0)
            addConstraint(LayoutConstraint::make(me, LayoutAttribute::Height, LayoutRelation::Equal, me,
                                                 LayoutAttribute::Width, *ratio, 0));
    }
    addConstraint(width);
}

// The name must match an entry of kPositions exactly, case included. An unknown name adds no
// position constraints.
void OLWebViewInApp::setConstraintPositionWebView() {
    auto w = windowOptions();
    if (!w || !w->position()) return;
    for (const auto& [name, place] : kPositions)
        if (*w->position() == name) {
            place(self(), superView_, w->padding(), top_, bottom_);
            return;
        }
}

void OLWebViewInApp::initializeProperty() {
    // Otherwise the autoresizing mask would be turned into constraints of its own, which would
    // compete with the ones added here.
    setTranslatesAutoresizingMaskIntoConstraints(false);
    setBounces(false);
    // Together with the clear background this lets the host's screen show through where the page
    // paints nothing.
    setOpaque(false);
    setBackgroundColor(Color::clear());
    auto w = windowOptions();
    if (w && w->cornerType() == std::optional<std::string>("rounded")) {
        auto radius = OLInAppUtils::numberOf(w->cornerRadius());
        // A radius that is missing or not a number falls back to 25.
        setCornerRadius(radius ? static_cast<float>(*radius) : kDefaultCornerRadius);
        // The radius alone does not clip what is drawn inside the view; masking cuts the page to
        // the rounded shape.
        setMasksToBounds(true);
    }
}

// The banner stays invisible from here until pageHeightArrived starts the entry animation, so the
// page is not seen at a wrong height while it loads.
void OLWebViewInApp::loadRequestInApp() {
    setAlpha(0);
    setScrollEnabled(false);
    // The identifier in the options wins over the campaign's, and with neither the path is asked
    // for an empty one.
    std::string identifier = (inAppOption_ ? inAppOption_->campaignIdentifier() : std::nullopt)
                                 .value_or(campaignIdentifier_.value_or(""));
    std::string folder = OLInAppManager::getPathTemplateUrlWithIdentifier(identifier);
    // Set before the load starts, so that its finish or failure reaches this view.
    setNavigationDelegate(self());
    // The second argument is the folder the page may read from, so that index.html can load the
    // files beside it.
    loadFileURL(OLInAppManager::fileURLForPath(folder + "/index.html"), OLInAppManager::fileURLForPath(folder) + "/");
    setBackgroundColor(Color::clear());
}

void OLWebViewInApp::didFinishNavigation(platform::WebView&, platform::Navigation) {
    OL_ASSERT_MAIN_THREAD();
    // A discarded banner has no campaign left: nothing of it is shown or logged.
    if (!handleItSelf_ || pageHandled_ || !campaign_) return;
    for (const auto& c : constraints())
        if (c->identifier() == OLWebViewInAppHeightConstraintIdentifier) return;
    // Set before the queued work, so a second finish cannot start a second measurement. It also
    // ends didFail's interest: from here on a failed navigation no longer ends the banner.
    pageHandled_ = true;
    // Held weakly, so that waiting for the queue and the script does not keep a dropped banner
    // alive.
    std::weak_ptr<OLWebViewInApp> weak = self();
    platform::dispatch::Queue::main().async([weak] {
        auto me = weak.lock();
        if (!me) return;
        // The error is not looked at: a result that is no number is enough for pageHeightArrived
        // to use its fallback.
        me->evaluateJavaScript(OLWebViewInAppPageHeightScript, [weak](const Value& result, const std::optional<platform::Error>&) {
            if (auto me = weak.lock()) me->pageHeightArrived(result);
        });
    });
}

// The point where a banner becomes visible. It runs at most once, since pageHandled_ lets a single
// script start.
void OLWebViewInApp::pageHeightArrived(const Value& result) {
    if (!campaign_ || !shouldDisplayAgain_) return;  // discarded or closed meanwhile
    // Without a number the banner keeps the height its layout gave it.
    double height = result.isNumber() ? static_cast<double>(*result.intValue()) : frame().height;
    perfectSize_ = Size{perfectSize_.width, height};
    auto constraint = LayoutConstraint::make(self(), LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                             LayoutAttribute::NotAnAttribute, 1, height);
    constraint->setPriority(kSizePriority);
    // The mark that didFinishNavigation searches the constraints for.
    constraint->setIdentifier(OLWebViewInAppHeightConstraintIdentifier);
    addConstraint(constraint);
    // Laid out now, so that a slide starts from the banner's place with its height.
    superView_->layoutIfNeeded();
    animationIfNeededToShow();
    // The display is logged here and not at creation, so a banner that failed or was closed before
    // its height arrived leaves no such entry.
    OLCampaignManager::saveCampaignLog(OLLogNameInAppDisplayed, campaign_->identifier() ? Value(*campaign_->identifier()) : Value());
}

void OLWebViewInApp::didFail(const platform::Error&) {
    // Only a banner whose page never showed ends here; later navigations inside it may fail freely.
    if (!handleItSelf_ || pageHandled_ || !campaign_ || !shouldDisplayAgain_) return;
    auto keep = self();  // the delegate lets go of this banner
    // Delegate and campaign are read first because discard clears both. The delegate is told last,
    // when this banner is already off the screen.
    auto delegate = bannerDelegate();
    auto campaign = campaign_;
    OL_LOG_DEV("banner of %@ not shown: its page did not load", campaign->identifier().value_or(""));
    discard();
    if (delegate) delegate->bannerViewDidFail(campaign);
}

void OLWebViewInApp::registerSwipeToCloseBanner() {
    // The view holds the recognizer, so a strong reference in its handler would form a cycle and
    // neither would be freed.
    std::weak_ptr<OLWebViewInApp> weak = self();
    auto swipe = std::make_shared<platform::SwipeGestureRecognizer>([weak](platform::GestureRecognizer&) {
        if (auto me = weak.lock()) me->close();
    });
    swipe->setEnabled(true);
    auto w = windowOptions();
    // The swipe goes towards the edge the banner sits at: "centerTop" gives up and "bottomLeft"
    // gives down. Other positions, such as "center", keep the recognizer's default direction.
    std::string position = w ? w->position().value_or("") : std::string();
    if (containsNoCase(position, "top"))
        swipe->setDirection(platform::SwipeUp);
    else if (containsNoCase(position, "bottom"))
        swipe->setDirection(platform::SwipeDown);
    addGestureRecognizer(swipe);
}

// ---------------------------------------------------------------- closing

void OLWebViewInApp::close() {
    // The strong reference keeps the view alive until the queued block has run, even if its owner
    // lets go meanwhile. The caller, such as the swipe handler, returns before anything is torn
    // down.
    auto me = self();
    platform::dispatch::Queue::main().async([me] {
        if (!me->handleItSelf_) {
            if (auto popup = std::dynamic_pointer_cast<OLPopupClosing>(me->controller_)) popup->close();
            return;
        }
        // One close per banner: a second tap, a swipe or the time-out after it do nothing.
        if (!me->shouldDisplayAgain_) return;
        // This also turns isPresenting false and stops a pageHeightArrived still on its way, so a
        // banner closed while loading does not appear afterwards.
        me->shouldDisplayAgain_ = false;
        me->stopTimers();
        me->stopLoading();
        OL_LOG_DEV("closing %@", me->description());
        me->animiationIfNeededToClose();
        if (me->campaign_) OLInAppManager::sharedInAppManager()->manageEndCampaign(me->campaign_, true);
    });
}

// The delegate is told last, so whatever it does next finds this banner and its overlay already
// gone.
void OLWebViewInApp::exitAnimationEnded() {
    removeFromSuperview();
    removeOverlay();
    if (auto d = bannerDelegate()) d->bannerViewBeSeen();
}

// ---------------------------------------------------------------- the host's screen

void OLWebViewInApp::windowMoove(const std::shared_ptr<platform::Window>& window) {
    OL_ASSERT_MAIN_THREAD();
    // Only a null window means that the overlay left the screen. A banner already closing ignores
    // it, since its exit reports the end by itself.
    if (window || !handleItSelf_ || !shouldDisplayAgain_) return;
    if (auto d = bannerDelegate()) handBack(d);
}

// Returns 0 because no navigation is started. Without a banner delegate the call does nothing.
platform::Navigation OLWebViewInApp::reload() {
    if (auto d = bannerDelegate()) handBack(d);
    return 0;
}

// The overlay is detached before the delegate is called, so its removal during that call cannot
// report the same change again. The closing removeOverlay covers a delegate that did not discard
// the banner; after a discard it finds no overlay and returns.
void OLWebViewInApp::handBack(const std::shared_ptr<OLBannerDelegate>& delegate) {
    auto keep = self();  // the delegate lets go of this banner
    if (overlayView_) overlayView_->setOverlayDelegate({});
    auto campaign = campaign_;  // the delegate discards this banner, campaign included
    delegate->screenChangedForInapp(campaign);
    removeOverlay();
}

void OLWebViewInApp::removeOverlay() {
    if (!overlayView_) return;
    // Detached first: its own removal would otherwise report a screen change.
    overlayView_->setOverlayDelegate({});
    overlayView_->removeFromSuperview();
    overlayView_.reset();
}

// The flag, delegate and campaign are cleared before loading and animations are stopped, so
// callbacks set off by those steps find nothing to report. The banner delegate therefore hears
// nothing from a discard.
void OLWebViewInApp::discard() {
    OL_ASSERT_MAIN_THREAD();
    stopTimers();
    shouldDisplayAgain_ = false;
    bannerDelegate_.reset();
    campaign_.reset();
    // Cleared before stopLoading, so the cancelled load is not reported back here as a failure.
    setNavigationDelegate({});
    stopLoading();
    removeAllAnimations();
    removeOverlay();
    removeFromSuperview();
}

// The delegate is looked up for the very callback about to be made; if none is returned, the
// action is dropped.
void OLWebViewInApp::userActionWithIdentifier(const std::optional<std::string>& identifier, const Value& parameter) {
    auto host = OLOstrelsoft::sharedOL()->getRespondDelegate(OLOstrelsoftDelegate::HostOperation::ShouldHandleParameters);
    if (host) host->ostrelsoftShouldHandleParameters(parameter, identifier, std::nullopt, nullptr);
}

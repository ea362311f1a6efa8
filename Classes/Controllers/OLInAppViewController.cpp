#include "Controllers/OLInAppViewController.h"

#include <algorithm>
#include <cmath>

#include "Controllers/OLURLViewController.h"
#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLLog.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/SystemLog.h"
#include "Platform/Window.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLFormat.h"
#include "Utils/OLHelpers.h"
#include "Utils/OLInAppUtils.h"

using platform::Color;
using platform::Rect;
using platform::Size;
using platform::Value;
using platform::ViewControllerPtr;

namespace {

const unsigned kAllMargins = platform::FlexibleLeftMargin | platform::FlexibleRightMargin |
                             platform::FlexibleTopMargin | platform::FlexibleBottomMargin;

std::shared_ptr<OLCampaignManager> base() { return OLCampaignManager::manager(); }

void saveLog(int type, const char* name, const Value& details) {
    OLRequestManager::sharedRequestManager()->saveLog(OLLog::logWithType(type, name, details));
}

// Load errors that may pass (the device was offline): the campaign is not marked as shown.
bool isConnectionError(long code) { return code == -1001 || code == -1005 || code == -1009 || code == -1011; }

// The first four codes repeat the list in isConnectionError. Change both together, or the log will
// disagree with what didFail does with the campaign.
std::string loadErrorText(const platform::Error& error) {
    switch (error.code) {
        case -1001: case -1005: case -1009: case -1011:
            return "Connexion error - should try to display later";
        case -1200: case -1007: case -1000: case -1002: case -1: case -1003:
            return OLFormat("Campaign mark as shown: %@", error.description());
        case -1022:
            return "Campaign mark as shown: error transport security";
        default:
            return OLFormat("Campaign mark as shown: error not know: %@", error.description());
    }
}

// A copy of the template options whose window the pop-up may change.
OLInappTemplate::Ptr copyOptions(const OLInappTemplate::Ptr& options) {
    // Copying the template alone would leave its window shared with the campaign, and
    // convertSizeIfNeeded would then write sizes in points into the campaign's own options.
    if (!options) return nullptr;
    auto copy = std::make_shared<OLInappTemplate>(*options);
    if (auto w = options->window()) copy->setWindow(std::make_shared<OLWindow>(*w));
    return copy;
}

}  // namespace

OLInAppViewController::OLInAppViewController()
    : OLInAppPresentation({.wholeSeconds = false, .closeButtonTop = 14, .readsNeverDisplay = true,
                           .timeOutWithButton = false, .singlePrecisionSizes = false, .exitFadesContainer = true}) {}

// Needs a controller already owned by a shared_ptr; called from a constructor, shared_from_this
// would throw.
OLInAppViewController::Ptr OLInAppViewController::self() {
    return std::static_pointer_cast<OLInAppViewController>(shared_from_this());
}

OLInAppPresentation::Stage OLInAppViewController::stage() { return Stage{self(), webView_, view()}; }

// Puts the new pop-up at the end of the hold list, then asks for the next one to start. The
// returned controller may therefore still be waiting, with no web view yet.
OLInAppViewController::Ptr OLInAppViewController::showInapp(const OLCampaign::Ptr& campaign, const std::string& urlPath,
                                                            std::function<void()> completionBlock,
                                                            std::weak_ptr<OLPopupDelegate> delegate) {
    OL_ASSERT_MAIN_THREAD();
    auto controller = std::make_shared<OLInAppViewController>();
    controller->popupDelegate_ = std::move(delegate);
    controller->urlPath_ = urlPath;
    controller->completionBlock_ = std::move(completionBlock);
    auto contents = campaign ? campaign->contents() : nullptr;
    controller->inAppOption_ = copyOptions(contents ? contents->sdk_options() : nullptr);
    controller->campaign_ = campaign;
    base()->inAppControllersOnHold().push_back(controller);
    handleController();
    return controller;
}

void OLInAppViewController::handleController() {
    OL_ASSERT_MAIN_THREAD();
    auto manager = base();
    auto& held = manager->inAppControllersOnHold();
    if (held.empty() || manager->inAppControllerIsDisplayed() || manager->inAppControllerIsLoading()) return;
    // Set before the preparation, which can fail at once: removeController then clears the flag
    // and calls back into this method. Set afterwards, the flag would stay on and block the held
    // pop-ups.
    manager->setInAppControllerIsLoading(true);
    auto next = held.back();  // last in, first out
    held.pop_back();
    next->prepareController();
}

// Sizes are converted first because the web view is created from the same options.
void OLInAppViewController::prepareController() {
    convertSizeIfNeeded();
    constructMainView();
    constructWebView();
}

void OLInAppViewController::viewDidLoad() {
    auto v = view();
    if (auto key = platform::KeyWindow::window())
        v->setFrame(key->bounds());
    else
        v->setFrame(Rect{0, 0, platform::Device::current().screenSize().width, platform::Device::current().screenSize().height});
    v->setAutoresizingMask(kAllMargins);
    v->setBackgroundColor(Color::clear());
    // Lets the host's screen stay visible behind the clear parts of the pop-up.
    setModalPresentationStyle(platform::ModalPresentationStyle::OverCurrentContext);
}

void OLInAppViewController::convertSizeIfNeeded() {
    auto w = windowOptions();
    if (!w) return;
    Rect bounds = view()->bounds();
    // Fractions of the view become points; larger values are points already.
    auto convert = [](const Value& size, double extent) -> std::optional<double> {
        auto n = OLInAppUtils::numberOf(size);
        if (n && *n > 0 && *n <= 1) return *n * extent;
        return std::nullopt;
    };
    if (auto h = convert(w->sizeHorizontal(), bounds.width)) w->setSizeHorizontal(Value(*h));
    if (auto v = convert(w->sizeVertical(), bounds.height)) w->setSizeVertical(Value(*v));
}

void OLInAppViewController::constructMainView() {
    auto v = view();
    overLayView_ = platform::View::make(v->frame());
    overLayView_->setAutoresizingMask(kAllMargins);
    v->addSubview(overLayView_);
    v->setAutoresizesSubviews(true);
    overLayView_->setAutoresizesSubviews(true);
    auto w = windowOptions();
    if (w && w->overlayColor()) {
        auto c = colorFromHexString(*w->overlayColor());
        overLayView_->setBackgroundColor(Color{c.red, c.green, c.blue, c.alpha});
    } else {
        overLayView_->setBackgroundColor(Color::clear());
    }
    // The opacity is a percentage: 50 gives an alpha of 0.5. Without a value the view's alpha is
    // not touched.
    if (auto opacity = w ? OLInAppUtils::numberOf(w->overlayOpacity()) : std::nullopt)
        overLayView_->setAlpha(*opacity == 0 ? 1 : *opacity / 100);  // 0 means opaque
}

void OLInAppViewController::constructWebView() {
    webView_ = OLWebViewInApp::initWithInapp(campaign_, self(), inAppOption_);
    // Ending here also clears the loading flag set by handleController, so the next held pop-up
    // gets its turn.
    if (!webView_) {
        OL_LOG_DEV("pop-up of %@ not shown: no web view", campaign_ ? campaign_->identifier().value_or("") : "");
        endWithoutDisplay();
        return;
    }
    // The delegate is set before loading starts so that no result is missed. The alpha of 0 hides
    // the page until the entry animation.
    webView_->setNavigationDelegate(self());
    webView_->setAlpha(0);
    webView_->setBackgroundColor(Color::clear());
    webView_->setAutoresizingMask(kAllMargins);
    loadWebView();
}

void OLInAppViewController::loadWebView() {
    if (OLCampaignManager::isCustomUrlCampaign(campaign_)) {
        if (!isWebPageURL(urlPath_)) {
            // Nothing is loaded: the display ends as one whose page failed.
            std::weak_ptr<OLInAppViewController> weak = self();
            auto error = platform::makeURLError(platform::url_error::UnsupportedURL, urlPath_, "a rich page is a web page");
            platform::dispatch::Queue::main().async([weak, error] {
                if (auto me = weak.lock()) me->didFail(error);
            });
            return;
        }
        webView_->loadRequest(urlPath_);
        return;
    }
    std::string identifier = campaign_ && campaign_->identifier() ? *campaign_->identifier() : "";
    webView_->loadFileURL(urlPath_, OLInAppManager::fileURLForPath(OLInAppManager::getPathTemplateUrlWithIdentifier(identifier)) + "/");
}

void OLInAppViewController::didFinishNavigation(platform::WebView& webView, platform::Navigation) {
    OL_ASSERT_MAIN_THREAD();
    // While the web view is still loading, this end is skipped and a later one does the
    // presenting.
    if (webView.isLoading() || removed_) return;
    if (!rootViewController_) rootViewController_ = getCurrentRootViewController();
    auto current = getCurrentRootViewController();
    if (!current) {
        // Nothing of the host to present over: the hold list must not wait for ever.
        if (!presented_) endWithoutDisplay();
        return;
    }
    if (auto shown = std::dynamic_pointer_cast<OLInAppViewController>(current->presentedViewController())) {
        // This pop-up after a navigation inside its page; another pop-up leaves this one unshown.
        if (shown.get() != this && !presented_) endWithoutDisplay();
        return;
    }
    if (webView_->failed() || presented_) return;
    shouldHideStatusBar();
    // Set before presenting, so that a load error or another finished navigation arriving
    // meanwhile does not end or present the pop-up again. A refusal takes it back, and the removal
    // that follows restores the status bar.
    presented_ = true;
    // Presented without animation because the pop-up plays its own entry effect once it has
    // appeared.
    if (!rootViewController_->presentViewController(self(), false)) {
        OL_LOG_DEV("pop-up of %@ refused by %@", campaign_ ? campaign_->identifier().value_or("") : "",
                   rootViewController_->description());
        presented_ = false;
        endWithoutDisplay();
    }
}

// More than a lookup: it stores the controller found in rootViewController_, sets modal
// presentation styles and writes log entries. When nothing is found, the stored controller stays
// as it was.
ViewControllerPtr OLInAppViewController::getCurrentRootViewController() {
    auto top = OLURLViewController::topViewController();
    saveLog(3, "RootViewController", Value(top ? top->description() : std::string("(null)")));
    std::string description = top ? top->description() : "(null)";
    // Several views in the window may cover the pop-up. This is only reported; the place of
    // attachment does not change.
    if (auto key = platform::KeyWindow::window(); key && key->subviews().size() > 1) {
        platform::SystemLog::write(OLFormat("[WARNING] You have more than one view on your window. Potentially the inApp "
                                            "Will not be visible. (will be behind the view. The InApp will be attached to "
                                            "this controller: %@",
                                            description));
        std::string list = "(\n";
        for (const auto& v : key->subviews()) list += "    " + v->description() + ",\n";
        saveLog(3, "KeyWindow", Value(list + ")"));
    }
    OL_LOG_DEBUG("The InApp will be attached to this controller: %@", description);
    if (top) {
        rootViewController_ = top;
        // Over an alert, this replaces the style chosen in viewDidLoad.
        if (std::dynamic_pointer_cast<platform::AlertController>(top))
            setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
        top->setModalPresentationStyle(platform::ModalPresentationStyle::CurrentContext);
    }
    return top;
}

Size OLInAppViewController::getPerfectSize() {
    Rect bounds = view()->bounds();
    auto asked = askedSize();
    return Size{asked.width ? std::min(bounds.width, *asked.width) : bounds.width,
                asked.height ? std::min(bounds.height, *asked.height) : bounds.height};
}

void OLInAppViewController::shouldHideStatusBar() {
    auto w = windowOptions();
    auto padding = w ? w->padding() : nullptr;
    auto top = padding ? OLInAppUtils::numberOf(padding->top()) : std::nullopt;
    // The padding is cut to a whole number, so 0.6 counts as no top padding and 1 does not.
    bool noTop = !top || std::trunc(*top) == 0;
    if (getPerfectSize().height == view()->bounds().height && noTop && !platform::StatusBar::isHidden()) {
        platform::StatusBar::setHidden(true);
        // Remembers that this pop-up hid the bar, so that a bar the host had already hidden is not
        // shown again on closing.
        hidStatusBar_ = true;
    }
}

void OLInAppViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (removed_ || !webView_) return;
    view()->bringSubviewToFront(webView_);
    webView_->initializeAlphaConstraint();
    // Displayed goes on before loading goes off, which keeps the gate in handleController shut in
    // between.
    base()->setInAppControllerIsDisplayed(true);
    base()->setInAppControllerIsLoading(false);
    animationIfNeededToShow();
    shouldCloseViewAutomatically();
    saveLog(3, OLLogNameInAppDisplayed, campaign_ && campaign_->identifier() ? Value(*campaign_->identifier()) : Value());
    appeared_ = true;
    // A close asked for during loading was only noted. With appeared_ now true, this second
    // request passes the check in close().
    if (closeRequested_) close();
}

// A pop-up's time-out runs from its appearing, with its fractions.
void OLInAppViewController::shouldCloseViewAutomatically() {
    auto w = windowOptions();
    double timeout = w ? OLInAppUtils::numberOf(w->timeout()).value_or(0) : 0;
    if (timeout > 0) scheduleClose(timeout);
}

// ---------------------------------------------------------------- closing

void OLInAppViewController::close() {
    std::weak_ptr<OLInAppViewController> weak = self();
    // Queued even when called on the main thread, so the close timer's callback or the button's
    // handler has returned before stopTimers and the rest run.
    platform::dispatch::Queue::main().async([weak] {
        auto me = weak.lock();
        // One close per pop-up. A page that asks before its pop-up is on
        // screen (while loading) is closed as soon as it appeared.
        if (!me || me->closing_ || me->removed_) return;
        if (!me->appeared_) {
            me->closeRequested_ = true;
            return;
        }
        // Set ahead of the exit animation so that further requests, and an entry slide that ends
        // late, are ignored.
        me->closing_ = true;
        me->stopTimers();
        if (me->webView_) me->webView_->stopLoading();
        OL_LOG_DEV("closing %@", me->description());
        me->animiationIfNeededToClose();
        // The bar comes back as the exit animation starts; clearing the flag keeps
        // removeController from doing it a second time.
        if (me->hidStatusBar_) {
            platform::StatusBar::setHidden(false);
            me->hidStatusBar_ = false;
        }
    });
}

void OLInAppViewController::exitAnimationEnded() {
    auto me = self();
    // The page is already out of sight, so the dismissal itself is not animated. The cleanup is
    // done by viewDidDisappear, not here.
    bool dismissing = dismissViewControllerAnimated(false, [me] {
        // Told once: the delegate is forgotten at once.
        if (auto delegate = me->popupDelegate()) {
            me->popupDelegate_.reset();
            delegate->popupControllerBeSeen();
        }
        me->inAppOption_.reset();
    });
    if (!dismissing) OL_LOG_DEV("pop-up %@ could not be dismissed", description());
}

void OLInAppViewController::viewDidDisappear(bool animated) {
    // Must come before removeController, which clears campaign_.
    if (campaign_) OLInAppManager::sharedInAppManager()->manageEndCampaign(campaign_, false);
    removeController();
    ViewController::viewDidDisappear(animated);
}

void OLInAppViewController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation) {
    if (auto key = platform::KeyWindow::window()) {
        // The overlay is resized along with the view so that it still covers the window after a
        // rotation.
        view()->setFrame(key->frame());
        if (overLayView_) overLayView_->setFrame(key->frame());
    }
}

// ---------------------------------------------------------------- failures and removal

void OLInAppViewController::didFail(const platform::Error& error) {
    // A presented pop-up ignores load errors (a link inside its page).
    if (presented_ || removed_) return;
    saveLog(0, OlLogNameSilencedError, Value(loadErrorText(error)));
    // Code -1009 leaves the campaign unmarked so that it can be tried again, while -1003 marks it
    // as shown although nobody saw it; otherwise a page that cannot load would keep coming back.
    if (!isConnectionError(error.code) && campaign_) base()->markCampaignAsShown(campaign_);
    if (webView_) webView_->stopLoading();
    endWithoutDisplay();
}

// The common end for a pop-up that did not get on screen. The delegate is dropped before it is
// called, so it is told once, and it receives the campaign before the removal clears it.
void OLInAppViewController::endWithoutDisplay() {
    if (removed_) return;
    auto me = self();
    auto campaign = campaign_;
    if (auto delegate = popupDelegate()) {
        popupDelegate_.reset();
        delegate->popupEndedWithoutDisplay(campaign);
    }
    removeController();
}

void OLInAppViewController::removeController() {
    if (removed_) return;
    // Set first because the completion block or the delegate may lead back here. The strong
    // pointer below keeps the object alive while references to it are released.
    removed_ = true;
    auto me = self();
    stopTimers();
    if (hidStatusBar_) {
        platform::StatusBar::setHidden(false);
        hidStatusBar_ = false;
    }
    if (webView_) {
        // Detached before stopping, so the interrupted load is not reported back to this
        // controller.
        webView_->setNavigationDelegate({});
        webView_->stopLoading();
    }
    // Both flags must be off before handleController runs below, or it would return without
    // starting the next pop-up.
    base()->setInAppControllerIsLoading(false);
    base()->setInAppControllerIsDisplayed(false);
    if (webView_) {
        webView_->setFailed(true);
        webView_->removeFromSuperview();
        webView_.reset();
    }
    if (completionBlock_) {
        campaign_.reset();
        // Moved to a local and cleared before the call, so the block runs at most once. Rich
        // campaigns are allowed again only after it returns, and only if there was a block.
        auto done = std::move(completionBlock_);
        completionBlock_ = nullptr;
        done();
        base()->setCanDisplayRichCampaigns(true);
    }
    // May start loading another controller at once; the lines after it clear only this one's
    // members.
    handleController();
    campaign_.reset();
    closeButton_.reset();
    rootViewController_.reset();
    if (overLayView_) overLayView_->removeFromSuperview();
    overLayView_.reset();
    urlPath_.clear();
    // A delegate still set is waiting for the dismissal's completion in exitAnimationEnded, which
    // drops the options itself.
    if (!popupDelegate()) inAppOption_.reset();
    removeFromParentViewController();
}

/*
 * Runs the shared presentation steps on the views that the derived class hands out through
 * `stage()`. Entry and exit each ask `effectOf` whether to fade or slide. Entry also builds the
 * close button, whose options may start the appear and close timers. The timers, the button and
 * the entry slide hold the owner weakly, while the exit animations hold it strongly until
 * `exitAnimationEnded` has run.
 */
#include "Views/OLInAppPresentation.h"

#include "Platform/Device.h"
#include "Utils/OLInAppUtils.h"

using platform::Button;
using platform::Rect;
using platform::Value;

bool OLInAppPresentation::respondsTo(Operation op) const {
    return op == Operation::DidFinishNavigation || op == Operation::DidFailNavigation ||
           op == Operation::DidFailProvisionalNavigation;
}

void OLInAppPresentation::didFailNavigation(platform::WebView&, platform::Navigation, const platform::Error& error) {
    didFail(error);
}

void OLInAppPresentation::didFailProvisionalNavigation(platform::WebView&, platform::Navigation,
                                                       const platform::Error& error) {
    didFail(error);
}

double OLInAppPresentation::secondsOf(const Value& value) const {
    return settings_.wholeSeconds ? OLInAppUtils::wholeSeconds(value) : OLInAppUtils::seconds(value);
}

// A missing template or animation is passed on as null, which gives a fade. The slide functions
// depend on this: they dereference the template and its animation unchecked.
OLInAppUtils::Effect OLInAppPresentation::effectOf(bool entry) const {
    return OLInAppUtils::effectFor(inAppOption_ ? inAppOption_->animation() : nullptr, entry, settings_.wholeSeconds);
}

// Runs a member step later, if the owner still exists; a pending timer does not keep it alive.
// `close` is virtual, so passing its base pointer still calls the derived class's version.
std::shared_ptr<platform::OneShotTimer> OLInAppPresentation::after(double seconds, void (OLInAppPresentation::*step)()) {
    std::weak_ptr<OLInAppPresentation> weak = stage().owner;
    return platform::OneShotTimer::scheduledTimer(seconds, std::any{}, [weak, step](platform::OneShotTimer&) {
        if (auto me = weak.lock()) ((*me).*step)();
    });
}

// ---------------------------------------------------------------- entry

void OLInAppPresentation::animationIfNeededToShow() {
    auto effect = effectOf(true);
    effect.fade ? animationInFadeOut(effect.duration) : animationInWindow();
}

void OLInAppPresentation::animationInFadeOut(double duration) {
    // The button must exist before the animation, which raises its alpha from 0 together with the
    // page's. Its alpha reaches 1 even if it is not in the page yet, so `displayButton` need not
    // set it.
    constructCloseButton();
    auto page = stage().page;
    auto button = closeButton_;
    platform::View::animate(duration, 0, platform::AnimationOptionTransitionCrossDissolve, [&] {
        page->setAlpha(1);
        button->setAlpha(1);
    });
}

void OLInAppPresentation::animationInWindow() {
    auto animation = inAppOption_->animation();
    auto s = stage();
    std::weak_ptr<OLInAppPresentation> weak = s.owner;
    OLInAppUtils::slideFor(animation->effectEntry(), true)(s.page, s.container, secondsOf(animation->delayEntry()),
                                                        [weak](bool) {
                                                            auto me = weak.lock();
                                                            // The slide can end after closing has begun.
                                                            // Building the button then would also start its
                                                            // timers on a presentation that is going away.
                                                            if (!me || !me->isPresenting()) return;
                                                            me->constructCloseButton();
                                                            me->closeButton_->setAlpha(1);
                                                        });
}

// ---------------------------------------------------------------- close button and timers

void OLInAppPresentation::constructCloseButton() {
    auto s = stage();
    // On a page 375 wide, x is 334 and the 36-point button ends at 370, leaving 5 points at the
    // right. The position is computed once, from the page's width at this moment.
    auto button = Button::make(Button::Type::Custom, Rect{s.page->bounds().width - 41, settings_.closeButtonTop, 36, 36});
    OLInAppUtils::styleCloseButton(*button);
    button->setAlpha(0);
    // This object owns the button, so a strong capture in its action would form a cycle.
    std::weak_ptr<OLInAppPresentation> weak = s.owner;
    button->addTarget([weak](Button& sender) {
        if (auto me = weak.lock()) me->closeSender(sender);
    });
    // Stored before `setButtonOption`, which may call `displayButton` at once, and that adds the
    // stored button.
    closeButton_ = button;
    setButtonOption();
}

// With `timeOutWithButton`, a time-out of 8 and an appear time-out of 3, the button comes at 3
// seconds and closing at 8, both counted from here. A time-out of 0 or less schedules no closing,
// and the button then follows the appear time-out alone.
void OLInAppPresentation::setButtonOption() {
    auto options = inAppOption_ ? inAppOption_->closeButton() : nullptr;
    // Tests for presence, not size: an appear time-out of 0 still goes through a timer.
    bool appears = options && !options->appear_timeout().isNull();
    if (settings_.timeOutWithButton) {
        auto w = windowOptions();
        double timeout = w ? secondsOf(w->timeout()) : 0;
        if (timeout > 0) {
            scheduleClose(timeout);
            // With a time-out the button shows only when the template says when.
            if (!appears) return;
        }
    }
    if (appears)
        appearTimer_ = after(secondsOf(options->appear_timeout()), &OLInAppPresentation::displayButton);
    else
        displayButton();
}

void OLInAppPresentation::displayButton() {
    auto page = stage().page;
    auto options = inAppOption_ ? inAppOption_->closeButton() : nullptr;
    // Checked here so that it covers both the immediate and the delayed path. It holds back only
    // the button; a scheduled close still runs.
    bool never = settings_.readsNeverDisplay && options && options->neverDisplay().boolValue().value_or(false);
    if (closeButton_ && page && !never) page->addSubview(closeButton_);
}

void OLInAppPresentation::scheduleClose(double seconds) { closeTimer_ = after(seconds, &OLInAppPresentation::close); }

// Either timer may be unset, so repeated calls are harmless. The exit functions below do not call
// it themselves.
void OLInAppPresentation::stopTimers() {
    for (auto* t : {&appearTimer_, &closeTimer_})
        if (*t) {
            (*t)->invalidate();
            t->reset();
        }
}

// ---------------------------------------------------------------- exit

void OLInAppPresentation::animiationIfNeededToClose() {
    auto effect = effectOf(false);
    effect.fade ? animationOutFadeOut(effect.duration) : animationOutWindow();
}

void OLInAppPresentation::animationOutFadeOut(double duration) {
    auto s = stage();
    std::shared_ptr<platform::View> fading = settings_.exitFadesContainer ? s.container : s.page;
    // A strong reference, unlike on entry: the owner must outlive the animation so that its end is
    // still reported.
    auto me = s.owner;
    platform::View::animate(duration, 0, platform::AnimationOptionTransitionCrossDissolve, [&] { fading->setAlpha(0); },
                            [me](bool) { me->exitAnimationEnded(); });
}

void OLInAppPresentation::animationOutWindow() {
    auto animation = inAppOption_->animation();
    auto s = stage();
    auto me = s.owner;
    OLInAppUtils::slideFor(animation->effectExit(), false)(s.page, s.container, secondsOf(animation->delayExit()),
                                                        [me](bool) { me->exitAnimationEnded(); });
}

// ---------------------------------------------------------------- size

OLInAppPresentation::AskedSize OLInAppPresentation::askedSize() const {
    auto w = windowOptions();
    if (!w) return {};
    double scale = platform::Device::current().screenScale();
    // Each side is read on its own, so one may be given without the other. A size of 300 at scale
    // 2 gives 600. Single precision rounds the number before scaling; the multiplication itself is
    // in double.
    auto side = [&](const Value& size) -> std::optional<double> {
        auto n = OLInAppUtils::numberOf(size);
        if (!n) return std::nullopt;
        return (settings_.singlePrecisionSizes ? static_cast<float>(*n) : *n) * scale;
    };
    return AskedSize{side(w->sizeHorizontal()), side(w->sizeVertical())};
}

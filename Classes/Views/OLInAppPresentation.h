// What a template pop-up and a banner present alike: the entry and exit
// effects, the close button with its appear and close timers, the two
// navigation failures folded into one, and the size a template's window asks
// for. The pop-up controller and the in-app web view derive from it; each
// says which views move, what closing and the end of the exit mean, and how
// it reads the template (the settings). Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "Model/OLDefinitionTemplate/OLInappTemplate.h"
#include "Platform/OneShotTimer.h"
#include "Platform/View.h"
#include "Platform/WebView.h"
#include "Utils/OLInAppUtils.h"

class OLInAppPresentation : public platform::WebViewNavigationDelegate {
public:
    struct Settings {
        // Durations and time-outs in whole seconds (2.9 runs 2), else with their fractions.
        bool wholeSeconds = false;
        // The close button's distance from the page's top edge, in points.
        double closeButtonTop = 0;
        // Whether the close button's "never display" flag keeps it away.
        bool readsNeverDisplay = false;
        // The window's time-out starts with the close button, and with one the
        // button shows only after an appear time-out. Otherwise the owner
        // starts the time-out itself (`scheduleClose`).
        bool timeOutWithButton = false;
        // The window's sizes read as single-precision numbers.
        bool singlePrecisionSizes = false;
        // The exit fade takes the whole container (a pop-up's overlay with it), else the page only.
        bool exitFadesContainer = false;
    };

    explicit OLInAppPresentation(Settings settings) : settings_(settings) {}

    const OLInappTemplate::Ptr& inAppOption() const { return inAppOption_; }
    const std::shared_ptr<platform::Button>& closeButton() const { return closeButton_; }

    // Asks to close (the close button, the time-out, the page).
    virtual void close() = 0;
    // The close button's action.
    void closeSender(platform::Button& sender) {
        (void)sender;
        close();
    }

    // Finished loads are the owner's; both failures end in `didFail`.
    bool respondsTo(Operation op) const override;
    void didFailNavigation(platform::WebView& webView, platform::Navigation navigation,
                           const platform::Error& error) override;
    void didFailProvisionalNavigation(platform::WebView& webView, platform::Navigation navigation,
                                      const platform::Error& error) override;

protected:
    // What moves: the owner (kept alive through its exit), the page view and
    // the view the page slides in.
    struct Stage {
        std::shared_ptr<OLInAppPresentation> owner;
        std::shared_ptr<platform::WebView> page;
        std::shared_ptr<platform::View> container;
    };
    virtual Stage stage() = 0;
    // Whether an entry slide that ends now still brings the close button.
    virtual bool isPresenting() const = 0;
    virtual void exitAnimationEnded() = 0;
    virtual void didFail(const platform::Error& error) = 0;

    // Entry: a fade ("fadeIn", or no animation: 1.6 s) with the close button
    // from its start, or a slide after which the button comes.
    void animationIfNeededToShow();
    void animationInFadeOut(double duration);
    void animationInWindow();
    // The close button (alpha 0), then `setButtonOption`.
    void constructCloseButton();
    // When the button shows: at once, after its appear time-out, or (with a
    // time-out that starts with the button and no appear time-out) never.
    void setButtonOption();
    void displayButton();
    // Exit: a fade ("fadeOut", or no animation: 1.6 s) or a slide, then `exitAnimationEnded`.
    void animiationIfNeededToClose();
    void animationOutFadeOut(double duration);
    void animationOutWindow();

    // A one-shot timer that sends `close`.
    void scheduleClose(double seconds);
    void stopTimers();
    OLWindow::Ptr windowOptions() const { return inAppOption_ ? inAppOption_->window() : nullptr; }
    // The window's sizes in points on this screen (times the screen's scale), each only when given.
    struct AskedSize {
        std::optional<double> width;
        std::optional<double> height;
    };
    AskedSize askedSize() const;

    OLInappTemplate::Ptr inAppOption_;
    std::shared_ptr<platform::Button> closeButton_;

private:
    double secondsOf(const platform::Value& value) const;
    OLInAppUtils::Effect effectOf(bool entry) const;
    std::shared_ptr<platform::OneShotTimer> after(double seconds, void (OLInAppPresentation::*step)());

    Settings settings_;
    std::shared_ptr<platform::OneShotTimer> appearTimer_;
    std::shared_ptr<platform::OneShotTimer> closeTimer_;
};

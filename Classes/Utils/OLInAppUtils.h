// Placing a template view in its container from the template's position and
// padding (four layout constraints per position), and sliding views in and
// out of their container. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Model/OLDefinitionTemplate/OLAnimation.h"
#include "Model/OLDefinitionTemplate/OLPadding.h"
#include "Platform/View.h"

class OLInAppUtils {
public:
    using ViewPtr = std::shared_ptr<platform::View>;
    using Completion = std::function<void(bool finished)>;

    // Each builds its four constraints, applies the padding and adds them to
    // `mainView` together. `topCst` and `bottomCst` are the caller's constants
    // (a banner's navigation-bar bottom and tab-bar height; 0 for a pop-up).
    static void setPositionCenterTopForView(const ViewPtr& view, const ViewPtr& mainView, const OLPadding::Ptr& padding,
                                            std::int64_t topCst, std::int64_t bottomCst);
    static void setPositionCenterForView(const ViewPtr& view, const ViewPtr& mainView, const OLPadding::Ptr& padding,
                                         std::int64_t topCst, std::int64_t bottomCst);
    static void setPositionCenterBottomForView(const ViewPtr& view, const ViewPtr& mainView,
                                               const OLPadding::Ptr& padding, std::int64_t topCst,
                                               std::int64_t bottomCst);
    static void setPositionCenterLeftForView(const ViewPtr& view, const ViewPtr& mainView, const OLPadding::Ptr& padding,
                                             std::int64_t topCst, std::int64_t bottomCst);
    static void setPositionCenterRightForView(const ViewPtr& view, const ViewPtr& mainView,
                                              const OLPadding::Ptr& padding, std::int64_t topCst,
                                              std::int64_t bottomCst);
    static void setPositionTopLeftForView(const ViewPtr& view, const ViewPtr& mainView, const OLPadding::Ptr& padding,
                                          std::int64_t topCst, std::int64_t bottomCst);
    static void setPositionTopRightForView(const ViewPtr& view, const ViewPtr& mainView, const OLPadding::Ptr& padding,
                                           std::int64_t topCst, std::int64_t bottomCst);
    static void setPositionBottomLeftForView(const ViewPtr& view, const ViewPtr& mainView, const OLPadding::Ptr& padding,
                                             std::int64_t topCst, std::int64_t bottomCst);
    static void setPositionBottomRightForView(const ViewPtr& view, const ViewPtr& mainView,
                                              const OLPadding::Ptr& padding, std::int64_t topCst,
                                              std::int64_t bottomCst);

    // Slides over `duration` seconds by the main view's frame width (W) or
    // height (H). From-slides start one W or H away (alpha 1) and end where
    // the view stood; To-slides end one W or H outside, for the caller to remove.
    static void setAnimationFromRightForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                             Completion animationDidFinish);
    static void setAnimationFromLeftForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                            Completion animationDidFinish);
    static void setAnimationFromTopForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                           Completion animationDidFinish);
    static void setAnimationFromBottomForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                              Completion animationDidFinish);
    static void setAnimationToRightForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                           Completion animationDidFinish);
    static void setAnimationToLeftForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                          Completion animationDidFinish);
    static void setAnimationToTopForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                         Completion animationDidFinish);
    static void setAnimationToBottomForView(const ViewPtr& view, const ViewPtr& mainView, double duration,
                                            Completion animationDidFinish);

    // The look of the library's close buttons (banners, pop-ups, the URL
    // viewer): a white-bordered round "X", left and bottom margins flexible.
    static void styleCloseButton(platform::Button& button);

    // Numbers of a template as the views read them: a text holding a number counts.
    static std::optional<double> numberOf(const platform::Value& value);
    // A duration or time-out in seconds, fractions kept (0 when none, not a
    // finite number, or not above 0).
    static double seconds(const platform::Value& value);
    // Banners run their durations and time-outs in whole seconds (2.9 runs 2).
    static double wholeSeconds(const platform::Value& value);
    using Slide = void (*)(const ViewPtr&, const ViewPtr&, double, Completion);
    // The slide of an effect name ("fromRight", "fromLeft", "fromTop", else
    // from the bottom): entry slides come from that side, exit slides go there.
    static Slide slideFor(const std::optional<std::string>& effect, bool entry);

    // What a template's animation asks for on entry or exit: a fade ("fadeIn",
    // "fadeOut", or no animation at all: 1.6 s) or a slide, over `duration` seconds.
    struct Effect {
        bool fade = true;
        double duration = 1.6;
    };
    static Effect effectFor(const OLAnimation::Ptr& animation, bool entry, bool wholeSeconds = false);
};

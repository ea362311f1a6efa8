// The simulated screen's views: frames in points, colours, a hierarchy,
// layout constraints with a small evaluator, gesture recognizers and
// animations over the platform clock. Views are main-thread objects: create,
// change and read them on the main thread only. Every view is owned through a
// std::shared_ptr (the hierarchy keeps weak references upwards).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Device.h"

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool operator==(const Rect&) const = default;
    std::string description() const;
};

// Colour components in [0, 1].
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color clear() { return {0, 0, 0, 0}; }
    static Color white(double white = 1, double alpha = 1) { return {white, white, white, alpha}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    bool operator==(const Color&) const = default;
};

// Which margins and sizes follow the superview when its size changes.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};

class Window;
class View;
class LayoutConstraint;
class GestureRecognizer;

// ---------------------------------------------------------------- constraints

enum class LayoutAttribute { Left, Right, Top, Bottom, Width, Height, CenterX, CenterY, NotAnAttribute };
enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

inline constexpr float kLayoutPriorityRequired = 1000;
inline constexpr float kLayoutPriorityDefaultHigh = 750;
inline constexpr float kLayoutPriorityDefaultLow = 250;

// first.attribute REL multiplier * second.attribute + constant. A constraint
// without a second item compares with the constant alone.
class LayoutConstraint {
public:
    static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& firstItem, LayoutAttribute firstAttribute,
                                                  LayoutRelation relation, const std::shared_ptr<View>& secondItem,
                                                  LayoutAttribute secondAttribute, double multiplier = 1,
                                                  double constant = 0);

    std::shared_ptr<View> firstItem() const { return first_.lock(); }
    std::shared_ptr<View> secondItem() const { return second_.lock(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double constant) { constant_ = constant; }
    float priority() const { return priority_; }
    void setPriority(float priority) { priority_ = priority; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }
    bool hasSecondItem() const { return hasSecond_; }

private:
    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    bool hasSecond_ = false;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1;
    double constant_ = 0;
    float priority_ = kLayoutPriorityRequired;
    std::string identifier_;
    bool active_ = true;
};
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

// ---------------------------------------------------------------- gestures

enum SwipeDirection : unsigned {
    SwipeRight = 1 << 0,
    SwipeLeft = 1 << 1,
    SwipeUp = 1 << 2,
    SwipeDown = 1 << 3,
};

namespace detail {
// What the platform's own controls do with a recognizer (Platform/ViewInternals.h).
struct GestureAccess;
}  // namespace detail

class GestureRecognizer {
public:
    explicit GestureRecognizer(std::function<void(GestureRecognizer&)> action) : action_(std::move(action)) {}
    virtual ~GestureRecognizer() = default;
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    std::shared_ptr<View> view() const { return view_.lock(); }

private:
    friend class View;
    friend struct detail::GestureAccess;
    // Runs the action (what a recognised gesture does).
    void fire() {
        if (action_) action_(*this);
    }
    std::function<void(GestureRecognizer&)> action_;
    std::weak_ptr<View> view_;
    bool enabled_ = true;
};

class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    // Directions the recognizer answers; right by default.
    unsigned direction() const { return direction_; }
    void setDirection(unsigned direction) { direction_ = direction; }

private:
    unsigned direction_ = SwipeRight;
};

// ---------------------------------------------------------------- views

// Options of View::animate (the curve is always linear here).
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionTransitionCrossDissolve = 1 << 20,
    AnimationOptionCurveEaseInOut = 0,
};

class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    static std::shared_ptr<View> make(Rect frame = {}) { return std::make_shared<View>(frame); }

    virtual std::string className() const { return "View"; }
    // "<ClassName: 0x...; frame = (x y; w h)>"
    std::string description() const;

    // Geometry. frame is in the superview's coordinates; bounds has origin 0.
    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    Point center() const { return {frame_.midX(), frame_.midY()}; }

    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    const std::optional<Color>& backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color) { background_ = color; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool enabled) { interaction_ = enabled; }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }

    // Layer.
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) { masksToBounds_ = masks; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width) { borderWidth_ = width; }
    const std::optional<Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<Color> color) { borderColor_ = color; }

    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
    bool translatesAutoresizingMaskIntoConstraints() const { return translates_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on) { translates_ = on; }

    // Hierarchy. A view added elsewhere leaves its old superview first.
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    void sendSubviewToBack(const std::shared_ptr<View>& view);
    virtual void removeFromSuperview();
    // The window this view is in (through its superviews), or none.
    virtual std::shared_ptr<Window> window() const;
    bool isDescendantOf(const View& view) const;
    // Hidden, or inside a hidden view, or fully transparent somewhere up the chain.
    bool isEffectivelyVisible() const;

    // Hooks: before the view (or an ancestor) changes window; after it did;
    // after it got a new superview (or none); after its frame changed.
    virtual void willMoveToWindow(const std::shared_ptr<Window>& newWindow) { (void)newWindow; }
    virtual void didMoveToWindow() {}
    virtual void didMoveToSuperview() {}
    virtual void frameDidChange() {}

    // Converts a rectangle of this view's bounds to the window's coordinates.
    Rect convertRectToWindow(Rect rect) const;

    // Constraints held by this view (they may name its subviews).
    void addConstraint(const LayoutConstraintPtr& constraint);
    void addConstraints(const std::vector<LayoutConstraintPtr>& constraints);
    void removeConstraint(const LayoutConstraintPtr& constraint);
    const std::vector<LayoutConstraintPtr>& constraints() const { return constraints_; }
    // Every constraint held by this view or its ancestors that names this view.
    std::vector<LayoutConstraintPtr> constraintsAffectingLayout() const;
    // Asks for a layout pass of this view's window on the main queue.
    void setNeedsLayout();
    // Lays out this view and its subviews now. Per axis, the size wish and
    // the edge equalities of the highest priority decide (two edges fix the
    // size too); required inequalities then clamp, stretching the size when
    // an equality holds the other edge and the size is only wished, else
    // moving the view. A view placed by its frame (translates... true) takes
    // only its own size constraints; no view is placed from its subviews.
    void layoutIfNeeded();

    // Gestures.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Animations over the platform clock. Inside `animations`, changes of
    // frame and alpha become animations from their shown value to the new one;
    // the model values change at once. `completion` runs on the main queue when
    // delay + duration have passed (true), or at once with false when the
    // view's animations are removed first.
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {}) {
        animate(duration, 0, AnimationOptionNone, animations, std::move(completion));
    }
    // The values shown now (what a snapshot of the screen draws).
    Rect presentationFrame() const;
    double presentationAlpha() const;
    bool hasRunningAnimations() const;
    void removeAllAnimations();

    struct AnimationRun;

private:
    friend class Window;
    void notifyWindowChange(const std::shared_ptr<Window>& newWindow, bool before);
    void detachFromSuperview(bool notify);
    void resizeSubviews(Size oldSize);

    Rect frame_;
    double alpha_ = 1;
    bool hidden_ = false;
    std::optional<Color> background_;
    bool opaque_ = true;
    bool interaction_ = true;
    long tag_ = 0;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    double borderWidth_ = 0;
    std::optional<Color> borderColor_;
    unsigned autoresizing_ = AutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool translates_ = true;

    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<LayoutConstraintPtr> constraints_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;

    struct Animation {
        enum class Property { Frame, Alpha } property;
        Rect fromFrame, toFrame;
        double fromAlpha = 0, toAlpha = 0;
        double start = 0, duration = 0;
        std::shared_ptr<AnimationRun> run;
    };
    std::vector<Animation> animations_;
    void pruneAnimations() const;
};
using ViewPtr = std::shared_ptr<View>;

// ---------------------------------------------------------------- controls

enum class ControlEvent { TouchUpInside };

class Button : public View {
public:
    enum class Type { Custom, System };
    explicit Button(Type type = Type::Custom, Rect frame = {}) : View(frame), type_(type) {}
    static std::shared_ptr<Button> make(Type type = Type::Custom, Rect frame = {}) {
        return std::make_shared<Button>(type, frame);
    }
    std::string className() const override { return "Button"; }
    Type buttonType() const { return type_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::optional<Color>& titleColor() const { return titleColor_; }
    void setTitleColor(std::optional<Color> color) { titleColor_ = color; }
    const std::string& fontName() const { return fontName_; }
    double fontSize() const { return fontSize_; }
    void setFont(std::string name, double size) {
        fontName_ = std::move(name);
        fontSize_ = size;
    }
    // An image by file path or resource name; empty for none.
    const std::string& image() const { return image_; }
    void setImage(std::string image) { image_ = std::move(image); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    void addTarget(std::function<void(Button&)> action, ControlEvent event = ControlEvent::TouchUpInside);
    void removeAllTargets() { actions_.clear(); }
    // Runs the actions of the event (what a finger's tap does).
    void sendActionsForControlEvents(ControlEvent event);

private:
    Type type_;
    std::string title_;
    std::optional<Color> titleColor_;
    std::string fontName_;
    double fontSize_ = 17;
    std::string image_;
    bool enabled_ = true;
    std::vector<std::pair<ControlEvent, std::function<void(Button&)>>> actions_;
};

class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge, White, Gray };
    explicit ActivityIndicatorView(Style style = Style::White) : View(Rect{0, 0, 20, 20}), style_(style) {
        setHidden(true);
    }
    static std::shared_ptr<ActivityIndicatorView> make(Style style = Style::White) {
        return std::make_shared<ActivityIndicatorView>(style);
    }
    std::string className() const override { return "ActivityIndicatorView"; }
    Style style() const { return style_; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

private:
    Style style_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

}  // namespace platform

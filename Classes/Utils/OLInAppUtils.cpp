/*
 * Lays out a template view inside its container and moves it in or out. Each position setter hands
 * a table of four rows to place, which turns them into constraints, works the padding into their
 * constants and adds them to the container. Each slide setter hands a direction to slide, which
 * computes start and end frames from the frames both views have at that moment, so these must be
 * set before the call. slideFor and effectFor translate a template's animation into one of those
 * setters, or a fade, and a duration; numberOf and seconds clean the numbers they use.
 */
#include "Utils/OLInAppUtils.h"

#include <cmath>
#include <vector>

#include "Platform/ModelMapper.h"

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutConstraintPtr;
using platform::LayoutRelation;
using platform::Rect;
using platform::Value;
using ViewPtr = OLInAppUtils::ViewPtr;

namespace {

using A = LayoutAttribute;
constexpr LayoutRelation EQ = LayoutRelation::Equal;
constexpr LayoutRelation GE = LayoutRelation::GreaterThanOrEqual;

// One row of the position table: V is the view, M the main view.
struct Side {
    // The order decides which way a positive constant pushes: with V first at the top, 64 puts V
    // 64 below M's top; with M first at the bottom, 49 puts V's bottom 49 above M's bottom.
    bool viewFirst;  // "V.attr REL M.attr + c", else "M.attr REL V.attr + c"
    A attribute;
    LayoutRelation relation;
    // Which of the caller's two constants the row starts from; None starts from 0.
    enum { None, Top, Bottom } constant;
};

// A padding side as a whole number; a value that is neither number nor text counts as 0. Null
// sides do not get this far from place, which skips them.
std::int64_t sideOf(const Value& v) {
    if (v.isNumber()) return *v.intValue();
    if (v.isString()) return platform::model::longLongValueOfText(*v.string());
    return 0;
}

// Builds the row's four constraints, applies the padding and adds them to M.
//
// Kept as designed, though they surprise: a padding side only changes the
// constraint of its own attribute in the row, so "center" ignores bottom and
// right padding; and every value is added as it is, with no sign change, so a
// right padding moves V's right edge outwards past M's (and the left
// positions ask V.right >= M.right). Templates are laid out against this.
void place(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& padding, std::int64_t T, std::int64_t B,
           std::initializer_list<Side> row) {
    // Without both views nothing is built, and the caller gets no signal.
    if (!v || !m) return;
    std::vector<LayoutConstraintPtr> made;
    for (const Side& s : row) {
        double c = s.constant == Side::Top ? double(T) : s.constant == Side::Bottom ? double(B) : 0;
        made.push_back(s.viewFirst ? LayoutConstraint::make(v, s.attribute, s.relation, m, s.attribute, 1, c)
                                   : LayoutConstraint::make(m, s.attribute, s.relation, v, s.attribute, 1, c));
    }
    if (padding) {
        // setConstant replaces the constant, so the base has to be added again: with T 64, a top
        // padding of 10 gives 74. A null side leaves the row's own constant in place. Matching on
        // the first attribute works for both row orders, since a row uses the same attribute on
        // both views.
        auto apply = [&](A attribute, const Value& value, double base) {
            if (value.isNull()) return;
            for (auto& c : made)
                if (c->firstAttribute() == attribute) c->setConstant(base + double(sideOf(value)));
        };
        apply(A::Top, padding->top(), double(T));
        apply(A::Bottom, padding->bottom(), double(B));
        apply(A::Left, padding->left(), 0);
        apply(A::Right, padding->right(), 0);
    }
    // Added only now, when the constants are final.
    m->addConstraints(made);
}

// dx and dy count whole widths and heights of the main view, with 1 meaning right or down and -1
// left or up. With `from` the view is first moved out by that distance and travels back; without
// it, it travels out from where it stands.
void slide(const ViewPtr& view, const ViewPtr& mainView, double duration, OLInAppUtils::Completion done, double dx,
           double dy, bool from) {
    if (!view || !mainView) {
        // The completion still runs, at once and with false, so a caller waiting for it is not
        // left hanging.
        if (done) done(false);
        return;
    }
    double W = mainView->frame().width, H = mainView->frame().height;
    Rect f = view->frame();
    if (from) {
        view->setFrame(Rect{f.x + dx * W, f.y + dy * H, f.width, f.height});
        view->setAlpha(1);
    }
    // Read again because an entry slide has just moved the view. With W 320 and a view at x 20,
    // sliding in from the right starts at 340 and ends at 20; sliding out to the right starts at
    // 20 and ends at 340.
    Rect start = view->frame();
    Rect end{start.x - (from ? dx * W : -dx * W), start.y - (from ? dy * H : -dy * H), f.width, f.height};
    // The animation block captures locals by reference, so it has to run before this function
    // returns; the completion holds its own copy of `done` and may run later.
    platform::View::animate(duration, 0, platform::AnimationOptionNone, [&] { view->setFrame(end); },
                            [done](bool finished) {
                                if (done) done(finished);
                            });
}

}  // namespace

void OLInAppUtils::setPositionCenterTopForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                               std::int64_t T, std::int64_t B) {
    // As V is centred, the left row limits both sides: a left padding of 10 keeps V at least 10
    // inside M's right edge too. That is why no right row is needed.
    place(v, m, p, T, B,
          {{true, A::CenterX, EQ, Side::None}, {true, A::Top, EQ, Side::Top}, {true, A::Left, GE, Side::None},
           {false, A::Bottom, GE, Side::Bottom}});
}

void OLInAppUtils::setPositionCenterForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                            std::int64_t T, std::int64_t B) {
    // There is no bottom row, so B has no effect here, and T is only a lower limit for V's top.
    place(v, m, p, T, B,
          {{true, A::CenterX, EQ, Side::None}, {true, A::CenterY, EQ, Side::None}, {true, A::Top, GE, Side::Top},
           {true, A::Left, GE, Side::None}});
}

void OLInAppUtils::setPositionCenterBottomForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                                  std::int64_t T, std::int64_t B) {
    place(v, m, p, T, B,
          {{true, A::CenterX, EQ, Side::None}, {true, A::Top, GE, Side::Top}, {true, A::Left, GE, Side::None},
           {false, A::Bottom, EQ, Side::Bottom}});
}

void OLInAppUtils::setPositionCenterLeftForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                                std::int64_t T, std::int64_t B) {
    // B and the bottom padding play no part here or in the centre-right position, as neither table
    // has a bottom row.
    place(v, m, p, T, B,
          {{true, A::CenterY, EQ, Side::None}, {true, A::Top, GE, Side::Top}, {true, A::Left, EQ, Side::None},
           {true, A::Right, GE, Side::None}});
}

void OLInAppUtils::setPositionCenterRightForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                                 std::int64_t T, std::int64_t B) {
    // The right constant counts outwards: a right padding of -10 puts V's right edge 10 inside
    // M's.
    place(v, m, p, T, B,
          {{true, A::CenterY, EQ, Side::None}, {true, A::Top, GE, Side::Top}, {true, A::Left, GE, Side::None},
           {true, A::Right, EQ, Side::None}});
}

void OLInAppUtils::setPositionTopLeftForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                             std::int64_t T, std::int64_t B) {
    place(v, m, p, T, B,
          {{true, A::Top, EQ, Side::Top}, {true, A::Left, EQ, Side::None}, {true, A::Right, GE, Side::None},
           {false, A::Bottom, GE, Side::Bottom}});
}

void OLInAppUtils::setPositionTopRightForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                              std::int64_t T, std::int64_t B) {
    place(v, m, p, T, B,
          {{true, A::Top, EQ, Side::Top}, {true, A::Left, GE, Side::None}, {true, A::Right, EQ, Side::None},
           {false, A::Bottom, GE, Side::Bottom}});
}

void OLInAppUtils::setPositionBottomLeftForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                                std::int64_t T, std::int64_t B) {
    // The bottom is fixed and the top only limited, the reverse of the top positions, so a taller
    // V grows upwards.
    place(v, m, p, T, B,
          {{true, A::Top, GE, Side::Top}, {true, A::Left, EQ, Side::None}, {true, A::Right, GE, Side::None},
           {false, A::Bottom, EQ, Side::Bottom}});
}

void OLInAppUtils::setPositionBottomRightForView(const ViewPtr& v, const ViewPtr& m, const OLPadding::Ptr& p,
                                                 std::int64_t T, std::int64_t B) {
    place(v, m, p, T, B,
          {{true, A::Top, GE, Side::Top}, {true, A::Left, GE, Side::None}, {true, A::Right, EQ, Side::None},
           {false, A::Bottom, EQ, Side::Bottom}});
}

void OLInAppUtils::setAnimationFromRightForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), 1, 0, true);
}
void OLInAppUtils::setAnimationFromLeftForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), -1, 0, true);
}
void OLInAppUtils::setAnimationFromTopForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), 0, -1, true);
}
void OLInAppUtils::setAnimationFromBottomForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), 0, 1, true);
}
// The exit slides leave the frame outside the main view and do not touch alpha. An entry slide
// started from there would end outside as well, unless the frame is set back first.
void OLInAppUtils::setAnimationToRightForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), 1, 0, false);
}
void OLInAppUtils::setAnimationToLeftForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), -1, 0, false);
}
void OLInAppUtils::setAnimationToTopForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), 0, -1, false);
}
void OLInAppUtils::setAnimationToBottomForView(const ViewPtr& v, const ViewPtr& m, double d, Completion c) {
    slide(v, m, d, std::move(c), 0, 1, false);
}

void OLInAppUtils::styleCloseButton(platform::Button& button) {
    button.setTitle("X");
    button.setFont("HelveticaNeue-Bold", 20);
    button.setTitleColor(platform::Color::white(0.9, 1));
    button.setBackgroundColor(platform::Color::white(0.1, 0.7));
    // Half the side of a 36 by 36 button, which makes it a full circle at that size; the size
    // itself is not set here.
    button.setCornerRadius(18);
    button.setBorderColor(platform::Color::white());
    button.setBorderWidth(3);
    // With the left and bottom margins flexible, the button keeps its distance from the top and
    // right edges when its parent resizes.
    button.setAutoresizingMask(platform::FlexibleLeftMargin | platform::FlexibleBottomMargin);
}

std::optional<double> OLInAppUtils::numberOf(const Value& v) {
    if (v.isNumber()) return v.doubleValue();
    if (const auto* text = v.string()) return platform::model::doubleValueOfText(*text);
    return std::nullopt;
}

double OLInAppUtils::seconds(const Value& v) {
    auto n = numberOf(v);
    // The finite check comes before the value is used, so NaN, infinity and negative numbers all
    // end as 0.
    return n && std::isfinite(*n) && *n > 0 ? *n : 0;
}

// Cuts after the checks in seconds, so 0.9 becomes 0.
double OLInAppUtils::wholeSeconds(const Value& v) { return std::trunc(seconds(v)); }

// The names say "from" for exits too: "fromRight" on exit slides out to the right. A missing or
// unknown name, a fade name included, gives the bottom slide, so check Effect::fade before asking
// for a slide.
OLInAppUtils::Slide OLInAppUtils::slideFor(const std::optional<std::string>& effect, bool entry) {
    const std::string e = effect.value_or("");
    if (e == "fromRight") return entry ? setAnimationFromRightForView : setAnimationToRightForView;
    if (e == "fromLeft") return entry ? setAnimationFromLeftForView : setAnimationToLeftForView;
    if (e == "fromTop") return entry ? setAnimationFromTopForView : setAnimationToTopForView;
    return entry ? setAnimationFromBottomForView : setAnimationToBottomForView;
}

OLInAppUtils::Effect OLInAppUtils::effectFor(const OLAnimation::Ptr& animation, bool entry, bool whole) {
    if (!animation) return Effect{};
    auto effect = entry ? animation->effectEntry() : animation->effectExit();
    const Value& delay = entry ? animation->delayEntry() : animation->delayExit();
    // The template's delay is used as the running time of the effect, not as a wait before it. A
    // missing delay gives 0, not the 1.6 that applies when there is no animation at all.
    double duration = whole ? wholeSeconds(delay) : seconds(delay);
    // The name must match the direction: "fadeOut" on entry is not a fade, and neither is a
    // missing effect.
    return Effect{effect == std::optional<std::string>(entry ? "fadeIn" : "fadeOut"), duration};
}

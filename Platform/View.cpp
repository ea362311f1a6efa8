/*
 * Implements a tree of views with timed animation, constraint layout and control actions. Frame
 * and alpha take their new values at once, while recorded animations let the presentation getters
 * interpolate by the clock. Parents hold their subviews strongly and are referred to weakly, so
 * code climbing the tree locks each parent in turn. Layout requests collect tree roots in a shared
 * set, and one main-queue job then solves each tree from the top down. Tree changes, layout and
 * animation blocks belong on the main thread, since the pending set and the transaction stack have
 * no locks.
 */
#include "Platform/View.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Window.h"

namespace platform {

std::string Rect::description() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "(%g %g; %g %g)", x, y, width, height);
    return buf;
}

// ---------------------------------------------------------------- constraints

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& firstItem,
                                                         LayoutAttribute firstAttribute, LayoutRelation relation,
                                                         const std::shared_ptr<View>& secondItem,
                                                         LayoutAttribute secondAttribute, double multiplier,
                                                         double constant) {
    auto c = std::make_shared<LayoutConstraint>();
    c->first_ = firstItem;
    c->firstAttribute_ = firstAttribute;
    c->relation_ = relation;
    c->second_ = secondItem;
    // Kept apart from the pointer so that termsFor() can skip a constraint whose second item reads
    // back as null, instead of taking it for a plain constant such as width = 100.
    c->hasSecond_ = secondItem != nullptr && secondAttribute != LayoutAttribute::NotAnAttribute;
    c->secondAttribute_ = c->hasSecond_ ? secondAttribute : LayoutAttribute::NotAnAttribute;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

// ---------------------------------------------------------------- animations

struct View::AnimationRun {
    // One run belongs to one animate() call and is shared by all changes recorded in its block,
    // possibly on several views. Once done is set, pruneAnimations() drops those changes wherever
    // they are stored.
    std::function<void(bool)> completion;
    dispatch::TimerHandle timer;
    bool done = false;

    // Ends the run once: the timer reports true, removeAllAnimations() reports false, and
    // whichever comes second is ignored. The completion is queued, not called here, so it can't
    // re-enter the code that ended the run.
    void finish(bool finished) {
        if (done) return;
        done = true;
        if (timer) timer->cancel();
        auto c = std::move(completion);
        completion = nullptr;
        if (c) dispatch::Queue::main().async([c, finished] { c(finished); });
    }
};

namespace {
struct Transaction {
    double duration = 0;
    double delay = 0;
    std::shared_ptr<View::AnimationRun> run;
};
// Animation blocks nest; the innermost one records the changes.
std::vector<Transaction>& transactions() {
    // Never freed, so it outlives static destruction. An empty stack means that setFrame() and
    // setAlpha() apply without animating.
    static auto* t = new std::vector<Transaction>;
    return *t;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Progress of an animation at `now`: 0 before its start, 1 once it is over.
double progress(double start, double duration, double now) {
    // The start is tested first, so even a zero-length animation holds its old value through its
    // delay. With start 10 and duration 2, a time of 10.5 gives 0.25.
    if (now < start) return 0;
    if (duration <= 0 || now >= start + duration) return 1;
    return (now - start) / duration;
}
}  // namespace

void View::animate(double duration, double delay, unsigned, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
    OL_ASSERT_MAIN_THREAD();
    auto run = std::make_shared<AnimationRun>();
    run->completion = std::move(completion);
    transactions().push_back(Transaction{std::max(0.0, duration), std::max(0.0, delay), run});
    if (animations) animations();
    transactions().pop_back();
    double total = std::max(0.0, duration) + std::max(0.0, delay);
    run->timer = dispatch::Queue::main().after(total, [run] { run->finish(true); });
}

void View::pruneAnimations() const {
    double now = Clock::monotonic();
    // The const getters call this, hence the cast. Dropping an expired entry loses nothing of its
    // result, because the setter stored the final value when it recorded the animation.
    auto& list = const_cast<std::vector<Animation>&>(animations_);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Animation& a) { return a.run->done || now >= a.start + a.duration; }),
               list.end());
}

Rect View::presentationFrame() const {
    pruneAnimations();
    double now = Clock::monotonic();
    // Searches from the newest entry, so a later change to the frame overrides one still running.
    // During a delay the progress is 0 and the old frame is reported, although frame_ already
    // holds the new one.
    for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        if (it->property != Animation::Property::Frame) continue;
        double t = progress(it->start, it->duration, now);
        return Rect{lerp(it->fromFrame.x, it->toFrame.x, t), lerp(it->fromFrame.y, it->toFrame.y, t),
                    lerp(it->fromFrame.width, it->toFrame.width, t), lerp(it->fromFrame.height, it->toFrame.height, t)};
    }
    return frame_;
}

double View::presentationAlpha() const {
    pruneAnimations();
    double now = Clock::monotonic();
    for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        if (it->property != Animation::Property::Alpha) continue;
        return lerp(it->fromAlpha, it->toAlpha, progress(it->start, it->duration, now));
    }
    return alpha_;
}

// Animations still waiting out their delay count as running.
bool View::hasRunningAnimations() const {
    pruneAnimations();
    return !animations_.empty();
}

void View::removeAllAnimations() {
    OL_ASSERT_MAIN_THREAD();
    auto list = std::move(animations_);
    animations_.clear();
    // This ends whole runs, not just this view's part: other views changed in the same block lose
    // their entries at the next prune and jump to their final values.
    for (auto& a : list) a.run->finish(false);
}

// ---------------------------------------------------------------- views

View::View(Rect frame) : frame_(frame) {}
View::~View() = default;

std::string View::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + buf + "; frame = " + frame_.description() + ">";
}

void View::setFrame(Rect frame) {
    // The starting point is what is shown now, not frame_, so an interrupted move continues
    // smoothly. If x is halfway from 0 to 100 when a new frame asks for 0, the new animation runs
    // from 50 to 0.
    if (!transactions().empty()) {
        auto& t = transactions().back();
        Animation a{Animation::Property::Frame, presentationFrame(), frame, 0, 0, Clock::monotonic() + t.delay,
                    t.duration, t.run};
        animations_.push_back(a);
    }
    Size old = frame_.size();
    frame_ = frame;
    if (!(old == frame.size())) {
        // frame_ must already be the new one, since resizeSubviews() reads the new size from it
        // and gets only the old size passed in. Inside an animation block the subviews' own
        // setFrame() calls record animations too, so they move along with this view.
        if (autoresizesSubviews_) resizeSubviews(old);
        frameDidChange();
    } else {
        frameDidChange();
    }
}

void View::setAlpha(double alpha) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (!transactions().empty()) {
        auto& t = transactions().back();
        // Reads the shown alpha before alpha_ changes, so a reversed fade starts from its present
        // strength.
        Animation a{Animation::Property::Alpha, {}, {}, presentationAlpha(), alpha, Clock::monotonic() + t.delay,
                    t.duration, t.run};
        animations_.push_back(a);
    }
    alpha_ = alpha;
}

namespace {
// Spreads `delta` over the flexible parts of one axis, in proportion to their
// current lengths (evenly when they are all zero).
void spread(double delta, bool flexA, double& a, bool flexB, double& b, bool flexC, double& c) {
    // With lengths 10 and 30 both flexible and a delta of 20, the shares are 5 and 15. A sum that
    // is zero or negative uses the even split, which also keeps the division away from zero. With
    // no flexible part the lengths stay as they are, so the subview keeps its distance from the
    // left or top.
    double total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
    int n = (flexA ? 1 : 0) + (flexB ? 1 : 0) + (flexC ? 1 : 0);
    if (n == 0) return;
    auto share = [&](bool flex, double v) { return !flex ? 0 : total > 0 ? delta * v / total : delta / n; };
    double da = share(flexA, a), db = share(flexB, b), dc = share(flexC, c);
    a += da;
    b += db;
    c += dc;
}
}  // namespace

void View::resizeSubviews(Size oldSize) {
    for (auto& sub : subviews_) {
        unsigned m = sub->autoresizing_;
        if (m == AutoresizingNone) continue;
        Rect f = sub->frame_;
        // Each axis is cut into margin, length and margin that add up to the old parent size. For
        // a parent growing from 100 to 140 and a subview at x 10 with width 50, the parts are 10,
        // 50 and 40. Flexible width alone gives width 90; two flexible margins move x to 18. The
        // far margin only absorbs its share and is not stored.
        double left = f.x, width = f.width, right = oldSize.width - f.maxX();
        spread(frame_.width - oldSize.width, m & FlexibleLeftMargin, left, m & FlexibleWidth, width,
               m & FlexibleRightMargin, right);
        double top = f.y, height = f.height, bottom = oldSize.height - f.maxY();
        spread(frame_.height - oldSize.height, m & FlexibleTopMargin, top, m & FlexibleHeight, height,
               m & FlexibleBottomMargin, bottom);
        sub->setFrame(Rect{left, top, std::max(0.0, width), std::max(0.0, height)});
    }
}

std::shared_ptr<Window> View::window() const {
    auto s = superview();
    return s ? s->window() : nullptr;
}

// A view counts as its own descendant, so termsFor() also rejects the view itself through this
// test.
bool View::isDescendantOf(const View& view) const {
    for (const View* v = this; v; ) {
        if (v == &view) return true;
        auto s = v->superview_.lock();
        v = s.get();
    }
    return false;
}

bool View::isEffectivelyVisible() const {
    std::shared_ptr<const View> keep;
    for (const View* v = this; v;) {
        // Uses the shown alpha, so a view fading out counts as visible until it passes 0.01. Each
        // ancestor is tested by itself and the alphas aren't multiplied: 0.1 inside 0.1 is still
        // visible. Being in a window is not required.
        if (v->hidden_ || v->presentationAlpha() <= 0.01) return false;
        keep = v->superview_.lock();
        v = keep.get();
    }
    return true;
}

void View::notifyWindowChange(const std::shared_ptr<Window>& newWindow, bool before) {
    if (before) willMoveToWindow(newWindow);
    else didMoveToWindow();
    // Works on a copy, because the hooks just called, or those of a subview, may add or remove
    // subviews. The first pass runs before the tree changes and the second after it, so
    // didMoveToWindow() can look up the new window itself.
    auto subs = subviews_;
    for (auto& s : subs) s->notifyWindowChange(newWindow, before);
}

// Unlinks the view from its parent. insertSubview() passes false because it sends the window
// notices itself, which spares a moving view a false stop at no window in between.
void View::detachFromSuperview(bool notify) {
    auto parent = superview();
    if (!parent) return;
    // The parent's list may hold the last reference, and members are still used after the erase.
    auto self = shared_from_this();
    auto oldWindow = window();
    if (notify && oldWindow) notifyWindowChange(nullptr, true);
    auto& list = parent->subviews_;
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    superview_.reset();
    if (notify && oldWindow) notifyWindowChange(nullptr, false);
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
    OL_ASSERT_MAIN_THREAD();
    if (!view || view.get() == this) return;
    auto newWindow = window();
    auto oldWindow = view->window();
    // A move within the same window sends no window notices, only didMoveToSuperview(). Both
    // windows must be looked up before detaching, while the old parent link still exists.
    bool windowChanges = newWindow != oldWindow;
    if (windowChanges) view->notifyWindowChange(newWindow, true);
    view->detachFromSuperview(false);
    // Clamped only after detaching, because a view moved within its own parent has just shortened
    // the list: with three subviews, index 3 becomes 2.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<long>(index), view);
    view->superview_ = weak_from_this();
    if (windowChanges) view->notifyWindowChange(newWindow, false);
    view->didMoveToSuperview();
}

void View::addSubview(const std::shared_ptr<View>& view) {
    // Adding a view that is already here only raises it to the front, without any move notices.
    if (view && view->superview().get() == this) {
        bringSubviewToFront(view);
        return;
    }
    insertSubview(view, subviews_.size());
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    OL_ASSERT_MAIN_THREAD();
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    // Subviews are stored back to front, so the last one is frontmost.
    subviews_.push_back(view);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    OL_ASSERT_MAIN_THREAD();
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), view);
}

void View::removeFromSuperview() {
    OL_ASSERT_MAIN_THREAD();
    if (!superview()) return;
    // Detaching may release the last owner, yet didMoveToSuperview() still has to run on this
    // object. By then superview() is null, which tells the hook that this was a removal.
    auto keep = shared_from_this();
    detachFromSuperview(true);
    didMoveToSuperview();
}

// Adds up the origins of this view and its ancestors, leaving out the root's. A rect at x 5, in a
// view at 10, in a container at 20 directly under the root, comes out at 35. In a tree without a
// window the result is relative to the topmost view.
Rect View::convertRectToWindow(Rect rect) const {
    std::shared_ptr<const View> keep;
    for (const View* v = this; v;) {
        keep = v->superview_.lock();
        if (!keep) break;  // the window's own origin is the screen's
        rect.x += v->frame_.x;
        rect.y += v->frame_.y;
        v = keep.get();
    }
    return rect;
}

// ---------------------------------------------------------------- constraints on views

void View::addConstraint(const LayoutConstraintPtr& constraint) {
    if (!constraint) return;
    // A constraint added twice is stored once, but a layout pass is requested either way.
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end())
        constraints_.push_back(constraint);
    setNeedsLayout();
}

void View::addConstraints(const std::vector<LayoutConstraintPtr>& constraints) {
    for (auto& c : constraints)
        if (c && std::find(constraints_.begin(), constraints_.end(), c) == constraints_.end())
            constraints_.push_back(c);
    setNeedsLayout();
}

void View::removeConstraint(const LayoutConstraintPtr& constraint) {
    constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), constraint), constraints_.end());
    setNeedsLayout();
}

// A constraint may be stored on an ancestor, such as the parent of two aligned siblings, so the
// whole chain is searched. Those on the view itself come first, then those of nearer ancestors;
// the stable sort in solveAxis() keeps this order, so it settles ties between equal priorities.
std::vector<LayoutConstraintPtr> View::constraintsAffectingLayout() const {
    std::vector<LayoutConstraintPtr> out;
    std::shared_ptr<const View> keep;
    for (const View* v = this; v;) {
        for (auto& c : v->constraints_) {
            if (!c->isActive()) continue;
            auto a = c->firstItem();
            auto b = c->secondItem();
            if (a.get() == this || (c->hasSecondItem() && b.get() == this)) out.push_back(c);
        }
        keep = v->superview_.lock();
        v = keep.get();
    }
    return out;
}

namespace {
// Ordering by owner keeps the set consistent when a view in it dies, and the weak pointers don't
// prolong a view's life.
std::set<std::weak_ptr<View>, std::owner_less<std::weak_ptr<View>>>& pendingLayouts() {
    static auto* s = new std::set<std::weak_ptr<View>, std::owner_less<std::weak_ptr<View>>>;
    return *s;
}

bool isXAxis(LayoutAttribute a) {
    return a == LayoutAttribute::Left || a == LayoutAttribute::Right || a == LayoutAttribute::CenterX ||
           a == LayoutAttribute::Width;
}

bool isSize(LayoutAttribute a) { return a == LayoutAttribute::Width || a == LayoutAttribute::Height; }

// Value of an attribute of `item` in the coordinates of `view`'s superview.
double attributeValue(const View& item, LayoutAttribute attribute, const View& view) {
    // A sibling's frame is already in the shared parent's coordinates. The parent's own frame is
    // relative to the level above, so its bounds are used instead.
    bool isParent = view.superview().get() == &item;
    Rect r = isParent ? item.bounds() : item.frame();
    switch (attribute) {
        case LayoutAttribute::Left: return r.x;
        case LayoutAttribute::Right: return r.maxX();
        case LayoutAttribute::Top: return r.y;
        case LayoutAttribute::Bottom: return r.maxY();
        case LayoutAttribute::Width: return r.width;
        case LayoutAttribute::Height: return r.height;
        case LayoutAttribute::CenterX: return r.midX();
        case LayoutAttribute::CenterY: return r.midY();
        default: return 0;
    }
}

// One constraint seen from the view being laid out: view.attribute REL target.
struct Term {
    LayoutAttribute attribute;
    LayoutRelation relation;
    double target;
    float priority;
    bool selfRatio = false;  // height = ratio * own width (target holds the ratio)
};

// Needed when the view stands on the right-hand side: other <= view says the same as view >=
// other.
LayoutRelation flip(LayoutRelation r) {
    return r == LayoutRelation::Equal ? r
           : r == LayoutRelation::LessThanOrEqual ? LayoutRelation::GreaterThanOrEqual
                                                  : LayoutRelation::LessThanOrEqual;
}

// A view placed by its frame (translatesAutoresizingMaskIntoConstraints) keeps
// it: only its own size wishes apply to it. A view is never placed from its
// own subviews.
std::vector<Term> termsFor(const View& view) {
    std::vector<Term> out;
    bool byFrame = view.translatesAutoresizingMaskIntoConstraints();
    auto usable = [&](const View& other) { return !byFrame && !other.isDescendantOf(view); };
    for (auto& c : view.constraintsAffectingLayout()) {
        auto first = c->firstItem();
        auto second = c->secondItem();
        if (first.get() == &view) {
            if (!c->hasSecondItem()) {
                out.push_back({c->firstAttribute(), c->relation(), c->constant(), c->priority()});
            } else if (second.get() == &view) {
                // Of the constraints between a view and itself, only height against width is used.
                // The width isn't solved yet, so target carries the bare ratio until solveView()
                // turns it into a length.
                if (c->firstAttribute() == LayoutAttribute::Height && c->secondAttribute() == LayoutAttribute::Width)
                    out.push_back({LayoutAttribute::Height, c->relation(), c->multiplier(), c->priority(), true});
            } else if (second && usable(*second)) {
                double t = c->multiplier() * attributeValue(*second, c->secondAttribute(), view) + c->constant();
                out.push_back({c->firstAttribute(), c->relation(), t, c->priority()});
            }
        } else if (first && c->hasSecondItem() && second.get() == &view && c->multiplier() != 0 && usable(*first)) {
            // other.attr REL m * view.attr + k  =>  view.attr REL' (other.attr - k) / m
            double t = (attributeValue(*first, c->firstAttribute(), view) - c->constant()) / c->multiplier();
            // Swapping sides mirrors the relation, and dividing by a negative multiplier mirrors
            // it back, so that case keeps it. For other.width <= 2 * view.width + 10 with an
            // other.width of 110, the view must be at least 50 wide.
            LayoutRelation r = c->multiplier() > 0 ? flip(c->relation()) : c->relation();
            out.push_back({c->secondAttribute(), r, t, c->priority()});
        }
    }
    return out;
}

// Solves one axis: position `pos` and size `size` from the terms of that axis.
// Equalities of the highest priority decide first; required inequalities then
// clamp, changing the size when an equality holds the position, else moving.
void solveAxis(std::vector<Term> terms, bool x, double& pos, double& size) {
    LayoutAttribute lo = x ? LayoutAttribute::Left : LayoutAttribute::Top;
    LayoutAttribute hi = x ? LayoutAttribute::Right : LayoutAttribute::Bottom;
    LayoutAttribute mid = x ? LayoutAttribute::CenterX : LayoutAttribute::CenterY;
    std::stable_sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.priority > b.priority; });

    // After the sort, the first equality met for an attribute has the highest priority, so later
    // ones for the same attribute are ignored. The pointers refer into terms, which must not be
    // reordered or grown from here on.
    const Term* sizeEq = nullptr;
    std::vector<const Term*> edgeEqs;
    for (auto& t : terms) {
        if (t.relation != LayoutRelation::Equal) continue;
        if (isSize(t.attribute)) {
            if (!sizeEq) sizeEq = &t;
        } else if (std::none_of(edgeEqs.begin(), edgeEqs.end(), [&](auto* e) { return e->attribute == t.attribute; })) {
            edgeEqs.push_back(&t);
        }
    }
    // Tells the inequality pass whether it may stretch the view or has to move it.
    bool sizeRequired = sizeEq && sizeEq->priority >= kLayoutPriorityRequired;
    if (sizeEq) size = sizeEq->target;

    auto edgeOf = [&](LayoutAttribute a) { return a == lo ? pos : a == hi ? pos + size : pos + size / 2; };
    auto place = [&](const Term& anchor) {
        if (anchor.attribute == lo) pos = anchor.target;
        else if (anchor.attribute == hi) pos = anchor.target - size;
        else pos = anchor.target - size / 2;
    };

    const Term* anchor = nullptr;
    // Two different edges fix both position and size, unless a size equality outranks the weaker
    // edge; on a tie the edges win. Left 10 with right 110, or left 10 with centre 60, both give
    // position 10 and size 100.
    if (edgeEqs.size() >= 2 && (!sizeEq || edgeEqs[1]->priority >= sizeEq->priority)) {
        const Term* a = edgeEqs[0];
        const Term* b = edgeEqs[1];
        auto value = [&](const Term* t, LayoutAttribute attr) -> std::optional<double> {
            if (t->attribute == attr) return t->target;
            return std::nullopt;
        };
        std::optional<double> l = value(a, lo) ? value(a, lo) : value(b, lo);
        std::optional<double> h = value(a, hi) ? value(a, hi) : value(b, hi);
        std::optional<double> m = value(a, mid) ? value(a, mid) : value(b, mid);
        if (l && h) size = *h - *l, pos = *l;
        else if (l && m) size = 2 * (*m - *l), pos = *l;
        else if (h && m) size = 2 * (*h - *m), pos = *h - size;
        // The size now follows from two edges, so a violated edge bound moves the view instead of
        // resizing it.
        sizeRequired = true;
        anchor = a;
    } else if (!edgeEqs.empty()) {
        anchor = edgeEqs[0];
        // Uses the size settled above, or the current one when no equality sets it: right = 110
        // with size 40 puts the position at 70.
        place(*anchor);
    }

    for (auto& t : terms) {
        // Inequalities below the required priority are skipped. The others are applied once each,
        // so a later one may shift what an earlier one set.
        if (t.relation == LayoutRelation::Equal || t.priority < kLayoutPriorityRequired) continue;
        if (isSize(t.attribute)) {
            if ((t.relation == LayoutRelation::LessThanOrEqual && size > t.target) ||
                (t.relation == LayoutRelation::GreaterThanOrEqual && size < t.target)) {
                size = t.target;
                // A changed size moves the right and centre edges, so the anchored edge has to be
                // put back on its target.
                if (anchor) place(*anchor);
            }
            continue;
        }
        double v = edgeOf(t.attribute);
        // The small tolerance keeps rounding errors from counting as violations and nudging the
        // view.
        bool violated = (t.relation == LayoutRelation::LessThanOrEqual && v > t.target + 1e-9) ||
                        (t.relation == LayoutRelation::GreaterThanOrEqual && v < t.target - 1e-9);
        if (!violated) continue;
        if (anchor && anchor->attribute == t.attribute) continue;  // the equality wins
        // With left fixed at 10, size 200 and right <= 150, the size becomes 140. With the centre
        // fixed at 100 and the same bound, it becomes 100 and the view starts at 50.
        if (anchor && !sizeRequired) {
            // Keep the anchored edge; grow or shrink towards the bound.
            double fixed = anchor->target;
            if (anchor->attribute == lo) size = (t.attribute == hi) ? t.target - fixed : 2 * (t.target - fixed);
            else if (anchor->attribute == hi) size = (t.attribute == lo) ? fixed - t.target : 2 * (fixed - t.target);
            else size = 2 * std::fabs(fixed - t.target);
            size = std::max(0.0, size);
            place(*anchor);
        } else {
            // With a fixed size or no anchor the view slides by the excess: a right edge at 210
            // against a bound of 150 moves it by -60, even off its anchored edge.
            pos += t.target - v;
        }
    }
}

void solveView(View& view) {
    auto terms = termsFor(view);
    if (terms.empty()) return;
    // Solving starts from the current frame, so whatever no term determines stays as it is.
    Rect f = view.frame();
    std::vector<Term> xs, ys;
    for (auto& t : terms) (isXAxis(t.attribute) ? xs : ys).push_back(t);
    solveAxis(xs, true, f.x, f.width);
    // The x axis has to be solved first, because height ratios need the final width: width 160 and
    // ratio 0.5 give a height target of 80.
    for (auto& t : ys)
        if (t.selfRatio) t.target = t.target * f.width, t.selfRatio = false;
    solveAxis(ys, false, f.y, f.height);
    // Skipping an unchanged frame avoids needless frameDidChange() calls and, inside an animation
    // block, an empty animation.
    if (!(f == view.frame())) view.setFrame(f);
}

// The parent goes first because its subviews read its bounds. Siblings follow in list order, each
// reading whatever frames its neighbours have at that moment. The list is copied since setFrame()
// may run hooks that alter it.
void layoutTree(View& view) {
    solveView(view);
    auto subs = view.subviews();
    for (auto& s : subs) layoutTree(*s);
}
}  // namespace

// Requests a layout of the whole tree for a later main-queue turn. The view must already be owned
// by a shared_ptr, so this can't be called from a constructor.
void View::setNeedsLayout() {
    OL_ASSERT_MAIN_THREAD();
    std::shared_ptr<View> root = shared_from_this();
    while (auto s = root->superview()) root = s;
    auto& pending = pendingLayouts();
    // Only the request that finds the set empty queues a job; later ones just join it, so many
    // constraint changes cost one pass.
    bool first = pending.empty();
    pending.insert(root);
    if (!first) return;
    dispatch::Queue::main().async([] {
        // The set is emptied before any layout runs, so a request made during layout finds it
        // empty and queues a fresh job instead of being lost.
        auto roots = std::move(pendingLayouts());
        pendingLayouts().clear();
        for (auto& w : roots)
            if (auto v = w.lock()) v->layoutIfNeeded();
    });
}

// Solves this view and everything below it immediately, whether or not a layout was requested.
// Called inside an animation block after constraints change, it makes the resulting frame changes
// animate. Pending requests stay queued.
void View::layoutIfNeeded() {
    OL_ASSERT_MAIN_THREAD();
    layoutTree(*this);
}

// ---------------------------------------------------------------- gestures

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    OL_ASSERT_MAIN_THREAD();
    if (!recognizer) return;
    // The link back to the view is weak, because the view owns the recognizer and a strong one
    // would keep both alive.
    recognizer->view_ = weak_from_this();
    recognizers_.push_back(recognizer);
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    recognizers_.erase(std::remove(recognizers_.begin(), recognizers_.end(), recognizer), recognizers_.end());
}

// ---------------------------------------------------------------- controls

void Button::addTarget(std::function<void(Button&)> action, ControlEvent event) {
    actions_.emplace_back(event, std::move(action));
}

void Button::sendActionsForControlEvents(ControlEvent event) {
    // An action may drop the last reference to the button or add further targets. Holding the
    // button and looping over a copy keeps both harmless; a target added meanwhile first fires on
    // the next event.
    auto keep = shared_from_this();
    auto actions = actions_;
    for (auto& [e, a] : actions)
        if (e == event && a) a(*this);
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

// Turning this on hides an idle indicator at once. Turning it off doesn't show a hidden one again;
// startAnimating() does that.
void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (hides && !animating_) setHidden(true);
}

}  // namespace platform

/*
 * Builds the banner view, loads its page when it enters a container, and sizes and reveals it when
 * the page has loaded. The factories all end in the three-argument `initWithCategory`, except when
 * no stored template is found. Nothing loads until `didMoveToSuperview` runs with a superview and
 * a template that has a campaign identifier. A finished load then goes through
 * `webViewDidFinishLoad`, `constructInapp` and `willDisplayInApp`, in that order. Constraints are
 * kept in three sets, each with a weak reference to its holder, and change only through
 * `replaceConstraints`, so repeated loads and moves do not pile them up.
 */
#include "Views/OLEmbeddedView.h"

#include <cstdlib>

#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Model/OLDefinitionTemplate/OLInappTemplate.h"
#include "Platform/Dispatch.h"
#include "Services/OLAPIManager.h"
#include "Utils/OLDeviceRotation.h"
#include "Utils/OLFormat.h"
#include "Views/OLWebViewInApp.h"

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutConstraintPtr;
using platform::LayoutRelation;
using platform::Rect;

namespace {

// Searched for anywhere in the campaign identifier, case-sensitively, to choose remote loading.
// All three built-in debug identifiers contain it, and a stored template whose identifier contains
// it would load remotely too.
const char* const kDebugMarker = "BannerDebug";

// The integer at the start of the text, as a number object reads it; 0 when there is none.
std::int64_t integerValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

LayoutConstraintPtr heightConstraint(const std::shared_ptr<platform::View>& view, LayoutRelation relation,
                                     double constant, float priority) {
    // With no second item the constant alone is the height: multiplier 1 and constant 320 ask for
    // 320 points.
    auto c = LayoutConstraint::make(view, LayoutAttribute::Height, relation, nullptr, LayoutAttribute::NotAnAttribute,
                                    1, constant);
    c->setPriority(priority);
    return c;
}

}  // namespace

// --- Creation ------------------------------------------------------------------------------

OLEmbeddedView::OLEmbeddedView(Rect frame) : LegacyWebView(frame) {}

OLEmbeddedView::Ptr OLEmbeddedView::init() { return initWithCategory(std::nullopt, 0); }

OLEmbeddedView::Ptr OLEmbeddedView::initWithCategory(const std::optional<std::string>& category) {
    return initWithCategory(category, 0);
}

OLEmbeddedView::Ptr OLEmbeddedView::initWithMaxHeight(std::int64_t maxHeight) {
    return initWithCategory(std::nullopt, maxHeight);
}

// The template is looked up once, here, so the view keeps the one found at creation even if the
// stored templates change later.
OLEmbeddedView::Ptr OLEmbeddedView::initWithCategory(const std::optional<std::string>& category,
                                                     std::int64_t maxHeight) {
    auto found = OLInAppManager::sharedInAppManager()->embeddedToDisplayWithCategory(category);
    if (!found) return std::make_shared<OLEmbeddedView>();
    return initWithCategory(category, maxHeight, found);
}

OLEmbeddedView::Ptr OLEmbeddedView::initWithCategory(const std::optional<std::string>& category,
                                                     std::int64_t maxHeight,
                                                     const std::shared_ptr<OLInappTemplate>& inAppTemplate) {
    auto view = std::make_shared<OLEmbeddedView>();
    view->inAppTemplate_ = inAppTemplate;
    // Without a template the view skips all setup: it has no delegate and is not hidden, and
    // `didMoveToSuperview` stops at its template check.
    if (!inAppTemplate) return view;
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Stays hidden until `willDisplayInApp`, so the unsized page is not seen while it loads.
    view->setHidden(true);
    view->category_ = category;
    view->maxHeight_ = maxHeight;
    // The view is its own delegate. The weak pointer avoids a cycle in which it would keep itself
    // alive, and it needs an owning shared_ptr, which is why this happens in the factory and not
    // in the constructor.
    view->setDelegate(std::weak_ptr<platform::LegacyWebViewDelegate>(view));
    view->setScalesPageToFit(true);
    view->setScrollEnabled(false);
    view->setOpaque(false);
    OLDeviceRotation::registerDeviceRotation(view);
    return view;
}

namespace {
// Makes a template in memory with only an identifier, which is all that placement and loading read
// from it.
OLEmbeddedView::Ptr debugView(const char* identifier, std::int64_t maxHeight) {
    auto definition = std::make_shared<OLInappTemplate>();
    definition->setCampaignIdentifier(std::string(identifier));
    return OLEmbeddedView::construcInappForDebuggingWitnInAppTemplate(definition, maxHeight);
}
}  // namespace

OLEmbeddedView::Ptr OLEmbeddedView::displayBigForDebuggingWithMaxheight(std::int64_t maxHeight) {
    return debugView("bigBannerDebug", maxHeight);
}

OLEmbeddedView::Ptr OLEmbeddedView::displayRegularFordebuggingWithMaxheight(std::int64_t maxHeight) {
    return debugView("mediumBannerDebug", maxHeight);
}

OLEmbeddedView::Ptr OLEmbeddedView::displaySmallFordebuggingWithMaxheight(std::int64_t maxHeight) {
    return debugView("smallBannerDebug", maxHeight);
}

OLEmbeddedView::Ptr OLEmbeddedView::construcInappForDebuggingWitnInAppTemplate(
    const std::shared_ptr<OLInappTemplate>& inAppTemplate, std::int64_t maxHeight) {
    return initWithCategory(std::nullopt, maxHeight, inAppTemplate);
}

// --- Placement and loading -----------------------------------------------------------------

void OLEmbeddedView::didMoveToSuperview() {
    OL_ASSERT_MAIN_THREAD();
    LegacyWebView::didMoveToSuperview();
    auto superview = this->superview();
    if (!superview) {
        // The edges named the container left behind.
        replaceConstraints(edgeConstraints_, edgeHolder_, {}, nullptr);
        return;
    }
    // `loadTemplate` and `loadTemplateDebugState` dereference the identifier unchecked and rely on
    // this test.
    if (!inAppTemplate_ || !inAppTemplate_->campaignIdentifier()) return;
    // Settles the container's own layout first, because `setInitConstraint` reads its width.
    superview->layoutIfNeeded();
    setInitConstraint();
    if (inAppTemplate_->campaignIdentifier()->find(kDebugMarker) != std::string::npos)
        loadTemplateDebugState();
    else
        loadTemplate();
}

// Pins the four edges to the container and starts at the container's full width and height 0. The
// height comes later, from the finished load.
void OLEmbeddedView::setInitConstraint() {
    auto superview = this->superview();
    if (!superview) return;
    auto self = shared_from_this();
    std::vector<LayoutConstraintPtr> edges;
    for (auto attribute : {LayoutAttribute::Top, LayoutAttribute::Left, LayoutAttribute::Bottom, LayoutAttribute::Right})
        edges.push_back(LayoutConstraint::make(self, attribute, LayoutRelation::Equal, superview, attribute, 1, 0));
    replaceConstraints(edgeConstraints_, edgeHolder_, std::move(edges), superview);
    setFrame(Rect{0, 0, superview->frame().width, 0});
    superview->layoutIfNeeded();
}

void OLEmbeddedView::loadTemplate() {
    const std::string folder = OLInAppManager::getPathTemplateUrlWithIdentifier(*inAppTemplate_->campaignIdentifier());
    loadFileURL(OLInAppManager::fileURLForPath(folder + "/index.html"), OLInAppManager::fileURLForPath(folder) + "/");
}

void OLEmbeddedView::loadTemplateDebugState() {
    loadRequest(OLFormat("%@/debug/%@/index.html", kOLTemplateStorageURL(), *inAppTemplate_->campaignIdentifier()));
}

// Requests the current address again instead of using the base class's reload. With no request yet
// it only stops loading. The finished load measures and sizes again.
void OLEmbeddedView::reload() {
    OL_ASSERT_MAIN_THREAD();
    stopLoading();
    if (!request().empty()) loadRequest(request());
}

// Load failures are not answered, so a first load that fails never reaches the sizing and leaves
// the view hidden.
bool OLEmbeddedView::respondsTo(platform::LegacyWebViewDelegate::Operation op) const {
    using Op = platform::LegacyWebViewDelegate::Operation;
    return op == Op::ShouldStartLoadWithRequest || op == Op::DidFinishLoad;
}

bool OLEmbeddedView::shouldStartLoadWithRequest(platform::LegacyWebView&, const std::string&, platform::NavigationType) {
    return true;
}

void OLEmbeddedView::webViewDidFinishLoad(platform::LegacyWebView&) {
    OL_ASSERT_MAIN_THREAD();
    // The script's answer is text, read up to the first character that is not a digit: "312.7"
    // gives 312, and an empty answer gives 0.
    std::int64_t height = integerValue(stringByEvaluatingJavaScriptFromString(OLWebViewInAppPageHeightScript));
    auto delegate = embeddedDelegate();
    if (delegate && delegate->respondsTo(OLEmbeddedViewDelegate::Operation::DidFinishLoadWithPreferedHeight))
        preferedHeight_ = delegate->embeddedView(*this, height);
    else
        preferedHeight_ = height;
    constructInapp();
}

// --- Sizing --------------------------------------------------------------------------------

void OLEmbeddedView::constructInapp() {
    auto superview = this->superview();
    // The view may have been taken out of its container while the page loaded. The height is then
    // stored, but nothing is sized or shown.
    if (!superview) return;
    const double p = static_cast<double>(preferedHeight_);
    const double m = static_cast<double>(maxHeight_);
    // The wish for the page's height is below required priority so that the cap can win. With a
    // page of 500 and a maximum of 300, Equal 500 yields to the required LessThanOrEqual 300 and
    // layout settles on 300; with a page of 200 no cap is added.
    std::vector<LayoutConstraintPtr> sizing{
        heightConstraint(superview, LayoutRelation::Equal, p, platform::kLayoutPriorityDefaultHigh)};
    // Only the container's height changes: the host placed it.
    Rect container = superview->frame();
    if (maxHeight_ != 0 && preferedHeight_ >= maxHeight_) {
        superview->setFrame(Rect{container.x, container.y, container.width, m});
        sizing.push_back(heightConstraint(superview, LayoutRelation::LessThanOrEqual, m, platform::kLayoutPriorityRequired));
    } else {
        setFrame(Rect{0, 0, container.width, p});
    }
    // Takes out the heights of the previous load first. Otherwise a page that went from 500 to 200
    // would leave two contradicting Equal constraints on the container.
    replaceConstraints(containerConstraints_, containerHolder_, std::move(sizing), superview);
    container = superview->frame();
    superview->setFrame(Rect{container.x, container.y, container.width, p});
    setFrame(Rect{0, 0, container.width, p});
    willDisplayInApp();
}

// Asks the host after the sizing is done. A refusal only skips the reveal: a view already shown by
// an earlier load is not hidden again.
void OLEmbeddedView::willDisplayInApp() {
    auto delegate = embeddedDelegate();
    if (delegate && delegate->respondsTo(OLEmbeddedViewDelegate::Operation::WillBeDisplayed) &&
        !delegate->embeddedViewWillBeDisplayed(*this))
        return;
    // Lays out before unhiding, so the banner first appears with its constraints applied.
    if (auto superview = this->superview()) superview->layoutIfNeeded();
    setHidden(false);
}

// Works on the view's own height, not the container's, and leaves `preferedHeight_` alone, so the
// next finished load sizes from the page again. For a height of 400 and a maximum of 300 the frame
// gets 300 and a LessThanOrEqual 300 joins the weaker wish for 400. Without a container it does
// nothing.
void OLEmbeddedView::updateConstraintWithPreferedHeight(std::int64_t height) {
    OL_ASSERT_MAIN_THREAD();
    auto superview = this->superview();
    if (!superview) return;
    auto self = shared_from_this();
    const double width = superview->frame().width;
    std::vector<LayoutConstraintPtr> own{
        heightConstraint(self, LayoutRelation::Equal, static_cast<double>(height), platform::kLayoutPriorityDefaultLow)};
    if (maxHeight_ != 0 && height >= maxHeight_) {
        setFrame(Rect{0, 0, width, static_cast<double>(maxHeight_)});
        own.push_back(heightConstraint(self, LayoutRelation::LessThanOrEqual, static_cast<double>(maxHeight_),
                                       platform::kLayoutPriorityDefaultHigh));
    } else {
        setFrame(Rect{0, 0, width, static_cast<double>(height)});
    }
    replaceConstraints(ownConstraints_, ownHolder_, std::move(own), self);
    superview->layoutIfNeeded();
}

// `held` and `heldBy` must be the matching pair of one set, since the old constraints are removed
// from the view named by `heldBy`. An empty replacement with a null holder just clears the set.
void OLEmbeddedView::replaceConstraints(std::vector<LayoutConstraintPtr>& held, std::weak_ptr<platform::View>& heldBy,
                                        std::vector<LayoutConstraintPtr> replacement,
                                        const std::shared_ptr<platform::View>& holder) {
    // A holder that no longer exists needs no removal. This has to come before `held` is
    // overwritten, or the old constraints could no longer be found.
    if (auto old = heldBy.lock())
        for (auto& c : held) old->removeConstraint(c);
    held = std::move(replacement);
    heldBy = holder;
    if (holder) holder->addConstraints(held);
}

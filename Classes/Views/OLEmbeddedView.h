// A banner the host places in its own layout: the stored embedded template of
// a category, shown in the older web view. Placed in a container, the view
// fills it, loads the template's local page, measures the page, lets the
// host's delegate adjust that height, sizes the container to it (bounded by an
// optional maximum; only the container's height changes) and then shows
// itself. Every finished load (a rotation reloads) sizes the container again,
// replacing the constraints the view added before. Three debug views show the
// debug templates of the remote template storage instead. No JavaScript bridge,
// no log record. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/LegacyWebView.h"
#include "Platform/View.h"

class OLInappTemplate;
class OLEmbeddedView;

// The host's delegate; both operations are optional (see respondsTo).
class OLEmbeddedViewDelegate {
public:
    enum class Operation { DidFinishLoadWithPreferedHeight, WillBeDisplayed };
    virtual ~OLEmbeddedViewDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }
    // The page is `height` points high; answers the height to use.
    virtual std::int64_t embeddedView(OLEmbeddedView&, std::int64_t height) { return height; }
    // False keeps the view hidden.
    virtual bool embeddedViewWillBeDisplayed(OLEmbeddedView&) { return true; }
};

class OLEmbeddedView : public platform::LegacyWebView, public platform::LegacyWebViewDelegate {
public:
    using Ptr = std::shared_ptr<OLEmbeddedView>;

    // The stored embedded template of the category (any one without a
    // category); without one, a plain empty view that never loads anything.
    // A maximum height of 0 means none.
    static Ptr init();
    static Ptr initWithCategory(const std::optional<std::string>& category);
    static Ptr initWithMaxHeight(std::int64_t maxHeight);
    static Ptr initWithCategory(const std::optional<std::string>& category, std::int64_t maxHeight);
    static Ptr initWithCategory(const std::optional<std::string>& category, std::int64_t maxHeight,
                                const std::shared_ptr<OLInappTemplate>& inAppTemplate);

    // Debug views of the remote templates "bigBannerDebug", "mediumBannerDebug", "smallBannerDebug".
    static Ptr displayBigForDebuggingWithMaxheight(std::int64_t maxHeight);
    static Ptr displayRegularFordebuggingWithMaxheight(std::int64_t maxHeight);
    static Ptr displaySmallFordebuggingWithMaxheight(std::int64_t maxHeight);
    static Ptr construcInappForDebuggingWitnInAppTemplate(const std::shared_ptr<OLInappTemplate>& inAppTemplate,
                                                          std::int64_t maxHeight);

    explicit OLEmbeddedView(platform::Rect frame = {});
    std::string className() const override { return "OLEmbeddedView"; }

    std::shared_ptr<OLEmbeddedViewDelegate> embeddedDelegate() const { return embeddedDelegate_.lock(); }
    void setEmbeddedDelegate(std::weak_ptr<OLEmbeddedViewDelegate> delegate) { embeddedDelegate_ = std::move(delegate); }
    std::shared_ptr<OLInappTemplate> inAppTemplate() const { return inAppTemplate_; }
    const std::optional<std::string>& category() const { return category_; }
    std::int64_t maxHeight() const { return maxHeight_; }
    std::int64_t preferedHeight() const { return preferedHeight_; }

    // Gives the view itself a height wish (priority 250), capped by the maximum.
    void updateConstraintWithPreferedHeight(std::int64_t height);

    // Platform hooks.
    void didMoveToSuperview() override;
    void reload() override;
    bool respondsTo(platform::LegacyWebViewDelegate::Operation op) const override;
    bool shouldStartLoadWithRequest(platform::LegacyWebView&, const std::string& url,
                                    platform::NavigationType) override;
    void webViewDidFinishLoad(platform::LegacyWebView&) override;

private:
    void loadTemplate();
    void loadTemplateDebugState();
    void setInitConstraint();
    void constructInapp();
    void willDisplayInApp();
    // Takes the constraints `held` out of their holder and hands `replacement` to `holder`.
    static void replaceConstraints(std::vector<platform::LayoutConstraintPtr>& held, std::weak_ptr<platform::View>& heldBy,
                                   std::vector<platform::LayoutConstraintPtr> replacement,
                                   const std::shared_ptr<platform::View>& holder);

    std::shared_ptr<OLInappTemplate> inAppTemplate_;
    std::optional<std::string> category_;
    std::int64_t maxHeight_ = 0;
    std::int64_t preferedHeight_ = 0;
    std::weak_ptr<OLEmbeddedViewDelegate> embeddedDelegate_;

    // The constraints this view added, each set with the view that holds it.
    std::vector<platform::LayoutConstraintPtr> edgeConstraints_;
    std::weak_ptr<platform::View> edgeHolder_;
    std::vector<platform::LayoutConstraintPtr> containerConstraints_;
    std::weak_ptr<platform::View> containerHolder_;
    std::vector<platform::LayoutConstraintPtr> ownConstraints_;
    std::weak_ptr<platform::View> ownHolder_;
};

// Embedded banners placed in a host's container: the stored embedded template
// of a category loaded from its folder, the container sized from the page,
// the maximum and the host's delegate, a reload after a rotation, and the
// debug templates from the remote storage served over loopback https.
#include "InAppSupport.h"

#include "Model/OLDefinitionTemplate/OLInappTemplate.h"
#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Views/OLEmbeddedView.h"
#include "support/CaseName.h"

using namespace inapptest;

namespace {

// A standards-mode page (a page without a doctype is at least as high as the view showing it).
std::string page(int height, const std::string& colour = "#ff0000") { return "<!DOCTYPE html>" + solidPage(height, colour); }

// Answers the height callback (when `height` is set) and the display question.
class HostDelegate : public OLEmbeddedViewDelegate {
public:
    // Any operation other than the height callback is answered with `veto`, so a delegate with
    // neither member set takes no part in sizing or display.
    bool respondsTo(Operation op) const override {
        return op == Operation::DidFinishLoadWithPreferedHeight ? height.has_value() : veto;
    }
    std::int64_t embeddedView(OLEmbeddedView&, std::int64_t pageHeight) override {
        pageHeights.push_back(pageHeight);
        // The dereference relies on respondsTo offering this callback only while `height` holds a
        // value.
        return *height;
    }
    bool embeddedViewWillBeDisplayed(OLEmbeddedView&) override {
        ++asked;
        // Being asked at all means a refusal. A test that wants the view shown leaves `veto`
        // false, and `asked` is then expected to stay 0.
        return false;
    }
    std::optional<std::int64_t> height;
    bool veto = false;
    std::vector<std::int64_t> pageHeights;
    int asked = 0;
};

// A view has its template as soon as it is made but loads only once placed, so tests store the
// template first, then make the view, then call place().
class EmbeddedViewTest : public BannerTest {
protected:
    void SetUp() override {
        BannerTest::SetUp();
        start();
        showHostScreen();
        container_ = platform::View::make(kContainer);
        content_->view()->addSubview(container_);
    }
    // Stores an embedded template campaign of the category with its page in place.
    void storeEmbedded(const std::string& id, const std::string& category, int pageHeight) {
        TemplateCampaign def;
        def.identifier = id;
        // The category is pasted into the JSON unescaped, so it must contain no quotes or
        // backslashes.
        def.sdkOptions = json(R"({"type": "embedded", "category": ")" + category + R"("})");
        // A false result from save() means success. On failure the assertion leaves only this
        // helper, before the page is written, and the calling test carries on.
        ASSERT_FALSE(def.campaign()->save());
        placePage(id, page(pageHeight));
    }
    // Places the view in the container and waits until its page sized the container.
    bool place(const OLEmbeddedView::Ptr& view) {
        container_->addSubview(view);
        // Before the load begins the view may not count as loading yet, so the height must be
        // non-zero too. This suits a first load only: after a reload the old height already
        // satisfies it, which is why the rotation tests wait for a specific value.
        return waitFor([&] { return view->preferedHeight() != 0 && !view->isLoading(); });
    }

    static constexpr platform::Rect kContainer{20, 100, 335, 50};
    platform::ViewPtr container_;
};

struct SizeCase {
    const char* what;
    // Zero means no limit: the 180 high page then keeps its full height.
    std::int64_t maxHeight;
    // Without a value the delegate does not offer the height callback, and the page's own height
    // counts.
    std::optional<std::int64_t> delegateHeight;
    bool veto;
    double containerHeight;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class EmbeddedSizeTest : public EmbeddedViewTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EmbeddedSizeTest, ContainerTakesThePageHeightWithinTheMaximumAndKeepsItsOrigin) {
    const auto& c = GetParam();
    storeEmbedded("emb-home", "home", 180);
    auto delegate = std::make_shared<HostDelegate>();
    delegate->height = c.delegateHeight;
    delegate->veto = c.veto;
    auto view = OLEmbeddedView::initWithCategory(std::string("home"), c.maxHeight);
    ASSERT_TRUE(view->inAppTemplate());
    EXPECT_EQ(view->inAppTemplate()->campaignIdentifier(), std::optional<std::string>("emb-home"));
    // Attached before placement, because loading the page is what puts the height and display
    // questions to the delegate.
    view->setEmbeddedDelegate(delegate);
    EXPECT_TRUE(view->isHidden());
    EXPECT_TRUE(view->request().empty()) << "nothing loads before the view is placed";

    ASSERT_TRUE(place(view));
    EXPECT_EQ(view->request(),
              OLInAppManager::fileURLForPath(OLInAppManager::getPathTemplateUrlWithIdentifier("emb-home") + "/index.html"));
    if (c.delegateHeight) {
        // The delegate is told the page's own height, exactly once. In the DelegateHeight case 180
        // goes in, 90 comes back, and the container becomes 90 high.
        EXPECT_EQ(delegate->pageHeights, std::vector<std::int64_t>{180});
    }
    EXPECT_EQ(container_->frame(), (platform::Rect{kContainer.x, kContainer.y, kContainer.width, c.containerHeight}));
    // The view's frame is in the container's coordinates, hence the origin 0,0 where the container
    // keeps 20,100.
    EXPECT_EQ(view->frame(), (platform::Rect{0, 0, kContainer.width, c.containerHeight}));
    // A veto affects visibility only: the container still grows to 180 around the hidden view.
    EXPECT_EQ(view->isHidden(), c.veto);
    EXPECT_EQ(delegate->asked, c.veto ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EmbeddedSizeTest,
                         ::testing::Values(SizeCase{"PageHeight", 0, std::nullopt, false, 180},
                                           SizeCase{"HeldAtTheMaximum", 120, std::nullopt, false, 120},
                                           SizeCase{"DelegateHeight", 0, 90, false, 90},
                                           SizeCase{"DelegateVetoKeepsItHidden", 0, std::nullopt, true, 180}),
                         oltest::CaseName());

TEST_F(EmbeddedViewTest, ReloadAfterARotationReplacesItsConstraints) {
    storeEmbedded("emb-any", "news", 150);
    auto view = OLEmbeddedView::initWithMaxHeight(120);
    ASSERT_TRUE(view->inAppTemplate()) << "no category matches any embedded template";
    ASSERT_TRUE(place(view));
    EXPECT_EQ(container_->frame(), (platform::Rect{20, 100, 335, 120}));
    EXPECT_EQ(container_->constraints().size(), 6u) << "four edges, the height wish and the maximum";

    // A turn reloads the page, which sizes the container again with new constraints in place of the old.
    placePage("emb-any", page(60));
    // The new page must be on disk before the turn, since the reload reads the same file again.
    platform::testing::rotate(platform::InterfaceOrientation::LandscapeLeft);
    ASSERT_TRUE(waitFor([&] { return view->preferedHeight() == 60 && !view->isLoading(); }));
    // A page of 60 fits under the maximum of 120, so no maximum constraint is added. Had the six
    // old ones stayed, there would be eleven.
    EXPECT_EQ(container_->constraints().size(), 5u) << "four edges and the height wish";
    EXPECT_EQ(container_->frame(), (platform::Rect{20, 100, 335, 60}));
    EXPECT_EQ(view->frame(), (platform::Rect{0, 0, 335, 60}));
    placePage("emb-any", page(150));
    platform::testing::rotate(platform::InterfaceOrientation::Portrait);
    // preferedHeight reports the page's 150 even though the maximum holds the container at 120.
    ASSERT_TRUE(waitFor([&] { return view->preferedHeight() == 150 && !view->isLoading(); }));
    EXPECT_EQ(container_->constraints().size(), 6u);
    EXPECT_EQ(container_->frame(), (platform::Rect{20, 100, 335, 120}));

    // Its own height wish is replaced too.
    view->updateConstraintWithPreferedHeight(200);
    view->updateConstraintWithPreferedHeight(40);
    EXPECT_EQ(view->constraints().size(), 1u);

    // Taken out, it leaves no constraint naming it behind.
    view->removeFromSuperview();
    // Of the six constraints the four edges tie the view to the container and go with it; the
    // height wish and the maximum concern the container alone.
    EXPECT_EQ(container_->constraints().size(), 2u) << "the container keeps its height";
}

TEST_F(EmbeddedViewTest, PageTakesScriptsFromItsOwnFolderOnlyAlsoAfterAReload) {
    storeEmbedded("emb-own", "home", 100);
    auto outside = platform::Sandbox::documents() / "outside.js";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before a page asks for it.
    std::ofstream(outside) << "window.outsideRan = true;";
    std::ofstream(fs::path(folder("emb-own")) / "mine.js") << "window.mineRan = true;";
    // Both versions are 100 high, so height cannot reveal the reload; the number in window.load
    // does.
    auto pageOf = [&](int load) {
        return "<!DOCTYPE html><html><head><script>window.load = " + std::to_string(load) +
               ";</script><script src='mine.js'></script><script src='" + OLInAppManager::fileURLForPath(outside.string()) +
               "'></script></head><body style='margin:0'><div style='height:100px'></div></body></html>";
    };
    placePage("emb-own", pageOf(1));
    auto view = OLEmbeddedView::initWithMaxHeight(0);
    ASSERT_TRUE(place(view));
    // Gives load number, own script, outside script, as in "1,true,false". The double negation
    // turns a variable that was never set into false.
    auto ran = [&] { return view->stringByEvaluatingJavaScriptFromString("[window.load, !!window.mineRan, !!window.outsideRan].join()"); };
    EXPECT_EQ(ran(), "1,true,false");
    // A turn reloads the same file.
    placePage("emb-own", pageOf(2));
    platform::testing::rotate(platform::InterfaceOrientation::LandscapeLeft);
    ASSERT_TRUE(waitFor([&] { return !view->isLoading() && ran().rfind("2,", 0) == 0; }));
    EXPECT_EQ(ran(), "2,true,false");
}

TEST_F(EmbeddedViewTest, DebugTemplateComesFromTheRemoteStorage) {
    backend_->servePackage("/debug/smallBannerDebug/index.html",
                           olbackend::Package(page(90, "#00ff00"), 200, "text/html"));
    const std::string url = backend_->packageURL("/debug/smallBannerDebug/index.html");
    // The storage address is what precedes "/debug/"; the view is expected to append the rest,
    // giving back exactly `url`.
    const std::string base = url.substr(0, url.find("/debug/"));
    platform::Bundle::main().setInfoValue(Value(base), "OLTemplateStorageURL");

    auto view = OLEmbeddedView::displaySmallFordebuggingWithMaxheight(50);
    EXPECT_EQ(view->inAppTemplate()->campaignIdentifier(), std::optional<std::string>("smallBannerDebug"));
    EXPECT_FALSE(view->category());
    ASSERT_TRUE(place(view));
    EXPECT_EQ(view->request(), url);
    EXPECT_EQ(backend_->count("package"), 1u);
    // The page's 90 is reported uncapped, while the container is held at the maximum of 50.
    EXPECT_EQ(view->preferedHeight(), 90);
    EXPECT_EQ(container_->frame(), (platform::Rect{20, 100, 335, 50}));
    EXPECT_FALSE(view->isHidden());
    // These two are never placed, so only their identifiers are checked and the backend needs no
    // pages for them.
    for (auto [made, id] : {std::pair{OLEmbeddedView::displayBigForDebuggingWithMaxheight(0), "bigBannerDebug"},
                            std::pair{OLEmbeddedView::displayRegularFordebuggingWithMaxheight(0), "mediumBannerDebug"}})
        EXPECT_EQ(made->inAppTemplate()->campaignIdentifier(), std::optional<std::string>(id));
}

TEST_F(EmbeddedViewTest, WithoutAStoredTemplateItIsAPlainViewThatLoadsNothing) {
    storeEmbedded("emb-home", "home", 180);
    auto none = OLEmbeddedView::initWithCategory(std::string("sport"));
    EXPECT_FALSE(none->inAppTemplate());
    // Unlike a view with a template, which stays hidden until its page has loaded, this one is
    // visible from the start.
    EXPECT_FALSE(none->isHidden());
    container_->addSubview(none);
    // Nothing is expected to happen, so there is no condition to wait for; settling gives an
    // unwanted load the chance to show up.
    settle();
    EXPECT_TRUE(none->request().empty());
    EXPECT_EQ(container_->frame(), kContainer);
    EXPECT_TRUE(container_->constraints().empty());

    // Made with a template but never placed: nothing loads either.
    auto unplaced = OLEmbeddedView::init();
    // Shows that the empty request below comes from the missing placement, not from a missing
    // template.
    ASSERT_TRUE(unplaced->inAppTemplate());
    settle();
    EXPECT_TRUE(unplaced->request().empty());
}

}  // namespace

// A host whose web engine module cannot be loaded: every display that would
// show a page (template banners and pop-ups, rich pages, embedded banners,
// the URL viewer) ends without showing, frees its slot and leaves the
// campaigns stored, and the process goes on. One system-log line says so.
#include "InAppSupport.h"

#include "Controllers/OLURLViewController.h"
#include "Platform/testing/SystemLog.h"
#include "Views/OLEmbeddedView.h"

using namespace inapptest;

namespace {

class NoWebEngineTest : public InAppTest {
protected:
    void SetUp() override {
        InAppTest::SetUp();
        platform::WebView::setEngineModulePath((sandbox_ / "no-engine" / "libolwebengine.so").string());
    }
    bool displayedAny() { return !displayed().empty(); }
    // Routes a template campaign of `type` whose page is in place.
    void routeTemplate(const std::string& identifier, const std::string& type) {
        placePage(identifier);
        TemplateCampaign def;
        def.identifier = identifier;
        def.sdkOptions = json(R"({"type": ")" + type + R"(", "window": {"position": "center"}})");
        route(def);
        settle();
    }
};

TEST_F(NoWebEngineTest, DisplaysThatNeedAPageEndWithoutShowingAndFreeTheirSlots) {
    start();
    showHostScreen();

    // A banner and a pop-up: neither shows, both slots are free again.
    routeTemplate("banner-1", "banner");
    EXPECT_FALSE(inApp()->webViewInapp());
    EXPECT_FALSE(inApp()->isDisplayingBanner());
    routeTemplate("popup-1", "popup");
    ASSERT_TRUE(waitFor([] { return !base()->inAppControllerIsLoading(); }));
    settle();
    EXPECT_FALSE(inApp()->isDisplayingPopup());
    EXPECT_FALSE(inApp()->popupController()) << "an ended pop-up is not kept as the one showing";
    EXPECT_FALSE(base()->inAppControllerIsDisplayed());
    EXPECT_FALSE(displayedAny());
    EXPECT_TRUE(shownList().empty()) << "not marked shown: a later launch may show them";
    EXPECT_TRUE(hasPage("banner-1") && hasPage("popup-1"));

    // A rich page goes the same way, and the rich-page gate opens again.
    auto rich = OLCampaign::fromDictionary(json(R"({"identifier": "rich-1", "type": "rich",
        "start_date": )" + std::to_string(kClockStart - 86400) + R"(, "end_date": )" +
                                                std::to_string(kClockStart + 86400) + R"(,
        "contents": {"inapp_content_url": "https://shop.example/offer", "inapp_content_auto_display": true}})"));
    base()->addRichCampaignOrURL(rich);
    base()->displayRichCampaigns();
    ASSERT_TRUE(waitFor([] { return !base()->inAppControllerIsLoading(); }));
    settle();
    EXPECT_FALSE(displayedAny());
    EXPECT_TRUE(base()->canDisplayRichCampaigns());

    // An embedded banner stays hidden in its container, without a page.
    TemplateCampaign embedded;
    embedded.identifier = "embedded-1";
    embedded.sdkOptions = json(R"({"type": "embedded", "category": "home"})");
    ASSERT_FALSE(embedded.campaign()->save());
    placePage("embedded-1");
    auto view = OLEmbeddedView::initWithCategory(std::string("home"), 300);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isUsable());
    auto container = platform::View::make(platform::Rect{0, 100, 375, 300});
    content_->view()->addSubview(container);
    container->addSubview(view);
    settle();
    EXPECT_TRUE(view->isHidden());
    EXPECT_FALSE(view->isLoading());

    // The URL viewer opens without a page and closes again.
    OLURLViewController::showWithURL("https://shop.example/page", nullptr);
    settle();
    advance(platform::kTransitionDuration);
    settle();
    auto viewer = std::dynamic_pointer_cast<OLURLViewController>(content_->presentedViewController()
                                                                     ? content_->presentedViewController()
                                                                     : tabs_->presentedViewController());
    ASSERT_TRUE(viewer);
    EXPECT_FALSE(viewer->webView());
    ASSERT_TRUE(viewer->closeButton());
    viewer->closeButton()->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
    settle();
    advance(platform::kTransitionDuration);
    settle();
    EXPECT_FALSE(tabs_->presentedViewController() || content_->presentedViewController());

    EXPECT_EQ(oltest::logLinesContaining("web: the web engine module could not be loaded").size(), 1u);
}

}  // namespace

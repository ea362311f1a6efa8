// The in-app manager's rules: one template message at a time with pop-ups
// first, the host's pauses, delays kept as timers in the engine's table, the
// refusals, and what becomes of a template folder after a display. Pop-ups
// are real pop-up controllers with their pages in the web engine.
#include "InAppSupport.h"

#include "App/OLInbox.h"
#include "Controllers/OLInAppViewController.h"
#include "support/CaseName.h"

#include <set>

using namespace inapptest;

namespace {

class InAppManagerTest : public BannerTest {
protected:
    // The template pop-up on screen (or being prepared).
    static std::shared_ptr<OLInAppViewController> popupOnScreen() {
        return std::dynamic_pointer_cast<OLInAppViewController>(inApp()->popupController());
    }
    // The pop-ups that appeared so far, in order, once any pop-up being
    // prepared has loaded its page.
    std::vector<std::string> shownPopups() {
        settle();
        EXPECT_TRUE(waitFor([] { return !base()->inAppControllerIsLoading(); }));
        settle();
        std::vector<std::string> out;
        for (auto& d : displayed())
            if (popupIds_.count(d.stringOr())) out.push_back(d.stringOr());
        return out;
    }
    // Closes the pop-up on screen with its button: the exit fade, the end of
    // display as its view disappears, then its dismissal completes (seen).
    void endPopup() {
        ASSERT_FALSE(shownPopups().empty());
        auto popup = popupOnScreen();
        ASSERT_TRUE(popup);
        ASSERT_TRUE(popup->closeButton());
        popup->closeButton()->sendActionsForControlEvents(platform::ControlEvent::TouchUpInside);
        settle();
        advance(1.6);
        settle();
    }
    TemplateCampaign popup(const std::string& identifier) {
        popupIds_.insert(identifier);
        TemplateCampaign def;
        def.identifier = identifier;
        def.sdkOptions = json(R"({"type": "popup", "window": {"position": "center"}})");
        return def;
    }
    static TemplateCampaign bannerCampaign(const std::string& identifier) {
        TemplateCampaign def;
        def.identifier = identifier;
        return def;
    }
    std::set<std::string> popupIds_;
};

TEST_F(InAppManagerTest, OneMessageAtATimeAndPopupsGoFirstWhenADisplayEnds) {
    start();
    showHostScreen();
    for (auto id : {"p1", "p2", "b1"}) placePage(id);
    route(popup("p1"));
    settle();
    EXPECT_EQ(shownPopups(), (std::vector<std::string>{"p1"}));
    ASSERT_TRUE(popupOnScreen());
    EXPECT_EQ(popupOnScreen()->urlPath(), OLInAppManager::fileURLForPath(folder("p1") + "/index.html"));
    route(bannerCampaign("b1"));
    route(popup("p2"));
    settle();
    EXPECT_EQ(shownPopups().size(), 1u) << "the second pop-up waits";
    EXPECT_FALSE(inApp()->webViewInapp()) << "a banner waits behind a pop-up";
    EXPECT_EQ(inApp()->popupCampaignStack().size(), 2u);
    EXPECT_EQ(inApp()->bannerCampaignStack().size(), 1u);

    endPopup();
    EXPECT_EQ(shownPopups(), (std::vector<std::string>{"p1", "p2"})) << "the waiting pop-up before the banner";
    EXPECT_FALSE(inApp()->webViewInapp());
    endPopup();
    ASSERT_TRUE(waitForBanner("b1"));
    EXPECT_EQ(dismissed(), (std::vector<Value>{Value("p1"), Value("p2")}));
    EXPECT_EQ(shownList(), (std::vector<std::string>{"p1", "p2"}));
}

TEST_F(InAppManagerTest, PausedPopupsLetABannerThroughAndResumingWaitsForIt) {
    start();
    showHostScreen();
    placePage("p1");
    placePage("b1");
    OLOstrelsoft::pausePopupCampaignDisplay();
    route(popup("p1"));
    settle();
    EXPECT_TRUE(shownPopups().empty());
    route(bannerCampaign("b1"));
    ASSERT_TRUE(waitForBanner("b1"));
    OLOstrelsoft::resumePopupCampaignDisplay();
    settle();
    EXPECT_TRUE(shownPopups().empty()) << "not while the banner is on screen";
    // Pausing banners does not take the one on screen away.
    OLOstrelsoft::pauseBannerCampaignDisplay();
    advance(1.6);
    EXPECT_TRUE(inApp()->webViewInapp()->superview());
    inApp()->webViewInapp()->close();
    settle();
    advance(1.6);
    EXPECT_EQ(shownPopups(), (std::vector<std::string>{"p1"}));
    EXPECT_FALSE(inApp()->canDisplayBanner());
    EXPECT_TRUE(inApp()->canDisplayPopup());
}

TEST_F(InAppManagerTest, DelayWaitsAsATimerInTheEngineTableAndOnlyTheFiredTimerLeavesIt) {
    start();
    showHostScreen();
    placePage("late");
    auto def = popup("late");
    def.delay = 5;
    route(def);
    settle();
    ASSERT_EQ(engine()->campaignTimers("late").size(), 1u);
    auto stored = OLCampaign::campaignWithId("late");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->hasScheduledMessage());
    EXPECT_TRUE(shownPopups().empty());
    advance(2);
    base()->manageCampaign(def.campaign());  // routed again: a second pending display
    settle();
    ASSERT_EQ(engine()->campaignTimers("late").size(), 2u);
    advance(3);
    EXPECT_EQ(shownPopups(), (std::vector<std::string>{"late"}));
    auto left = engine()->campaignTimers("late");
    ASSERT_EQ(left.size(), 1u) << "the other timer stays in the table";
    EXPECT_TRUE(left[0]->isValid());
    advance(2);
    EXPECT_TRUE(engine()->campaignTimers("late").empty());
    EXPECT_EQ(inApp()->popupCampaignStack().size(), 2u) << "queued behind the pop-up on screen";

    // A missing package is fetched first; the delay starts once it is unpacked.
    auto fetched = popup("fetched");
    fetched.delay = 5;
    fetched.url = serve("fetched");
    endPopup();
    EXPECT_TRUE(inApp()->popupCampaignStack().empty()) << "the end takes every entry of the campaign";
    route(fetched);
    settle();
    EXPECT_TRUE(hasPage("fetched"));
    EXPECT_EQ(engine()->campaignTimers("fetched").size(), 1u);
    advance(4);
    EXPECT_EQ(shownPopups().back(), "late");
    advance(1);
    EXPECT_EQ(shownPopups().back(), "fetched");
}

TEST_F(InAppManagerTest, ShownOptionlessAndEmbeddedCampaignsAreNotQueued) {
    start();
    for (auto id : {"shown", "bare", "emb"}) placePage(id);
    base()->markCampaignAsShown(popup("shown").campaign());
    EXPECT_FALSE(inApp()->showCampaign(popup("shown").campaign()));
    TemplateCampaign bare = popup("bare");
    bare.sdkOptions = Value();
    EXPECT_FALSE(inApp()->showCampaign(bare.campaign()));
    TemplateCampaign emb = popup("emb");
    emb.sdkOptions = json(R"({"type": "embedded", "category": "home"})");
    EXPECT_FALSE(inApp()->showCampaign(emb.campaign()));
    // An embedded campaign whose page is missing is still downloaded.
    TemplateCampaign missing = emb;
    missing.identifier = "emb-missing";
    missing.url = serve("emb-missing");
    ASSERT_FALSE(missing.campaign()->save());
    inApp()->showCampaign(missing.campaign());
    settle();
    EXPECT_TRUE(hasPage("emb-missing"));
    EXPECT_TRUE(shownPopups().empty());
    EXPECT_TRUE(inApp()->popupCampaignStack().empty());
    EXPECT_TRUE(inApp()->bannerCampaignStack().empty());
    EXPECT_EQ(backend_->count("package"), 1u);
}

// --- The folder after a display -------------------------------------------------------------

struct FolderCase {
    const char* what;
    bool inboxOn;
    bool recurrent;
    bool folderStays;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class FolderAfterDisplayTest : public InAppManagerTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderAfterDisplayTest, FolderGoesOnlyWhenNothingWillShowItAgain) {
    const auto& c = GetParam();
    start();
    showHostScreen();
    placePage("seen");
    OLOstrelsoft::storeMessagesPush(false, c.inboxOn);
    auto def = popup("seen");
    def.triggers = c.recurrent;
    def.recurrent = c.recurrent;
    route(def);
    settle();
    ASSERT_EQ(shownPopups().size(), 1u);
    endPopup();
    // The inbox keeps a campaign without trigger settings only.
    EXPECT_EQ(OLInApp::identifier("seen") != nullptr, c.inboxOn && !c.recurrent);
    EXPECT_EQ(hasPage("seen"), c.folderStays);
    EXPECT_FALSE(inApp()->isDisplayingPopup());
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderAfterDisplayTest,
                         ::testing::Values(FolderCase{"ShownWithoutInbox", false, false, false},
                                           FolderCase{"KeptForTheInbox", true, false, true},
                                           FolderCase{"RecurrentKeepsIt", false, true, true},
                                           FolderCase{"RecurrentNotKeptByTheInbox", true, true, true}),
                         oltest::CaseName());

}  // namespace

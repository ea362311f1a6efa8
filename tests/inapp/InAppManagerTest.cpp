// The in-app manager's rules: one template message at a time with pop-ups
// first, the host's pauses, delays kept as timers in the engine's table, the
// refusals, and what becomes of a template folder after a display. Pop-ups go
// to a recording stand-in for the pop-up controller.
#include "InAppSupport.h"

#include "App/OLInbox.h"
#include "support/CaseName.h"

using namespace inapptest;

namespace {

// Stands in for the pop-up controller: records what it was asked to show.
struct PopupRecorder {
    // Identifiers in the order the manager asked for them. The three vectors grow together, so one
    // index describes one pop-up across all of them.
    std::vector<std::string> shown;
    std::vector<std::string> urls;
    // Kept so that endPopup can hand the manager the same campaign object it asked to show.
    std::vector<OLCampaign::Ptr> campaigns;
};

class InAppManagerTest : public BannerTest {
protected:
    void SetUp() override {
        BannerTest::SetUp();
        popups_ = std::make_shared<PopupRecorder>();
        // The hook holds its own reference to the recorder and does not capture the fixture, so it
        // still writes to a live object if it is called after the test object is gone.
        auto rec = popups_;
        OLInAppManager::setPopupShow([rec](const OLCampaign::Ptr& c, const std::string& url,
                                           const std::shared_ptr<OLPopupDelegate>&) {
            rec->shown.push_back(c->identifier().value_or(""));
            rec->urls.push_back(url);
            rec->campaigns.push_back(c);
            return platform::ViewController::make();
        });
    }
    // Ends the pop-up on screen as the pop-up controller does: its view
    // disappears (end of display), then its dismissal completes (seen).
    void endPopup() {
        // Guards the back() below, which is undefined on an empty vector. A failed ASSERT leaves
        // this helper only; the calling test runs on.
        ASSERT_FALSE(popups_->campaigns.empty());
        // The last recorded campaign is the one on screen, because pop-ups are shown one at a
        // time. The settle at the end lets the manager start whatever waits next, so callers can
        // check the following display straight away.
        inApp()->manageEndCampaign(popups_->campaigns.back(), false);
        inApp()->popupControllerBeSeen();
        settle();
    }
    // A pop-up without url, delay or triggers: a test has to place its page or set a url before
    // routing it.
    static TemplateCampaign popup(const std::string& identifier) {
        TemplateCampaign def;
        def.identifier = identifier;
        def.sdkOptions = json(R"({"type": "popup", "window": {"position": "center"}})");
        return def;
    }
    // Keeps the default sdk options of TemplateCampaign, which describe a banner at the top
    // centre.
    static TemplateCampaign bannerCampaign(const std::string& identifier) {
        TemplateCampaign def;
        def.identifier = identifier;
        return def;
    }
    std::shared_ptr<PopupRecorder> popups_;
};

TEST_F(InAppManagerTest, OneMessageAtATimeAndPopupsGoFirstWhenADisplayEnds) {
    start();
    showHostScreen();
    for (auto id : {"p1", "p2", "b1"}) placePage(id);
    route(popup("p1"));
    settle();
    EXPECT_EQ(popups_->shown, (std::vector<std::string>{"p1"}));
    EXPECT_EQ(popups_->urls[0], OLInAppManager::fileURLForPath(folder("p1") + "/index.html"));
    route(bannerCampaign("b1"));
    route(popup("p2"));
    settle();
    EXPECT_EQ(popups_->shown.size(), 1u) << "the second pop-up waits";
    EXPECT_FALSE(inApp()->webViewInapp()) << "a banner waits behind a pop-up";
    // A campaign stays in its stack while it is displayed: the two entries are p1 on screen and p2
    // waiting.
    EXPECT_EQ(inApp()->popupCampaignStack().size(), 2u);
    EXPECT_EQ(inApp()->bannerCampaignStack().size(), 1u);

    endPopup();
    EXPECT_EQ(popups_->shown, (std::vector<std::string>{"p1", "p2"})) << "the waiting pop-up before the banner";
    EXPECT_FALSE(inApp()->webViewInapp());
    endPopup();
    ASSERT_TRUE(waitForBanner("b1"));
    // b1 is still on screen here, so it is in neither the dismissals nor the shown list.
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
    EXPECT_TRUE(popups_->shown.empty());
    route(bannerCampaign("b1"));
    ASSERT_TRUE(waitForBanner("b1"));
    OLOstrelsoft::resumePopupCampaignDisplay();
    settle();
    EXPECT_TRUE(popups_->shown.empty()) << "not while the banner is on screen";
    // Pausing banners does not take the one on screen away.
    OLOstrelsoft::pauseBannerCampaignDisplay();
    advance(1.6);
    EXPECT_TRUE(inApp()->webViewInapp()->superview());
    inApp()->webViewInapp()->close();
    settle();
    advance(1.6);
    EXPECT_EQ(popups_->shown, (std::vector<std::string>{"p1"}));
    // The two pauses are independent: resuming pop-ups earlier did not lift the banner pause set
    // after it.
    EXPECT_FALSE(inApp()->canDisplayBanner());
    EXPECT_TRUE(inApp()->canDisplayPopup());
}

TEST_F(InAppManagerTest, DelayWaitsAsATimerInTheEngineTableAndOnlyTheFiredTimerLeavesIt) {
    start();
    placePage("late");
    auto def = popup("late");
    def.delay = 5;
    route(def);
    settle();
    ASSERT_EQ(engine()->campaignTimers("late").size(), 1u);
    auto stored = OLCampaign::campaignWithId("late");
    // Looked up by identifier, so the pending display is visible on the stored campaign and not
    // just on the object that was routed.
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->hasScheduledMessage());
    EXPECT_TRUE(popups_->shown.empty());
    advance(2);
    // The first timer is due at 5 seconds. This routing happens at 2, so its own timer is due at
    // 7. Advancing by 3 fires the first alone, and advancing by 2 more fires the second.
    base()->manageCampaign(def.campaign());  // routed again: a second pending display
    settle();
    ASSERT_EQ(engine()->campaignTimers("late").size(), 2u);
    advance(3);
    EXPECT_EQ(popups_->shown, (std::vector<std::string>{"late"}));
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
    // The screen has to be free before the next campaign is routed, otherwise "fetched" would
    // queue behind "late" when its delay ends.
    endPopup();
    EXPECT_TRUE(inApp()->popupCampaignStack().empty()) << "the end takes every entry of the campaign";
    route(fetched);
    settle();
    EXPECT_TRUE(hasPage("fetched"));
    EXPECT_EQ(engine()->campaignTimers("fetched").size(), 1u);
    // One second short of the delay of 5, so the last pop-up recorded is still the earlier one.
    advance(4);
    EXPECT_EQ(popups_->shown.back(), "late");
    advance(1);
    EXPECT_EQ(popups_->shown.back(), "fetched");
}

TEST_F(InAppManagerTest, ShownOptionlessAndEmbeddedCampaignsAreNotQueued) {
    start();
    // With their pages in place, these three cannot be turned away merely for lack of a page.
    for (auto id : {"shown", "bare", "emb"}) placePage(id);
    // The campaign marked and the one offered next are separate objects built from the same
    // definition, so the refusal goes by what was recorded for the identifier.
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
    EXPECT_TRUE(popups_->shown.empty());
    EXPECT_TRUE(inApp()->popupCampaignStack().empty());
    EXPECT_TRUE(inApp()->bannerCampaignStack().empty());
    // The one request belongs to emb-missing, the only campaign here that has a url.
    EXPECT_EQ(backend_->count("package"), 1u);
}

// --- The folder after a display -------------------------------------------------------------

struct FolderCase {
    const char* what;
    bool inboxOn;
    // Drives both trigger settings: true adds triggers with "every_time" true, false leaves the
    // trigger settings out altogether.
    bool recurrent;
    bool folderStays;
};
// Lets a failing case be reported by its name instead of as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class FolderAfterDisplayTest : public InAppManagerTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderAfterDisplayTest, FolderGoesOnlyWhenNothingWillShowItAgain) {
    const auto& c = GetParam();
    start();
    placePage("seen");
    // Set before the campaign is routed, so the choice is already in force when the display ends.
    OLOstrelsoft::storeMessagesPush(false, c.inboxOn);
    auto def = popup("seen");
    def.triggers = c.recurrent;
    def.recurrent = c.recurrent;
    route(def);
    settle();
    // Has to hold before endPopup, which needs a recorded pop-up to end.
    ASSERT_EQ(popups_->shown.size(), 1u);
    endPopup();
    // The inbox keeps a campaign without trigger settings only.
    EXPECT_EQ(OLInApp::identifier("seen") != nullptr, c.inboxOn && !c.recurrent);
    // With the inbox on and a recurrent campaign, the inbox holds no entry, yet the folder stays
    // because the triggers can show the page again.
    EXPECT_EQ(hasPage("seen"), c.folderStays);
    EXPECT_FALSE(inApp()->isDisplayingPopup());
}

// All four combinations of the two flags. The folder goes in the first alone, where neither the
// inbox nor a later trigger needs the page.
INSTANTIATE_TEST_SUITE_P(Cases, FolderAfterDisplayTest,
                         ::testing::Values(FolderCase{"ShownWithoutInbox", false, false, false},
                                           FolderCase{"KeptForTheInbox", true, false, true},
                                           FolderCase{"RecurrentKeepsIt", false, true, true},
                                           FolderCase{"RecurrentNotKeptByTheInbox", true, true, true}),
                         oltest::CaseName());

}  // namespace

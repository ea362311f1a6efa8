// The inbox over real archive files: messages from displayed campaigns and
// from the library's delivered notifications, their texts by campaign type,
// reading, marking and deleting through the public classes, kinds enabled
// late, template folders, and saves from several threads at once.
#include <filesystem>
#include <fstream>
#include <thread>

#include "App/OLInbox.h"
#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Managers/OLInBoxManager.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/Notifications.h"
#include "Platform/testing/SystemLog.h"
#include "engine/EngineSupport.h"
#include "support/CaseName.h"

using namespace enginetest;
namespace fs = std::filesystem;
using platform::Array;
using platform::UserNotification;

namespace {

using Ids = std::vector<std::string>;

// A delivered notification; the library's own carries an "OL" dictionary.
UserNotification delivered(const std::string& id, bool library = true, bool alert = true) {
    // The two flags are independent: "library" decides whether the payload has "OL", and "alert"
    // whether it has "aps". The id goes into the texts and, as "camp-" plus id, into the campaign.
    UserNotification n;
    n.request.identifier = id;
    n.request.title = "Title " + id;
    n.request.body = "Body " + id;
    Dictionary payload;
    if (library)
        payload["OL"] = Value(Dictionary{{"i", "camp-" + id}, {"c", Value(Dictionary{{"screen", "cart"}})},
                                         {"dlu", "app://cart"}});
    if (alert) payload["aps"] = Value(Dictionary{{"alert", "Body " + id}});
    n.request.userInfo = Value(std::move(payload));
    // A fixed minute after the start of the test clock, so the date received can be compared
    // exactly.
    n.date = platform::Date{kClockStart + 60};
    return n;
}

// Gives the identifiers in list order. No list and an empty list both give an empty result, so
// tests that need the difference check the optional itself. A message without an identifier
// appears as "?".
Ids identifiersOf(const std::optional<std::vector<OLMessagePtr>>& messages) {
    Ids out;
    if (messages)
        for (auto& m : *messages) out.push_back(m->identifier.value_or("?"));
    return out;
}

// A file that cannot be read gives an empty text, which lets tests compare the contents before and
// after a call.
std::string fileText(const std::string& name) {
    return platform::Sandbox::readFile(OLInBoxManager::pathForComponent(name)).value_or("");
}

// Fixture for the inbox tests: it starts the library with chosen kinds enabled and leaves saving,
// marking and deleting to the public classes.
class InboxTest : public EngineTest {
protected:
    // Configures against the backend (serving `served`), enables the kinds, launches.
    void startWithInbox(const std::vector<TestCampaign>& served, bool push, bool inApp) {
        // The order matters: the answer is ready before configuration, and the kinds are enabled
        // before the launch. A campaign displayed during the launch can then already be kept.
        backend_->setCampaigns(answerOf(served));
        ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
        OLOstrelsoft::storeMessagesPush(push, inApp);
        platform::testing::launchApplication();
        settle();
    }
    // A default TestCampaign has triggers. Without them the campaign is shown at launch, and a
    // displayed campaign of this sort is one the inbox keeps.
    static TestCampaign untriggered(const std::string& id, const std::string& type = "classic") {
        TestCampaign c;
        c.identifier = id;
        c.type = type;
        c.triggers = false;
        return c;
    }
    // Null while both kinds are off, so it is used only with at least one enabled.
    static std::shared_ptr<OLInBoxManager> inbox() { return OLInBoxManager::sharedInBoxManager(); }
    // Closes the alert on screen with its cancel button.
    void dismissAlert() {
        // Fails if no alert is on screen. settle() then lets the dismissal finish before the inbox
        // is examined.
        ASSERT_TRUE(platform::testing::tapCancel());
        settle();
    }
};

// --- In-app messages ----------------------------------------------------------------------

TEST_F(InboxTest, DisplayedAlertIsKeptOnceAndTriggeredCampaignsNever) {
    TestCampaign triggered;
    triggered.identifier = "trig";
    // Both campaigns are served together, so the launch has to choose: the untriggered one is
    // shown and the other waits for its event.
    startWithInbox({untriggered("once"), triggered}, false, true);
    ASSERT_TRUE(onScreen());
    EXPECT_EQ(onScreen()->title, "Spring sale");
    dismissAlert();

    auto all = OLInApp::all();
    // The triggered campaign was received as well, but receiving is not enough to be kept.
    ASSERT_EQ(identifiersOf(all), Ids{"once"});
    auto m = (*all)[0];
    EXPECT_TRUE(m->isInApp);
    EXPECT_FALSE(m->isPush);
    EXPECT_FALSE(m->isRead);
    EXPECT_EQ(m->campaignId, std::optional<std::string>("once"));
    EXPECT_EQ(m->messageType, std::optional<std::string>("native"));
    EXPECT_EQ(m->layout, std::optional<std::string>("popup"));
    EXPECT_EQ(m->title, std::optional<std::string>("Spring sale"));
    // The url of the last button that has one; the parameters of the last button that has any.
    EXPECT_EQ(m->url, std::optional<std::string>("https://shop.example/offer"));
    EXPECT_EQ(m->params, json(R"({"screen": "cart", "coupon": 10})"));
    // 86400 s is one day, so the date lies a day before the clock start and is not the moment of
    // display.
    EXPECT_EQ(m->dateReceived, std::optional<platform::Date>(platform::Date{kClockStart - 86400}));
    EXPECT_EQ(m->rawData["identifier"], Value("once"));

    // The triggered one shows on its events and is still not kept.
    for (int i = 0; i < 3; ++i) event("item_viewed");
    ASSERT_TRUE(onScreen());
    dismissAlert();
    // A second display of a kept campaign adds nothing.
    auto again = untriggered("once").campaign();
    // False means that nothing was added. The function takes a campaign or just an identifier, and
    // an identifier that matches no campaign is refused too.
    EXPECT_FALSE(OLInBoxManager::shouldSaveInAppWithId(again));
    EXPECT_FALSE(OLInBoxManager::shouldSaveInAppWithId(std::string("no-such-campaign")));
    EXPECT_EQ(identifiersOf(OLInApp::all()), Ids{"once"});
    // The stored entries are counted as well as the messages, so a duplicate in the raw data would
    // not go unnoticed.
    auto stored = inbox()->allInAppData();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);
}

// A campaign type with its extra contents and the texts its message must have. A default Value()
// stands for an expected null.
struct TypeCase {
    const char* what;
    std::string type;
    Value extraContents;  // merged into the contents
    Value messageType, layout, url, title, body;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.what; }

// Saves one campaign of each type directly, without displaying it, and reads the message back
// through the public class.
class MessageTypeTest : public InboxTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(MessageTypeTest, TextsFollowTheCampaignType) {
    const auto& c = GetParam();
    // Nothing is served, so the message found below can only come from the direct save.
    startWithInbox({}, false, true);
    auto def = untriggered("typed", c.type);
    Value campaignJSON = def.toJSON();
    // Extra keys replace those of the same name, and the others keep their defaults. That is why
    // most cases still expect the title "Spring sale".
    for (auto& [k, v] : *c.extraContents.dictionary()) campaignJSON["contents"][k] = v;
    auto campaign = OLCampaign::fromDictionary(campaignJSON);
    ASSERT_TRUE(campaign);
    ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(campaign));
    auto m = OLInApp::identifier("typed");
    ASSERT_TRUE(m);
    Value form = m->JSONCompatibleEquivalentObject();
    // The number of keys is the same for every type: a text that does not apply is present as null
    // and not left out.
    EXPECT_EQ(form.size(), 14u);
    EXPECT_EQ(form["message_type"], c.messageType);
    EXPECT_EQ(form["layout"], c.layout);
    // "{folder}": the page of the campaign's template folder.
    Value url = c.url == Value("{folder}")
                    ? Value(OLInAppManager::getPathTemplateUrlWithIdentifier("typed") + "/index.html")
                    : c.url;
    EXPECT_EQ(form["url"], url);
    EXPECT_EQ(form["title"], c.title);
    EXPECT_EQ(form["body"], c.body);
    // Both conditions are needed, because the key has to exist and hold null.
    EXPECT_TRUE(form.contains("deep_link_url") && form["deep_link_url"].isNull());
    // The date stays a date value in this form and is not turned into text.
    EXPECT_TRUE(form["date_received"].isDate());
}

// The address from the default buttons. It is expected for types that have no page of their own:
// Classic, Evaluation and Other.
const std::string kButtonURL = "https://shop.example/offer";

INSTANTIATE_TEST_SUITE_P(
    Types, MessageTypeTest,
    ::testing::Values(
        TypeCase{"Classic", "inapp_classic", json(R"({"message": "Alert text"})"), Value("native"), Value("popup"),
                 Value(kButtonURL), Value("Spring sale"), Value("Alert text")},
        TypeCase{"Rich", "rich", json(R"({"inapp_content_url": "https://pages.example/p"})"), Value("url"),
                 Value("fullscreen"), Value("https://pages.example/p"), Value("Spring sale"), Value()},
        TypeCase{"Evaluation", "evaluation", json(R"({"global_title": "Rate us", "global_contents": "Please"})"),
                 Value("evaluation"), Value("popup"), Value(kButtonURL), Value("Rate us"), Value("Please")},
        TypeCase{"Template", "oliatemplate", json(R"({"sdk_options": {"type": "banner"}})"), Value("template"),
                 Value("banner"), Value("{folder}"), Value("Spring sale"), Value()},
        TypeCase{"Other", "survey", json("{}"), Value(), Value(), Value(kButtonURL), Value("Spring sale"), Value()}),
    oltest::CaseName());

// --- Push messages -------------------------------------------------------------------------

TEST_F(InboxTest, LibraryPushesAreKeptOnceWithTheirPayloadTexts) {
    // Only the push kind is on, which also allows the check at the end that in-app messages are
    // refused.
    startWithInbox({}, true, false);
    EXPECT_TRUE(OLInBoxManager::shouldSavePushWithNotification(delivered("p1")));
    EXPECT_FALSE(OLInBoxManager::shouldSavePushWithNotification(delivered("p1"))) << "delivered again";
    EXPECT_FALSE(OLInBoxManager::shouldSavePushWithNotification(delivered("host", false))) << "not the library's";
    EXPECT_TRUE(OLInBoxManager::shouldSavePushWithNotification(delivered("silent", true, false)));

    // Messages are listed in the order they were saved. The one without an alert is kept like the
    // first.
    EXPECT_EQ(identifiersOf(OLPush::all()), (Ids{"p1", "silent"}));
    auto p1 = OLPush::identifier("p1");
    ASSERT_TRUE(p1);
    EXPECT_TRUE(p1->isPush);
    EXPECT_EQ(p1->campaignId, std::optional<std::string>("camp-p1"));
    EXPECT_EQ(p1->messageType, std::optional<std::string>("native"));
    EXPECT_EQ(p1->layout, std::optional<std::string>("notif"));
    EXPECT_EQ(p1->title, std::optional<std::string>("Title p1"));
    EXPECT_EQ(p1->body, std::optional<std::string>("Body p1"));
    EXPECT_EQ(p1->deepLinkUrl, std::optional<std::string>("app://cart"));
    EXPECT_EQ(p1->params, json(R"({"screen": "cart"})"));
    EXPECT_EQ(p1->dateReceived, std::optional<platform::Date>(platform::Date{kClockStart + 60}));
    // The whole payload is kept as it came, next to the fields read from it.
    EXPECT_EQ(p1->rawData, delivered("p1").request.userInfo);
    // Without "aps"."alert" the campaign is not known.
    EXPECT_FALSE(OLPush::identifier("silent")->campaignId);
    // The in-app kind is off: nothing of it is kept.
    EXPECT_FALSE(OLInBoxManager::shouldSaveInAppWithId(untriggered("x").campaign()));
}

TEST_F(InboxTest, ProxyKeepsPresentedAndDeliveredPushesAndDeletingRemovesThem) {
    startWithInbox({}, true, false);
    auto& center = platform::UserNotificationCenter::current();
    // Presented while active: kept when the proxy is asked how to show it.
    auto presented = platform::testing::remoteNotificationRequest(delivered("fg").request.userInfo);
    ASSERT_TRUE(platform::testing::presentNotification(presented));
    settle();
    EXPECT_EQ(identifiersOf(OLPush::all()), Ids{presented.identifier});

    // Delivered while away: collected on the return to the foreground, the library's only.
    platform::testing::enterBackground();
    settle();
    auto away = platform::testing::receiveRemoteNotification(delivered("bg").request.userInfo).request;
    auto foreign = platform::testing::receiveRemoteNotification(delivered("host", false).request.userInfo).request;
    // Both notifications are in the system's list, yet the inbox is unchanged until the app
    // returns. Collecting happens on entering the foreground.
    ASSERT_EQ(center.deliveredNotifications().size(), 2u);
    EXPECT_EQ(identifiersOf(OLPush::all()), Ids{presented.identifier});
    platform::testing::enterForeground();
    settle();
    // The collected push is added after the one already kept, and the host app's own notification
    // is left out.
    EXPECT_EQ(identifiersOf(OLPush::all()), (Ids{presented.identifier, away.identifier}));
    EXPECT_EQ(OLPush::identifier(away.identifier)->campaignId, std::optional<std::string>("camp-bg"));

    // A second return adds nothing; deleting takes the delivered notification away too.
    platform::testing::enterBackground();
    platform::testing::enterForeground();
    settle();
    // The delivered notifications are still in the system's list at the second return, so the save
    // has to recognise the identifier.
    EXPECT_EQ(OLPush::all()->size(), 2u);
    EXPECT_TRUE(OLPush::deleteIdentifiers({away.identifier}));
    EXPECT_EQ(identifiersOf(OLPush::all()), Ids{presented.identifier});
    Ids left;
    for (auto& n : center.deliveredNotifications()) left.push_back(n.request.identifier);
    // Only the notification with the deleted identifier is withdrawn. The host app's own must stay
    // in the system's list.
    EXPECT_EQ(left, Ids{foreign.identifier});
}

// --- Marking, deleting, files --------------------------------------------------------------

TEST_F(InboxTest, MarksRewriteTheFileOnlyWhenSomethingMatched) {
    startWithInbox({}, true, true);
    for (auto id : {"a", "b"}) ASSERT_TRUE(OLInBoxManager::shouldSavePushWithNotification(delivered(id)));
    // The text of the file before any mark, used to tell whether a call wrote to it.
    const std::string before = fileText(OLInBoxPushPath);

    // No identifier matches, so the result is false and the file keeps its text.
    EXPECT_FALSE(OLPush::markAsRead({"zzz"}));
    EXPECT_EQ(fileText(OLInBoxPushPath), before);
    // One match is enough for true; the unknown identifier beside it is ignored.
    EXPECT_TRUE(OLPush::markAsRead({"b", "zzz"}));
    EXPECT_NE(fileText(OLInBoxPushPath), before);
    EXPECT_TRUE(OLPush::identifier("b")->isRead);
    EXPECT_FALSE(OLPush::identifier("a")->isRead);

    // What the file holds is what a fresh inbox reads back.
    OLOstrelsoft::storeMessagesPush(false, false);
    // With both kinds off there is no list at all, which differs from an empty one, and marking
    // fails as well.
    EXPECT_FALSE(OLPush::all());
    EXPECT_FALSE(OLPush::markAsRead({"a"}));
    // Enabling a kind again makes a new inbox, so these messages come from the file and not from
    // memory.
    OLOstrelsoft::storeMessagesPush(true, false);
    auto again = OLPush::all();
    ASSERT_EQ(identifiersOf(again), (Ids{"a", "b"}));
    EXPECT_FALSE((*again)[0]->isRead);
    EXPECT_TRUE((*again)[1]->isRead);
    // Comparing the encoded forms covers every encoded field at once, not just the read mark.
    EXPECT_EQ((*again)[1]->encodeWithCoder(), OLPush::identifier("b")->encodeWithCoder());
    EXPECT_TRUE(OLPush::markAsUnread({"b"}));
    EXPECT_FALSE(OLPush::identifier("b")->isRead);
    // Deleting what matches nothing still rewrites the file.
    EXPECT_TRUE(OLPush::deleteIdentifiers({"zzz"}));
    EXPECT_EQ(identifiersOf(OLPush::all()), (Ids{"a", "b"}));
}

TEST_F(InboxTest, DroppedInboxLogsAndComesBackWhenAKindIsEnabledAgain) {
    startWithInbox({}, true, true);
    ASSERT_TRUE(OLInBoxManager::shouldSavePushWithNotification(delivered("kept")));
    // Turning both kinds off drops the inbox but leaves its file, which the last check of this
    // test relies on.
    OLOstrelsoft::storeMessagesPush(false, false);
    EXPECT_FALSE(OLPush::all());
    EXPECT_FALSE(OLInApp::identifier("kept"));
    // This push is lost and not queued: it is absent from the list once a kind is enabled again.
    EXPECT_FALSE(OLInBoxManager::shouldSavePushWithNotification(delivered("late")));
    EXPECT_FALSE(oltest::logLinesContaining("The inbox is not enabled").empty());
    OLOstrelsoft::storeMessagesPush(false, true);
    // Only the in-app kind is on, and the stored push is still readable. A kind that is off stops
    // saves, not reading.
    EXPECT_EQ(identifiersOf(OLPush::all()), Ids{"kept"});
}

TEST_F(InboxTest, KindEnabledLateNeverErasesItsStoredMessages) {
    startWithInbox({}, true, false);
    // These two go into the push file, which the later steps must not overwrite from an empty
    // list.
    for (auto id : {"p1", "p2"}) ASSERT_TRUE(OLInBoxManager::shouldSavePushWithNotification(delivered(id)));
    EXPECT_FALSE(OLInBoxManager::shouldSaveInAppWithId(untriggered("i1").campaign())) << "the in-app kind is off";

    // As at a next launch: a fresh inbox made while only the in-app kind is on.
    OLOstrelsoft::storeMessagesPush(false, false);
    // Makes sure the old inbox is gone; otherwise its loaded push list would hide the situation
    // under test.
    ASSERT_FALSE(OLInBoxManager::sharedInBoxManager());
    OLOstrelsoft::storeMessagesPush(false, true);
    ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(untriggered("i1").campaign()));
    // The inbox already exists, so enabling the push kind does not create another one and its push
    // list is still empty in memory.
    OLOstrelsoft::storeMessagesPush(true, true);
    ASSERT_TRUE(inbox()->pushArray().empty()) << "the push list was not loaded at creation";

    // Deleting from the empty list in memory would write an empty file and lose p2. That p2
    // survives shows that the stored messages are read first.
    EXPECT_TRUE(OLPush::deleteIdentifiers({"p1"}));
    EXPECT_EQ(identifiersOf(OLPush::all()), Ids{"p2"});
    auto data = inbox()->allPushData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 1u);

    // Marks and saves of a kind not loaded yet also start from its file.
    OLOstrelsoft::storeMessagesPush(false, false);
    ASSERT_FALSE(OLInBoxManager::sharedInBoxManager());
    OLOstrelsoft::storeMessagesPush(true, false);
    // Reads the push list while only that kind is on, so the in-app list is the one not loaded in
    // the next steps.
    ASSERT_TRUE(OLPush::all());
    OLOstrelsoft::storeMessagesPush(true, true);
    ASSERT_TRUE(inbox()->inAppArray().empty());
    // The mark has to find i1 in the file, because the list in memory is empty.
    EXPECT_TRUE(OLInApp::markAsRead({"i1"}));
    EXPECT_TRUE(OLInBoxManager::shouldSaveInAppWithId(untriggered("i2").campaign()));
    // Saving i2 keeps i1 and its read mark, so the save adds to what the file held and does not
    // replace it.
    EXPECT_EQ(identifiersOf(OLInApp::all()), (Ids{"i1", "i2"}));
    EXPECT_TRUE(OLInApp::identifier("i1")->isRead);
}

TEST_F(InboxTest, DeletingATemplateMessageRemovesOnlyItsOwnFolder) {
    startWithInbox({}, false, true);
    auto folderOf = [](const std::string& id) { return fs::path(OLInAppManager::getPathTemplateUrlWithIdentifier(id)); };
    // Made by hand, since nothing is downloaded in this test. The path comes from the manager, so
    // it is the one a deletion will look for.
    fs::create_directories(folderOf("tpl"));
    std::ofstream(folderOf("tpl") / "index.html") << "<html></html>";
    TestCampaign def = untriggered("tpl", "oliatemplate");
    Value j = def.toJSON();
    j["contents"]["sdk_options"] = json(R"({"type": "popup"})");
    ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(OLCampaign::fromDictionary(j)));
    // A message that is not deleted, to show at the end that the rest of the list survives.
    ASSERT_TRUE(OLInBoxManager::shouldSaveInAppWithId(untriggered("native").campaign()));

    // A template message naming a folder outside the template storage, as an edited archive could.
    const fs::path outside = platform::Sandbox::documents() / "keep_normal_en";
    fs::create_directories(outside);
    auto data = *inbox()->allInAppData();
    // Starts from a proper encoded message and changes only the two fields that matter for
    // removing a folder: the type and the campaign.
    Value evil = OLMessage::initMessageInAppWithIdentifier("evil", untriggered("evil").campaign())->encodeWithCoder();
    evil["messageType"] = "template";
    evil["campaignId"] = "../keep";
    data.push_back(evil);
    // Written straight to the archive, past the inbox, which would otherwise not hold such a
    // message.
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(OLInBoxManager::pathForComponent(OLInBoxInAppPath),
                                                       *platform::json::write(Value(data))));
    // Empties the list in memory, so the next call reads the edited file.
    inbox()->setInAppArray({});

    // Both messages go in one call: the ordinary template loses its folder, while the other loses
    // its message only.
    EXPECT_TRUE(OLInApp::deleteIdentifiers({"tpl", "evil"}));
    EXPECT_FALSE(fs::exists(folderOf("tpl")));
    EXPECT_TRUE(fs::exists(outside));
    // Removing one template's folder must leave the storage folder itself in place.
    EXPECT_TRUE(fs::exists(OLInAppManager::getPathStorage()));
    EXPECT_EQ(identifiersOf(OLInApp::all()), Ids{"native"});
}

TEST_F(InboxTest, ConcurrentSavesFromTwoThreadsLoseNothing) {
    startWithInbox({}, true, true);
    constexpr int kEach = 40;
    // Each thread uses its own prefix, so no identifier occurs twice and every save has to
    // succeed. The marks at 0, 10, 20 and 30 rewrite the list between saves.
    auto saver = [](const std::string& prefix) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_TRUE(OLInBoxManager::shouldSavePushWithNotification(delivered(prefix + std::to_string(i))));
            if (i % 10 == 0) OLPush::markAsRead({prefix + std::to_string(i)});
        }
    };
    std::thread a(saver, "a"), b(saver, "b");
    // The main thread reads while the others write, so lists are also taken and walked through
    // during changes.
    for (int i = 0; i < kEach; ++i) {
        auto all = OLPush::all();
        ASSERT_TRUE(all);
        for (auto& m : *all) (void)m->isRead;
    }
    // Both threads have to finish before the totals are final.
    a.join();
    b.join();
    // Two threads with 40 saves make 80. A save based on an outdated list would drop the other
    // thread's message and lower the number.
    EXPECT_EQ(OLPush::all()->size(), 2u * kEach);
    auto data = inbox()->allPushData();
    ASSERT_TRUE(data);
    // The stored data must hold the same 80, not only the list that all() returns.
    EXPECT_EQ(data->size(), 2u * kEach);
    // A mark made in the middle must not be undone by saves that follow it, from either thread.
    EXPECT_TRUE(OLPush::identifier("b10")->isRead);
}

}  // namespace

// Local notification campaigns: fetched, triggered, and scheduled on the
// simulated notification center with their content, badge and attachment
// (downloaded from the loopback backend over https); recurrence and cancels.
#include <filesystem>

#include "EngineSupport.h"
#include "App/OLBadge.h"
#include "Managers/OLLocalNotifCampaignManager.h"
#include "Platform/UniformTypeIdentifiers.h"
#include "Platform/UserNotifications.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

// The eight-byte PNG signature and 64 filler bytes: enough to be recognised by its first bytes,
// but not an image that could be decoded. The text is cut before the filler, so no further
// character can run into a hex escape.
const std::string kPng = "\x89PNG\r\n\x1a\n" + std::string(64, 'p');

// Describes a local notification campaign by the few values these tests vary; the rest comes from
// TestCampaign.
struct LocalCampaign {
    std::string identifier = "notif-1";
    // A null value leaves "aps" out of the contents, which is the case of a campaign with nothing
    // to schedule.
    Value aps = Value(Dictionary{{"alert", "Half price today"}});
    int delay = 0;
    bool recurrent = false;
    bool forceDisplay = false;
    std::string messageTitle = "Spring sale";
    std::vector<std::pair<std::string, std::string>> unlessEvents;

    // Takes the dates and triggers from TestCampaign and replaces the contents as a whole. One
    // "item_viewed" is enough to trigger it, instead of the usual three.
    Value toJSON() const {
        TestCampaign base;
        base.identifier = identifier;
        base.type = "local_notif";
        base.delay = delay;
        base.recurrent = recurrent;
        base.conditionGroups = {{condition("item_viewed", 1)}};
        base.unlessEvents = unlessEvents;
        Value c = base.toJSON();
        Dictionary contents{{"message_title", messageTitle}};
        if (!aps.isNull()) contents["aps"] = aps;
        c["contents"] = Value(std::move(contents));
        // Belongs to "triggers_conf" and not to the contents. That dictionary is there because
        // TestCampaign writes it unless its `triggers` is false.
        c["triggers_conf"]["force_display"] = forceDisplay;
        return c;
    }
};

class LocalNotificationTest : public EngineTest {
protected:
    // Like start(), but for local notification campaigns and with an optional application group,
    // which the badge tests need. The campaigns are set before the launch that fetches them.
    void startWith(const std::vector<LocalCampaign>& campaigns, std::optional<std::string> appGroup = std::nullopt) {
        Dictionary answer;
        for (auto& c : campaigns) answer[c.identifier] = c.toJSON();
        backend_->setCampaigns(Value(std::move(answer)));
        ASSERT_TRUE(OLOstrelsoft::configureWithId("key", appGroup, true, false, Value()));
        platform::testing::launchApplication();
        settle();
    }
    // Returns the requests as they stand now. A list taken before the clock moves does not change
    // afterwards, so tests call this again after advance().
    static std::vector<platform::NotificationRequest> pending() {
        return platform::UserNotificationCenter::current().pendingRequests();
    }
    // The aps of a campaign with the library's part under "other"."OL".
    static Value apsWith(Dictionary library, Value alert = Value("Half price today")) {
        // apsWith({{"badge_delta", 1}}) gives {"alert": "Half price today", "other": {"OL":
        // {"badge_delta": 1}}}.
        return Value(Dictionary{{"alert", alert}, {"other", Value(Dictionary{{"OL", Value(std::move(library))}})}});
    }
};

// `trigger` is the expected wait in seconds. It is 0.1 more than the delay: 0 gives 0.1, 30 gives
// 30.1, and a negative delay counts as 0 and gives 0.1 again. An empty `sound` means a silent
// notification.
struct ContentCase {
    const char* what;
    Value aps;  // null: the contents have none
    int delay;
    std::string title, subtitle, body;
    std::optional<platform::NotificationSound> sound;
    std::string category;
    double trigger;
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.what; }

class LocalContentTest : public LocalNotificationTest, public ::testing::WithParamInterface<ContentCase> {};

// Schedules one campaign and compares the request field by field, then moves the clock to see it
// delivered.
TEST_P(LocalContentTest, TheScheduledRequestCarriesTheCampaignsContent) {
    const auto& c = GetParam();
    LocalCampaign def;
    def.aps = c.aps;
    def.delay = c.delay;
    startWith({def});
    event("item_viewed");
    auto requests = pending();
    // Checked with ASSERT because the next line takes a reference to the first element; `requests`
    // must also outlive that reference.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.identifier, "notif-1");
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.subtitle, c.subtitle);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.sound, c.sound);
    EXPECT_EQ(r.categoryIdentifier, c.category);
    EXPECT_DOUBLE_EQ(r.triggerSeconds, c.trigger);
    EXPECT_FALSE(r.repeats);
    EXPECT_FALSE(r.badge);
    EXPECT_TRUE(r.attachments.empty());
    EXPECT_EQ(shownList(), std::vector<std::string>{"notif-1"}) << "ended when scheduled";
    EXPECT_TRUE(OLCampaign::campaignWithId("notif-1")->hasScheduledMessage());
    // In the foreground the proxy would keep it off the screen ("d" is false); out of it the system shows it.
    platform::testing::enterBackground();
    // Moves the clock by exactly the expected wait, so the request must turn from pending to
    // delivered without any margin.
    advance(c.trigger);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(platform::UserNotificationCenter::current().deliveredNotifications().size(), 1u);
}

using Sound = platform::NotificationSound;
// "AlertObjectReplacesTexts" shows the order of preference: its title "T" replaces "Spring sale",
// which is used where the alert is a plain text.
INSTANTIATE_TEST_SUITE_P(
    Contents, LocalContentTest,
    ::testing::Values(
        ContentCase{"TextAlert", Value(Dictionary{{"alert", "Half price today"}}), 0, "Spring sale", "",
                    "Half price today", Sound::defaultSound(), "", 0.1},
        ContentCase{"AlertObjectReplacesTexts",
                    Value(Dictionary{{"alert", Value(Dictionary{{"title", "T"}, {"subtitle", "S"}, {"body", "B"}})},
                                     {"sound", "chime.caf"},
                                     {"category", "offers"}}),
                    30, "T", "S", "B", Sound::soundNamed("chime.caf"), "offers", 30.1},
        // The message is the alert object itself: no text to show as the body.
        ContentCase{"AlertObjectWithoutBody", Value(Dictionary{{"alert", Value(Dictionary{{"title", "T"}})}}), 0, "T",
                    "", "", Sound::defaultSound(), "", 0.1},
        ContentCase{"NumericSoundIsSilent", Value(Dictionary{{"alert", "Hi"}, {"sound", 3}}), 0, "Spring sale", "",
                    "Hi", std::nullopt, "", 0.1},
        ContentCase{"NegativeDelayCountsAsNone", Value(Dictionary{{"alert", "Hi"}}), -30, "Spring sale", "", "Hi",
                    Sound::defaultSound(), "", 0.1}),
    [](const auto& info) { return std::string(info.param.what); });

// Checks the whole user info, so an additional key fails the test as well as a missing one.
TEST_F(LocalNotificationTest, TheLibraryDictionaryMarksTheNotificationAsOurs) {
    LocalCampaign def;
    def.forceDisplay = true;
    def.aps = apsWith({{"c", Value(Dictionary{{"screen", "cart"}})}, {"dlu", "shop://cart"}},
                      Value(Dictionary{{"body", "B"}}));
    startWith({def});
    event("item_viewed");
    ASSERT_EQ(pending().size(), 1u);
    // "c" and "dlu" come from the library's part of the aps, "i" is the campaign's identifier and
    // "d" its force_display. The inner "aps" holds the alert but not the "other" branch.
    EXPECT_EQ(pending()[0].userInfo, json(R"({"OL": {"c": {"screen": "cart"}, "i": "notif-1", "d": true,
                                                    "dlu": "shop://cart", "aps": {"alert": {"body": "B"}}}})"));

    // A campaign with neither identifier, aps nor triggers: only "d" remains, as false, and the
    // absent values leave no keys behind.
    auto bare = OLCampaign::fromDictionary(json(R"({"contents": {"message_title": "x"}})"));
    EXPECT_EQ(Value(OLLocalNotifCampaignManager::manager()->olUserInfo(bare)), json(R"({"d": false})"));
}

// `badge` is the number on the request and `stored` the one kept in the group's defaults. They are
// separate because they can differ, as the row "BelowZero" shows.
struct BadgeCase {
    const char* what;
    std::optional<std::string> appGroup;
    int delta;
    std::optional<long> badge;
    Value stored;
};
void PrintTo(const BadgeCase& c, std::ostream* os) { *os << c.what; }

class LocalBadgeTest : public LocalNotificationTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(LocalBadgeTest, TheBadgeDeltaMovesTheSharedBadge) {
    const auto& c = GetParam();
    // Sets the starting point before the campaign is triggered; the delta is counted from this 2.
    platform::Application::shared().setApplicationIconBadgeNumber(2);
    LocalCampaign def;
    def.aps = apsWith({{"badge_delta", c.delta}});
    startWith({def}, c.appGroup);
    event("item_viewed");
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].badge, c.badge);
    // The group's defaults are read even when the library was configured without a group. The
    // expected value is then null: nothing may have been written there.
    auto suite = platform::UserDefaults::suite("group.test");
    EXPECT_EQ(suite->objectForKey(OLBadgeKey), c.stored);
}

// From a badge of 2, +1 gives 3 in both places. With -5 the sum is -3: the stored badge stops at 0
// and the request carries -1. Without a group the delta is not applied at all.
INSTANTIATE_TEST_SUITE_P(Badges, LocalBadgeTest,
                         ::testing::Values(BadgeCase{"Up", "group.test", 1, 3, Value(3)},
                                           BadgeCase{"BelowZero", "group.test", -5, -1, Value(0)},
                                           BadgeCase{"WithoutAppGroup", std::nullopt, 1, std::nullopt, Value()}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(LocalNotificationTest, AnAttachmentServedOverHttpsIsAttached) {
    // Must come before the packages are served and their addresses are asked for, since both
    // belong to the backend started here.
    startBackend(true);
    backend_->servePackage("/media/offer.png", olbackend::Package(kPng, 200, "image/png"));
    backend_->servePackage("/media/other.png", olbackend::Package(kPng, 200, "image/png"));
    LocalCampaign def;
    // "attachment" wins over the one among the custom parameters.
    def.aps = apsWith({{"attachment", backend_->packageURL("/media/offer.png")},
                       {"c", Value(Dictionary{{"ol_attachment", backend_->packageURL("/media/other.png")}})}});
    startWith({def});
    event("item_viewed");
    auto requests = pending();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].attachments.size(), 1u);
    const auto& a = requests[0].attachments[0];
    EXPECT_EQ(a.identifier, "OLAttachment");
    EXPECT_EQ(a.type, platform::uti::kUTTypePNG);
    // Compares the bytes behind the attachment's own address, so the file must still be readable
    // after the request has been scheduled.
    EXPECT_EQ(platform::Sandbox::readFile(a.URL), kPng) << "the downloaded file, kept by the notification center";
    EXPECT_EQ(requests[0].body, "Half price today");
    // Collects what was really downloaded. A list with only the first path proves that the second
    // image was not even requested.
    std::vector<std::string> fetched;
    for (auto& r : backend_->requests("package")) fetched.push_back(r.path);
    EXPECT_EQ(fetched, std::vector<std::string>{"/media/offer.png"});
    // is_empty throws if the directory does not exist, so this also needs the directory to be
    // there.
    EXPECT_TRUE(fs::is_empty(platform::net::URLSession::temporaryDirectory())) << "no download left behind";
}

// `fetched` tells whether the request is expected to reach the loopback backend. It separates an
// answer that was refused from an address that never led there.
struct FailureCase {
    const char* what;
    std::string url;  // "{backend}" stands for the loopback backend's address
    bool fetched;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class LocalAttachmentFailureTest : public LocalNotificationTest, public ::testing::WithParamInterface<FailureCase> {};

// Whatever goes wrong with the attachment, the text must still be scheduled: the trigger has been
// used up, and the campaign would otherwise be lost.
TEST_P(LocalAttachmentFailureTest, TheNotificationIsScheduledWithoutTheAttachment) {
    const auto& c = GetParam();
    backend_->servePackage("/media/page.html", olbackend::Package("<html></html>", 200, "text/html"));
    backend_->servePackage("/media/gone.png", olbackend::Package("not here", 404, "text/plain"));
    std::string url = c.url;
    // The rows are built before a test has started its backend, so they cannot hold its address.
    // The nine characters of "{backend}" are replaced here; an address without the marker is used
    // as it is.
    if (auto at = url.find("{backend}"); at != std::string::npos) url.replace(at, 9, backend_->packageURL(""));
    LocalCampaign def;
    def.aps = apsWith({{"attachment", url}});
    startWith({def});
    event("item_viewed");
    auto requests = pending();
    ASSERT_EQ(requests.size(), 1u) << "a consumed campaign is never dropped";
    EXPECT_TRUE(requests[0].attachments.empty());
    EXPECT_EQ(requests[0].body, "Half price today");
    // One request and no more in the fetched cases, so a failed download is not tried again within
    // the test.
    EXPECT_EQ(backend_->requests("package").size(), c.fetched ? 1u : 0u);
    EXPECT_TRUE(OLCampaign::campaignWithId("notif-1")->hasScheduledMessage());
}

// "NotFound" and "NotAMediaFile" fail after an answer, one by its status 404 and the other, with
// status 200, because the content is HTML. The other four never reach the backend.
INSTANTIATE_TEST_SUITE_P(
    Failures, LocalAttachmentFailureTest,
    ::testing::Values(FailureCase{"NotFound", "{backend}/media/gone.png", true},
                      FailureCase{"NotAMediaFile", "{backend}/media/page.html", true},
                      FailureCase{"HostNotFound", "https://cdn.nowhere.invalid/offer.png", false},
                      FailureCase{"NoConnection", "http://127.0.0.1:9/offer.png", false},
                      FailureCase{"NotAWebAddress", "file:///etc/passwd", false},
                      FailureCase{"NotAUrl", "offer.png", false}),
    [](const auto& info) { return std::string(info.param.what); });

// With an attachment, scheduling happens only after a download, so the old notification must be
// replaced correctly on both the immediate and the later path.
struct RearmCase {
    const char* what;
    bool attachment;
};
void PrintTo(const RearmCase& c, std::ostream* os) { *os << c.what; }

class LocalRearmTest : public LocalNotificationTest, public ::testing::WithParamInterface<RearmCase> {};

// The first trigger, at 0 s, is due at 600.1 s. The second comes at 60 s and is due at 660.1 s,
// and it must leave a single pending request: its own.
TEST_P(LocalRearmTest, ARecurrentCampaignReplacesItsPendingNotification) {
    backend_->servePackage("/media/offer.png", olbackend::Package(kPng, 200, "image/png"));
    LocalCampaign def;
    def.recurrent = true;
    def.delay = 600;
    def.aps = GetParam().attachment ? apsWith({{"attachment", backend_->packageURL("/media/offer.png")}})
                                    : apsWith({});
    startWith({def});
    event("item_viewed");
    ASSERT_EQ(pending().size(), 1u);
    advance(60);
    event("item_viewed");
    auto requests = pending();
    ASSERT_EQ(requests.size(), 1u) << "the new request stays pending after the old one is removed";
    EXPECT_EQ(requests[0].attachments.size(), GetParam().attachment ? 1u : 0u);
    // A list with one entry: the first trigger found nothing to cancel and the second cancelled
    // exactly one notification.
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached), std::vector<Value>{Value("notif-1")})
        << "the old notification was found and cancelled";
    EXPECT_TRUE(shownList().empty()) << "a recurrent campaign never enters the shown list";
    auto storedCampaign = OLCampaign::campaignWithId("notif-1");
    ASSERT_TRUE(storedCampaign);
    EXPECT_TRUE(storedCampaign->hasScheduledMessage());
    EXPECT_FALSE(storedCampaign->isTriggered()) << "re-armed";
    // The new one fires at its own time, 600.1 s after the second trigger.
    advance(540.1);
    EXPECT_EQ(pending().size(), 1u);
    advance(60);
    EXPECT_TRUE(pending().empty());
}

INSTANTIATE_TEST_SUITE_P(Rearm, LocalRearmTest,
                         ::testing::Values(RearmCase{"AtOnce", false}, RearmCase{"AfterTheDownload", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Both campaigns share trigger, delay and unless event and differ only in recurrence, so the
// different ends below come from that alone.
TEST_F(LocalNotificationTest, AnUnlessEventCancelsThePendingNotification) {
    LocalCampaign once, again;
    once.identifier = "once";
    again.identifier = "again";
    again.recurrent = true;
    once.delay = again.delay = 600;
    // The empty second text leaves "detail_string" out of the event, and the plain "purchase"
    // logged below is enough to meet it.
    once.unlessEvents = again.unlessEvents = {{"purchase", ""}};
    startWith({once, again});
    event("item_viewed");
    ASSERT_EQ(pending().size(), 2u);
    event("purchase");
    EXPECT_TRUE(pending().empty());
    // The order is part of the check: "again" is cancelled before "once", although it stands
    // second in the list passed to startWith().
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached), (std::vector<Value>{Value("again"), Value("once")}));
    // The cancelled campaign that runs once leaves the store, while the recurrent one stays
    // without a scheduled message and can be triggered again.
    EXPECT_FALSE(stored("once"));
    ASSERT_TRUE(stored("again"));
    EXPECT_FALSE(OLCampaign::campaignWithId("again")->hasScheduledMessage());
}

// Runs two cases in one session: first a campaign with nothing to schedule, then, after the system
// version is lowered, one that goes to the older kind of local notification.
TEST_F(LocalNotificationTest, CampaignsWithoutApsEndWithoutNotificationAndOlderSystemsGetALocalNotification) {
    LocalCampaign none, old;
    none.identifier = "none";
    none.aps = Value();
    old.identifier = "old";
    old.delay = 30;
    old.aps = Value(Dictionary{{"alert", Value(Dictionary{{"body", "Old body"}})}, {"badge", 4}});
    startWith({none});
    event("item_viewed");
    EXPECT_TRUE(pending().empty());
    // The campaign counts as shown although no notification was made, so it does not stay waiting
    // in the store's active part.
    EXPECT_EQ(shownList(), std::vector<std::string>{"none"});

    platform::testing::setSystemVersion("9.3");
    backend_->setCampaigns(Value(Dictionary{{"old", old.toJSON()}}));
    // Fetches the new answer. The event "other" matches no condition; it gives the fetch time to
    // settle, so that "old" is stored before "item_viewed" is logged.
    rm()->checkForConversations();
    event("other");
    event("item_viewed");
    // A reference to the shared list, so the check after the clock has moved sees its new state;
    // `n` below is a copy and stays as it was.
    auto& scheduled = platform::ScheduledLocalNotifications::shared();
    ASSERT_EQ(scheduled.all().size(), 1u);
    auto n = scheduled.all()[0];
    EXPECT_EQ(n.alertBody, "Old body");
    EXPECT_EQ(n.alertAction, "OK");
    EXPECT_EQ(n.soundName, platform::kLocalNotificationDefaultSoundName);
    EXPECT_EQ(n.applicationIconBadgeNumber, 4);
    ASSERT_TRUE(n.fireDate);
    // The fire date is exactly the delay of 30 seconds from now, without the additional 0.1 that
    // requests to the notification center carry.
    EXPECT_DOUBLE_EQ(n.fireDate->timeIntervalSince(platform::Clock::now()), 30);
    EXPECT_EQ(n.userInfo["OL"]["i"], Value("old"));
    EXPECT_TRUE(pending().empty());
    advance(30);
    EXPECT_TRUE(scheduled.all().empty());
    // The "badge" of 4 from the aps reaches the application's icon once the notification has
    // fired.
    EXPECT_EQ(platform::Application::shared().applicationIconBadgeNumber(), 4);
}

}  // namespace

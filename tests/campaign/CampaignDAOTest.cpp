/*
 * Saves whole campaign graphs into the database, then compares what the model's lookups and the
 * raw table rows give back. Saves go through saveNoting, which hands on the store's error and
 * keeps a process-wide list of the campaigns taken as new. Child rows are tied to their campaign
 * by its identifier plus "+++" and an index per level, so many cases ask which rows one identifier
 * may reach. Others break a write on purpose, by a missing identifier, a dropped table or a nested
 * access, and check that nothing was stored.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "CampaignSupport.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Platform/testing/SystemLog.h"

using namespace platform;
using campaigntest::columnOf;
using campaigntest::rowsOf;
using campaigntest::sampleCampaign;

namespace {

// rowsOfCampaign looks only in the tables listed here, so a table that holds campaign rows must be
// in this list, or rows left behind in it by a delete go unnoticed.
const char* const kTables[] = {"Campaigns", "Buttons",      "Contents",   "TriggersConfs",   "Triggers",
                               "Events",    "UnlessEvents", "EventConfs", "GeofencingAreas", "SdkOptions"};

// Rows of every table that belong to campaign `id` (its own or a child identifier).
std::size_t rowsOfCampaign(const std::string& id) {
    std::size_t n = 0;
    for (auto* t : kTables) {
        std::string column = std::string(t) == "Campaigns" ? "identifier" : "campaign_identifier";
        // A value counts if it is the identifier itself or begins with it and the separator. For
        // "a_b" that takes in "a_b" and "a_b+++0+++1" but not "a_b2", so a neighbour with a longer
        // name is never counted.
        for (auto& v : columnOf(rowsOf(t), column))
            if (v == id || v.rfind(id + "+++", 0) == 0) n++;
    }
    return n;
}

// The campaigns the store took as new, in save order: those whose receipt
// ("OLLogNameDidReceiveTheCampaign") their callers log. Each case runs in a
// process of its own.
std::vector<std::string>& newlyStored() {
    // The list lives as long as the process and nothing empties it. Cases compare it as a whole,
    // which holds only while no other case has saved before them in the same process.
    static auto* receipts = new std::vector<std::string>;
    return *receipts;
}

// The result is the save's error, so an empty optional means success and callers assert it false.
// The identifier is read only after an insert, which lets a campaign without one pass through
// here.
std::optional<DatabaseError> saveNoting(const OLCampaign::Ptr& campaign) {
    bool inserted = false;
    auto error = campaign->save(&inserted);
    if (inserted) newlyStored().push_back(*campaign->identifier());
    return error;
}

}  // namespace

class CampaignDAOTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        OLDatabaseManager::manager();
    }
};

TEST_F(CampaignDAOTest, SavedCampaignReadsBackWholeUnderChildIdentifiers) {
    auto c = sampleCampaign("A7");
    ASSERT_TRUE(c);
    EXPECT_FALSE(saveNoting(c));
    settle();
    EXPECT_EQ(newlyStored(), std::vector<std::string>{"A7"});

    // Trigger 1 of "A7" is "A7+++1", and condition 0 of that trigger is "A7+++1+++0". The index is
    // the position in its list, so order is part of what is stored.
    EXPECT_EQ(columnOf(rowsOf("Triggers"), "campaign_identifier"), (std::vector<std::string>{"A7+++0", "A7+++1"}));
    EXPECT_EQ(columnOf(rowsOf("EventConfs"), "campaign_identifier"),
              (std::vector<std::string>{"A7+++0+++0", "A7+++0+++1", "A7+++1+++0", "A7+++1+++1"}));
    auto events = rowsOf("Events");
    // Events holds two kinds of rows: the events of trigger conditions, two levels deep, and the
    // unless events, one level deep. An unless event's "A7+++0" looks just like the identifier of
    // trigger 0, so is_unless_event and the table are needed to tell them apart.
    EXPECT_EQ(columnOf(events, "campaign_identifier"),
              (std::vector<std::string>{"A7+++0+++0", "A7+++0+++1", "A7+++1+++0", "A7+++1+++1", "A7+++0", "A7+++1"}));
    EXPECT_EQ(columnOf(events, "is_unless_event"), (std::vector<std::string>{"0", "0", "0", "0", "1", "1"}));
    EXPECT_EQ(columnOf(rowsOf("GeofencingAreas"), "campaign_identifier"), (std::vector<std::string>{"A7+++0", "A7+++1"}));
    EXPECT_EQ(columnOf(rowsOf("Buttons"), "campaign_identifier"), (std::vector<std::string>{"A7", "A7"}));
    // Identifiers are left in the saved records too.
    EXPECT_EQ((*c->triggersConf()->geofencingAreas())[1]->campaignIdentifier(), std::optional<std::string>("A7+++1"));

    auto back = OLCampaign::campaignWithId("A7");
    ASSERT_TRUE(back);
    // Equality is asked both ways because each side runs its own comparison; equal campaigns must
    // also hash alike.
    EXPECT_TRUE(c->isEqual(back));
    EXPECT_TRUE(back->isEqual(c));
    EXPECT_EQ(c->hash(), back->hash());
    // Through the schema's affinities and back.
    auto area = (*back->triggersConf()->geofencingAreas())[0];
    EXPECT_EQ(area->areaId(), std::optional<std::string>("12"));
    EXPECT_DOUBLE_EQ(area->radius(), 250);
    EXPECT_TRUE(back->triggersConf()->forceDisplay());
    EXPECT_EQ(back->triggersConf()->booleanLogic(), std::optional<std::string>("or"));
    EXPECT_EQ(back->contents()->badge(), 3);
    EXPECT_EQ(back->contents()->inappParameters(), c->contents()->inappParameters());
    EXPECT_EQ(*back->startDate(), *c->startDate());
    EXPECT_EQ(OLGeofencingArea::areaWithId("12")->campaignIdentifier(), std::optional<std::string>("A7+++0"));
    // Area identifiers match whole: "1" must not find area "12".
    EXPECT_FALSE(OLGeofencingArea::areaWithId("1"));
    // Two area rows are stored for A7, yet this lookup gives one. allAreasWithId is the one that
    // gives both, as a later case shows.
    EXPECT_EQ(OLGeofencingArea::fencingAreasWithId("A7")->size(), 1u);
    EXPECT_EQ(OLEvent::unlessEventsWithEventName("refund")->size(), 1u);
    // No match answers with no list at all, not with an empty one, so callers must test the result
    // before using it.
    EXPECT_FALSE(OLEvent::unlessEventsWithEventName("purchase"));
}

TEST_F(CampaignDAOTest, SecondSaveUpdatesWithoutAddingRowsOrAReceiptLog) {
    ASSERT_FALSE(saveNoting(sampleCampaign("U")));
    auto again = sampleCampaign("U");
    // Saving again under a known identifier takes the update path. There a field that is none is
    // skipped, not written as null, so a name cannot be cleared this way.
    again->setName(std::nullopt);
    again->setIsTriggered(true);
    auto buttons = *again->contents()->buttons();
    buttons[0]->setText("Changed");
    // A third button that has no row yet: the update changes existing rows only, so two are read
    // back below.
    buttons.push_back(std::make_shared<OLCampaignButton>());
    again->contents()->setButtons(buttons);
    (*(*again->triggersConf()->triggers())[0]->eventsConf())[0]->setCount(2);
    EXPECT_FALSE(saveNoting(again));
    settle();
    EXPECT_EQ(newlyStored(), std::vector<std::string>{"U"});

    auto back = OLCampaign::campaignWithId("U");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), std::optional<std::string>("Spring sale"));  // none keeps the stored column
    EXPECT_TRUE(back->isTriggered());
    EXPECT_EQ(back->contents()->buttons()->size(), 2u);  // an update never inserts
    EXPECT_EQ((*back->contents()->buttons())[0]->text(), std::optional<std::string>("Changed"));
    EXPECT_EQ((*(*back->triggersConf()->triggers())[0]->eventsConf())[0]->count(), 2);
    // U is the only campaign and is now triggered, so the list exists but is empty.
    EXPECT_EQ(OLCampaign::campaignsNotTriggered()->size(), 0u);
}

TEST_F(CampaignDAOTest, CampaignsSharingAButtonIdentifierKeepTheirOwnButtons) {
    // Both campaigns get buttons under the identifier "ok". A button row must therefore be found
    // by campaign and button together; by button alone, the save of X below would overwrite Y's
    // text and url.
    ASSERT_FALSE(saveNoting(sampleCampaign("X", "ok")));
    auto y0 = sampleCampaign("Y", "ok");
    ASSERT_FALSE(saveNoting(y0));
    auto x = OLCampaign::campaignWithId("X");
    (*x->contents()->buttons())[0]->setText("X only");
    (*x->contents()->buttons())[1]->setUrl("https://x.example");
    ASSERT_FALSE(saveNoting(x));

    auto y = OLCampaign::campaignWithId("Y");
    ASSERT_TRUE(y->contents()->buttons());
    EXPECT_EQ(y->contents()->buttons()->size(), 2u);
    EXPECT_EQ((*y->contents()->buttons())[0]->text(), std::optional<std::string>("Go"));
    EXPECT_FALSE((*y->contents()->buttons())[1]->url());
    EXPECT_TRUE(y->isEqual(y0));
    x = OLCampaign::campaignWithId("X");
    EXPECT_EQ((*x->contents()->buttons())[0]->text(), std::optional<std::string>("X only"));
    EXPECT_EQ(columnOf(rowsOf("Buttons"), "campaign_identifier"), (std::vector<std::string>{"X", "X", "Y", "Y"}));
}

TEST_F(CampaignDAOTest, ChildrenAreExactPrefixMatches) {
    // Campaign 1 with eleven triggers, beside campaign 12.
    auto one = campaigntest::campaignWithElevenTriggers("1");
    // Eleven triggers give the indexes 0 to 10, and "1+++1" is the beginning of "1+++10". A bare
    // prefix match would hand trigger 1 the conditions of trigger 10 as well, and the campaign "1"
    // the rows of "12". The separator has to be part of what is matched.
    ASSERT_FALSE(saveNoting(one));
    ASSERT_FALSE(saveNoting(sampleCampaign("12")));
    // In an SQL LIKE pattern "_" stands for any one character and SQLite ignores ASCII case, so
    // "a_b+++%" would also take the rows of "aXb" and "A_B": six triggers instead of the two
    // expected below.
    ASSERT_FALSE(saveNoting(sampleCampaign("a_b")));
    ASSERT_FALSE(saveNoting(sampleCampaign("aXb")));
    ASSERT_FALSE(saveNoting(sampleCampaign("A_B")));

    auto back = OLCampaign::campaignWithId("1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(one));
    EXPECT_EQ(back->triggersConf()->triggers()->size(), 11u);
    EXPECT_EQ((*back->triggersConf()->triggers())[1]->eventsConf()->size(), 2u);
    EXPECT_EQ(back->triggersConf()->geofencingAreas()->size(), 2u);
    EXPECT_EQ(back->triggersConf()->unlessEvents()->events()->size(), 2u);
    // "_" is no wildcard and case counts.
    EXPECT_EQ(OLTrigger::triggerWithId("a_b")->size(), 2u);
    EXPECT_EQ(OLGeofencingArea::allAreasWithId("a_b")->size(), 2u);
    EXPECT_FALSE(OLTrigger::triggerWithId("a"));
    EXPECT_FALSE(OLTrigger::triggerWithId("a_"));
}

TEST_F(CampaignDAOTest, DeleteRemovesEveryRowOfTheCampaignAndNothingOfItsNeighbours) {
    // The names are picked against pattern matching in a delete: "%" stands for any run of
    // characters, so "a%b" used as a pattern would take "a_b", "aXb" and "aZZb" along, while
    // "a_b2" and "a%bc" merely extend a deleted name.
    for (auto* id : {"a_b", "aXb", "a_b2", "a%b", "aZZb", "a%bc"}) ASSERT_FALSE(saveNoting(sampleCampaign(id))) << id;
    std::size_t full = rowsOfCampaign("aXb");
    // The first case accounts for 16 of them: 2 buttons, 2 triggers, 4 conditions, 6 events and 2
    // areas. The other four lie in the remaining tables. A change to the sample graph changes this
    // number.
    ASSERT_EQ(full, 20u);  // every row of the sample graph

    // A record holding only the identifier: the rows go all the same.
    auto bare = std::make_shared<OLCampaign>();
    bare->setIdentifier("a_b");
    bare->deleteRecord();
    EXPECT_EQ(rowsOfCampaign("a_b"), 0u);
    EXPECT_FALSE(OLCampaign::campaignWithId("a_b"));
    for (auto* id : {"aXb", "a_b2", "a%b", "aZZb", "a%bc"}) EXPECT_EQ(rowsOfCampaign(id), full) << id;

    OLCampaign::campaignWithId("a%b")->deleteRecord();
    EXPECT_EQ(rowsOfCampaign("a%b"), 0u);
    for (auto* id : {"aXb", "a_b2", "aZZb", "a%bc"}) EXPECT_EQ(rowsOfCampaign(id), full) << id;
    auto all = OLCampaign::allCampaigns();
    ASSERT_TRUE(all);
    std::vector<std::string> ids;
    for (auto& c : *all) ids.push_back(*c->identifier());
    // The order is by identifier in byte order, not by time of saving: "%" comes before "X", "X"
    // before "Z", and "Z" before "_".
    EXPECT_EQ(ids, (std::vector<std::string>{"a%bc", "aXb", "aZZb", "a_b2"}));

    // The generic delete of a child takes the rows of its table with its identifier.
    auto area = OLGeofencingArea::areaWithId("13");
    ASSERT_TRUE(area);
    area->deleteRecord();
}

TEST_F(CampaignDAOTest, RefusedAndUnrunWritesReportAnErrorAndSaveNoReceiptLog) {
    auto anonymous = sampleCampaign("tmp");
    anonymous->setIdentifier(std::nullopt);
    EXPECT_TRUE(saveNoting(anonymous));
    EXPECT_TRUE(anonymous->createCampaign());
    EXPECT_TRUE(rowsOf("Contents").empty());

    // A save started from inside another access is not run, and says so.
    std::optional<DatabaseError> nested;
    EXPECT_TRUE(OLDatabaseManager::executeInDatabase([&](Database&) { nested = saveNoting(sampleCampaign("N")); }));
    EXPECT_TRUE(nested);
    settle();
    EXPECT_TRUE(newlyStored().empty());
    EXPECT_FALSE(OLCampaign::campaignWithId("N"));
}

TEST_F(CampaignDAOTest, ANewCampaignIsWrittenWholeOrNotAtAll) {
    // With this table gone the save fails partway through the graph. The rows for the other tables
    // must then be taken back, which needs the whole insert to be one transaction.
    OLDatabaseManager::executeInDatabase([](Database& db) { db.executeUpdate("DROP TABLE Events"); });
    auto c = sampleCampaign("W");
    auto error = saveNoting(c);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("Events"), std::string::npos);
    settle();
    EXPECT_TRUE(newlyStored().empty());
    // Events is left out because it no longer exists.
    for (auto* t : {"Campaigns", "Contents", "Buttons", "TriggersConfs", "Triggers", "EventConfs"})
        EXPECT_TRUE(rowsOf(t).empty()) << t;
}

TEST_F(CampaignDAOTest, LeftoverRowsOfAnEarlierGraphDoNotBlockANewCampaign) {
    OLDatabaseManager::executeInDatabase([](Database& db) {
        // There is no Campaigns row for "L", so the save counts as new and has to clear what is in
        // its way. Index 5 lies beyond the sample's triggers 0 and 1: overwriting rows by index
        // would leave it, and three triggers would be read back.
        OLSQLBuilder::insertInto(db, "Contents", Dictionary{{"campaign_identifier", Value("L")}, {"message_title", Value("stale")}});
        OLSQLBuilder::insertInto(db, "Triggers", Dictionary{{"campaign_identifier", Value("L+++5")}});
    });
    auto c = sampleCampaign("L");
    EXPECT_FALSE(saveNoting(c));
    auto back = OLCampaign::campaignWithId("L");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(c));
    EXPECT_EQ(back->triggersConf()->triggers()->size(), 2u);
}

TEST_F(CampaignDAOTest, CampaignsNotTriggeredAscendingAndCounterSaves) {
    for (auto* id : {"b", "c", "a"}) ASSERT_FALSE(saveNoting(sampleCampaign(id)));
    auto c = OLCampaign::campaignWithId("c");
    c->setIsTriggered(true);
    ASSERT_FALSE(saveNoting(c));
    auto pending = OLCampaign::campaignsNotTriggered();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 2u);
    EXPECT_EQ((*pending)[0]->identifier(), std::optional<std::string>("a"));
    EXPECT_EQ((*pending)[1]->identifier(), std::optional<std::string>("b"));

    auto unless = (*pending)[0]->triggersConf()->unlessEvents();
    auto e = (*unless->events())[1];
    e->setUnlessEventTriggered(true);
    // One event or condition can be saved alone, without its campaign. Its stored identifier picks
    // the row, so the sibling event and the same condition of campaign "b" must stay as they were.
    e->save();
    auto cond = (*(*(*pending)[0]->triggersConf()->triggers())[0]->eventsConf())[1];
    cond->setCount(7);
    cond->save();
    auto a = OLCampaign::campaignWithId("a");
    EXPECT_TRUE((*a->triggersConf()->unlessEvents()->events())[1]->unlessEventTriggered());
    EXPECT_FALSE((*a->triggersConf()->unlessEvents()->events())[0]->unlessEventTriggered());
    EXPECT_EQ((*(*a->triggersConf()->triggers())[0]->eventsConf())[1]->count(), 7);
    EXPECT_EQ((*(*OLCampaign::campaignWithId("b")->triggersConf()->triggers())[0]->eventsConf())[1]->count(), 0);

    OLDatabaseManager::executeInDatabase([](Database& db) { db.executeUpdate("DELETE FROM Campaigns"); });
    auto none = OLCampaign::allCampaigns();
    // Unlike the lookups by name, an empty store gives a list with nothing in it.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(CampaignDAOTest, TemplateOptionsAreStoredOnCreateAndKeptOnUpdate) {
    Value json = campaigntest::parse(campaigntest::sampleCampaignJSON("T1"));
    json["type"] = Value("oliatemplate");
    json["contents"]["sdk_options"] = campaigntest::parse(
        R"({"type": "banner", "category": "top", "window": {"position": "centerTop", "size": {"vertical": 0.2}},
            "animation": {"entry": {"effect": "fromTop"}}, "close_button": {"appear_timeout": 3}})");
    auto c = OLCampaign::fromDictionary(json);
    ASSERT_TRUE(c && c->contents()->sdk_options());
    ASSERT_FALSE(saveNoting(c));
    auto rows = rowsOf("SdkOptions");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["campaign_identifier"], Value("T1"));
    EXPECT_EQ(rows[0]["type"], Value("banner"));
    ASSERT_TRUE(rows[0]["window"].isString());
    // Nested options are kept as JSON text in a single column. They are parsed before comparing,
    // so the check does not hang on key order or spacing.
    EXPECT_EQ(campaigntest::parse(*rows[0]["window"].string()), json["contents"]["sdk_options"]["window"]);
    EXPECT_EQ(campaigntest::parse(*rows[0]["close_button"].string()), json["contents"]["sdk_options"]["close_button"]);

    c->contents()->sdk_options()->setType("embedded");
    ASSERT_FALSE(saveNoting(c));
    EXPECT_EQ(rowsOf("SdkOptions")[0]["type"], Value("banner"));  // an update leaves the row alone
    c->deleteRecord();
    EXPECT_TRUE(rowsOf("SdkOptions").empty());
    EXPECT_EQ(rowsOfCampaign("T1"), 0u);
}

TEST_F(CampaignDAOTest, IdentifiersWithTheChildSeparatorAreRefused) {
    auto a = sampleCampaign("A");
    ASSERT_FALSE(saveNoting(a));
    std::size_t rowsOfA = rowsOfCampaign("A");
    // "A+++0" would name A's trigger 0: storing it cleared A's rows of that
    // trigger, and deleting A took its contents.
    OLGeneralManager::sharedGeneralManager()->setIsDebug(true);
    // The separator is refused wherever it stands: in the form of a child, of a grandchild, alone
    // and at the end.
    for (auto* id : {"A+++0", "A+++1+++0", "+++", "x+++"}) {
        platform::testing::clearSystemLog();
        auto intruder = sampleCampaign(id);
        ASSERT_TRUE(intruder);
        auto error = saveNoting(intruder);
        ASSERT_TRUE(error) << id;
        EXPECT_NE(error->message.find("+++"), std::string::npos) << id;
        // The log was cleared at the start of this round and is read before the direct create and
        // update calls, so the one line counted belongs to the save.
        EXPECT_EQ(oltest::logLinesContaining("not stored: its identifier contains \"+++\"").size(), 1u) << id;
        EXPECT_TRUE(intruder->createCampaign()) << id;
        EXPECT_TRUE(intruder->updateCampaign()) << id;
        // Deleting by a refused identifier must be harmless too: "A+++0" would match the rows of
        // A's first trigger. The row count of A after the loop covers this.
        intruder->deleteRecord();
        EXPECT_FALSE(OLCampaign::isStorableIdentifier(id)) << id;
    }
    settle();
    EXPECT_EQ(newlyStored(), std::vector<std::string>{"A"});
    EXPECT_EQ(rowsOf("Campaigns").size(), 1u);
    EXPECT_EQ(rowsOfCampaign("A"), rowsOfA);
    auto back = OLCampaign::campaignWithId("A");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(a));
    // Two plus signs are not the separator, so such a name stays allowed.
    EXPECT_TRUE(OLCampaign::isStorableIdentifier("A++0"));
}

TEST_F(CampaignDAOTest, AnAlertObjectReadsBackAsSaved) {
    struct Case {
        const char* what;
        const char* alert;  // JSON of the "aps" alert
    } cases[] = {
        {"dictionary", R"({"title": "Sale", "body": "Today only", "loc-args": [1, 2]})"},
        {"array", R"(["first", {"second": 2}])"},
        {"plain text", R"("Hi")"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each round needs an identifier of its own, since the store keeps the earlier ones and a
        // repeat would run as an update.
        std::string id = "alert" + std::to_string(n++);
        Value json = campaigntest::parse(campaigntest::sampleCampaignJSON(id));
        // The plain text case is a bare JSON string with no object or array around it, which the
        // parser takes only with fragments allowed.
        json["contents"]["aps"]["alert"] = *platform::json::parse(c.alert, {.allowFragments = true});
        auto saved = OLCampaign::fromDictionary(json);
        ASSERT_TRUE(saved) << c.what;
        ASSERT_FALSE(saveNoting(saved)) << c.what;
        auto back = OLCampaign::campaignWithId(id);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->contents()->message(), saved->contents()->message()) << c.what;
        EXPECT_TRUE(back->isEqual(saved)) << c.what;
    }
}

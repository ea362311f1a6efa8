/*
 * Checks the mapping shared by the campaign records: how property names become keys, how JSON is
 * read into typed records and written out again as row dictionaries, and how isEqual, hash and
 * isAndLogic answer. The cases start from the sample campaign, from small literals passed through
 * parse and fromDictionary, or from empty records filled by setters. No case saves a record, so
 * what is checked is the in-memory form and the dictionary meant for a row, not the stored row.
 */
#include <gtest/gtest.h>

#include "CampaignSupport.h"
#include "Model/OLCampaign.h"

using namespace platform;
using campaigntest::parse;

// An underscore goes before each capital, which becomes lower case, and before the first digit of
// a run. In a12b3 the 1 and the 3 get one but the 2 and the b do not, giving a_12b_3. A leading
// capital gets one too, so URL becomes _u_r_l.
TEST(GenericModelKeys, KeyRule) {
    struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"startDate", "start_date"},
        {"inappContentAutoDisplay", "inapp_content_auto_display"},
        {"apsIos", "aps_ios"},
        {"areaId", "area_id"},
        {"sdk_options", "sdk_options"},
        {"h1Title", "h_1_title"},
        {"name", "name"},
        {"a12b3", "a_12b_3"},
        {"URL", "_u_r_l"},
    };
    for (auto& c : cases) EXPECT_EQ(OLGenericModel::keyForPropertyName(c.name), c.key) << c.name;
    // The mapper uses the same keys for JSON, dictionaries and columns.
    EXPECT_EQ(OLCampaign::classInfoStatic().property("triggersConf")->key, "triggers_conf");
    EXPECT_EQ(OLTrigger::classInfoStatic().property("eventsConf")->key, "events_conf");
}

TEST(GenericModel, CampaignJSONMapsWithSettersDatesAndNumbersAsText) {
    auto c = campaigntest::sampleCampaign("A7");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->startDate() && c->endDate());
    EXPECT_DOUBLE_EQ(c->startDate()->secondsSince1970, 1455889112);
    EXPECT_GT(*c->endDate(), *c->startDate());
    EXPECT_EQ(c->delay(), 5);
    auto contents = c->contents();
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->inappContentAutoDisplay());
    ASSERT_TRUE(contents->buttons());
    // The button was sent with section 0 as a number; the property is text, so it reads as "0".
    EXPECT_EQ((*contents->buttons())[0]->section(), std::optional<std::string>("0"));
    // setAps spread the aps dictionary and kept nothing itself.
    EXPECT_EQ(contents->message(), Value("Hi"));
    EXPECT_EQ(contents->sound(), std::optional<std::string>("default"));
    EXPECT_EQ(contents->badge(), 3);
    EXPECT_EQ(contents->category(), std::optional<std::string>("cat"));
    // These come from aps.other.OL.c in the sample.
    EXPECT_EQ(contents->customParams(), (std::optional<Dictionary>(Dictionary{{"deep", Value("link")}})));
    ASSERT_TRUE(contents->apsIos());
    EXPECT_EQ(contents->apsIos()->at("sound"), Value("default"));
    EXPECT_FALSE(contents->toDictionaryForLocalStorage().count("aps"));
    // setEvents marked the unless-events.
    auto unless = c->triggersConf()->unlessEvents();
    ASSERT_TRUE(unless && unless->events());
    for (auto& e : *unless->events()) EXPECT_TRUE(e->isUnlessEvent());

    // Row dictionary: dates as "%f" text, dictionaries as JSON text, none left out.
    Dictionary row = c->toDictionaryForLocalStorage();
    EXPECT_EQ(row["start_date"], Value("1455889112.000000"));
    // The contents are a record of their own and end_instant was not sent, so neither gets an
    // entry in the campaign's row.
    EXPECT_FALSE(row.count("contents"));
    EXPECT_FALSE(row.count("end_instant"));
    Dictionary crow = contents->toDictionaryForLocalStorage();
    ASSERT_TRUE(crow["inapp_parameters"].isString());
    // Compared after parsing, so the order of keys and the spacing in the stored text do not
    // matter.
    EXPECT_EQ(parse(*crow["inapp_parameters"].string()), Value(Dictionary{{"k", Value("v")}, {"n", Value(2)}}));
}

TEST(GenericModel, NumberAndTextDatesAreTheSameAndJSONTextDictionariesReadBack) {
    auto a = OLCampaign::fromDictionary(parse(R"({"start_date": 1455889112})"));
    auto b = OLCampaign::fromDictionary(parse(R"({"start_date": "1455889112", "end_date": "soon"})"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->startDate(), b->startDate());
    // Text that is no number still gives a date, the start of 1970, rather than none.
    EXPECT_DOUBLE_EQ(b->endDate()->secondsSince1970, 0);
    auto btn = OLCampaignButton::fromDictionary(parse(R"({"parameters": "{\"p\": [1, 2]}"})"));
    ASSERT_TRUE(btn && btn->parameters());
    EXPECT_EQ(Value(*btn->parameters()), parse(R"({"p": [1, 2]})"));
    // A value JSON cannot carry, or a wrong shape, gives no record.
    EXPECT_FALSE(OLCampaign::fromDictionary(Value(Dictionary{{"name", Value(Data{1})}})));
    EXPECT_FALSE(OLCampaign::fromDictionary(parse(R"({"contents": "text"})")));
    EXPECT_FALSE(OLCampaign::fromDictionary(parse(R"([1])")));
}

TEST(GenericModel, EqualityAndHashFollowTheCompareList) {
    auto a = campaigntest::sampleCampaign("A7");
    auto b = campaigntest::sampleCampaign("A7");
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_EQ(a->hash(), b->hash());
    // Not in the compare list: no difference.
    b->triggersConf()->triggers()->at(0)->setIdentifier("other");
    (*b->triggersConf()->triggers())[0]->eventsConf()->at(0)->setCount(99);
    EXPECT_TRUE(a->isEqual(b));
    // Deep in the graph, in the list: a difference.
    (*b->triggersConf()->triggers())[0]->eventsConf()->at(0)->setThreshold(4);
    // The threshold was 3 in the sample; 4 in one nested condition is enough to make the two
    // campaigns differ.
    EXPECT_FALSE(a->isEqual(b));
    // A fresh copy is needed, since b already differs and would hide the effect of the missing
    // button.
    b = campaigntest::sampleCampaign("A7");
    auto fewer = *b->contents()->buttons();
    fewer.pop_back();
    b->contents()->setButtons(fewer);
    EXPECT_FALSE(a->isEqual(b));
    // Records of another class are never equal; a class without a list compares all equal.
    EXPECT_FALSE(a->isEqual(a->contents()));
    auto t1 = std::make_shared<OLInappTemplate>();
    auto t2 = std::make_shared<OLInappTemplate>();
    t2->setType("banner");
    EXPECT_TRUE(t1->isEqual(t2));
    // Records that compare equal need equal hashes, so with no list to compare the hash stays 0
    // even though the type is set.
    EXPECT_EQ(t2->hash(), 0u);
}

TEST(GenericModel, AndLogic) {
    auto conf = std::make_shared<OLCampaignTriggersConf>();
    // With no logic set the conf counts as "and". Once set, the word is matched without regard to
    // case, and another text such as "x" counts as not "and".
    EXPECT_TRUE(conf->isAndLogic());
    for (auto [logic, expected] : {std::pair{"AND", true}, {"And", true}, {"and", true}, {"or", false}, {"x", false}}) {
        conf->setBooleanLogic(std::string(logic));
        EXPECT_EQ(conf->isAndLogic(), expected) << logic;
    }
    EXPECT_FALSE(std::make_shared<OLEvent>()->isAndLogic());
}

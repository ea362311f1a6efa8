/*
 * Checks how campaign payloads are taken apart, how child identifiers are built and cut, and how a
 * stored condition decides that it is met. The payload, region and identifier tests work on
 * objects in memory alone. The condition tests first save a whole campaign, then change a
 * condition, call checkIfTriggered and read its row back, because the call both answers and
 * writes. Area conditions add a second input, the geofencing state, passed as an argument or set
 * for the class.
 */
#include <gtest/gtest.h>

#include "CampaignSupport.h"
#include "Managers/OLGeneralManager.h"
#include "Utils/OLEventString.h"

using namespace platform;
using campaigntest::parse;

// A payload with an alert counts as a campaign to show, and notificationInfo is then the whole
// payload. Without an alert, notificationInfo is only the "OL" dictionary. The opening parameter
// comes from "c" and the URL from "dlu".
TEST(CampaignPayloads, KeyPathsTreatNonDictionaryLevelsAsAbsent) {
    Value shown = parse(R"({"aps": {"alert": "Hi"}, "OL": {"c": {"a": 1}, "dlu": "app://x", "i": "7"}})");
    EXPECT_TRUE(OLCampaign::isScheduleCampaign(shown));
    Dictionary p = OLCampaign::parseCustomParameterForNotification(shown);
    EXPECT_EQ(p["notificationInfo"], shown);
    EXPECT_EQ(p["openingParameter"], parse(R"({"a": 1})"));
    EXPECT_EQ(p["urlInformation"], Value("app://x"));

    Value silent = parse(R"({"aps": {"content-available": 1}, "OL": {"c": {"a": 1}}})");
    EXPECT_FALSE(OLCampaign::isScheduleCampaign(silent));
    p = OLCampaign::parseCustomParameterForNotification(silent);
    EXPECT_EQ(p["notificationInfo"], parse(R"({"c": {"a": 1}})"));
    EXPECT_FALSE(p.count("urlInformation"));

    // Each payload has text, a number or an array where a dictionary is looked up, at the top or
    // one level down. The lookups must end with the key left out of the result.
    for (const char* odd : {R"({"aps": "text", "OL": [1, 2]})", R"({"aps": {"alert": "x"}, "OL": "text"})",
                            R"({"aps": 3})", R"("plain")", "[]"}) {
        SCOPED_TRACE(odd);
        Value v = parse(odd);
        Dictionary q = OLCampaign::parseCustomParameterForNotification(v);
        EXPECT_FALSE(q.count("openingParameter"));
        EXPECT_FALSE(q.count("urlInformation"));
    }
    // The text "alert" is a value here, not a key under "aps", so there is nothing to show.
    EXPECT_FALSE(OLCampaign::isScheduleCampaign(parse(R"({"aps": "alert"})")));

    // The message is the dictionary under aps.alert. The neighbouring "other" does not become
    // custom parameters, and an absent badge reads as 0.
    auto contents = OLCampaignContents::fromDictionary(parse(R"({"aps": {"alert": {"title": "T"}, "other": "x"}})"));
    ASSERT_TRUE(contents);
    EXPECT_FALSE(contents->customParams());
    EXPECT_EQ(contents->message(), parse(R"({"title": "T"})"));
    EXPECT_EQ(contents->badge(), 0);
}

// Asking for a region with a smaller maximum also lowers the radius kept in the area. The call
// with 500 therefore comes first: it leaves 250 alone, while the call with 100 cuts both the
// region and the area to 100.
TEST(CampaignRecords, RegionRadiusIsCapped) {
    auto area = OLGeofencingArea::fromDictionary(parse(R"({"area_id": 12, "latitude": 1.5, "longitude": 2.5, "radius": 250})"));
    ASSERT_TRUE(area);
    EXPECT_EQ(area->areaId(), std::optional<std::string>("12"));
    auto wide = area->circularRegionWithMaximumRadius(500);
    EXPECT_DOUBLE_EQ(wide.radius, 250);
    auto r = area->circularRegionWithMaximumRadius(100);
    EXPECT_DOUBLE_EQ(r.radius, 100);
    EXPECT_DOUBLE_EQ(area->radius(), 100);
    EXPECT_EQ(r.identifier, "12");
    EXPECT_DOUBLE_EQ(r.center.latitude, 1.5);
    EXPECT_DOUBLE_EQ(r.center.longitude, 2.5);
}

// The campaign identifier is the part before the first "+++", or the whole text when there is no
// separator. Building a child appends "+++" and the index.
TEST(CampaignRecords, CampaignIdentifierOfChildIdentifiers) {
    EXPECT_EQ(campaignIdentifier("A7+++0+++1"), "A7");
    EXPECT_EQ(campaignIdentifier("A7"), "A7");
    EXPECT_EQ(childIdentifier("A7+++1", 10), "A7+++1+++10");
}

class CheckIfTriggeredTest : public oltest::SandboxTest {};

// With a known operator the count is compared to the threshold, which stays as it was: count 4 ">"
// 3 is met. With no operator, or an unknown one such as "!=", count 3 meets threshold 3 and the
// threshold drops to 2, while 0 against 0 is not met.
TEST_F(CheckIfTriggeredTest, OperatorsAndCountsAsATable) {
    struct Case {
        const char* op;  // nullptr: no operator
        std::int64_t threshold, count;
        bool triggered;
        std::int64_t thresholdAfter;
    } cases[] = {
        {">=", 3, 3, true, 3},  {">=", 3, 2, false, 3}, {">", 3, 3, false, 3},  {">", 3, 4, true, 3},
        {"<", 3, 2, true, 3},   {"<", 3, 3, false, 3},  {"<=", 3, 3, true, 3},  {"<=", 3, 4, false, 3},
        {"=", 2, 2, true, 2},   {"=", 2, 3, false, 2},  {nullptr, 3, 3, true, 2}, {nullptr, 0, 0, false, 0},
        {nullptr, 3, 2, false, 3}, {"!=", 3, 3, true, 2}, {"!=", 3, 1, false, 3},
    };
    // Each condition is stored under its own identifier so its save can be read back.
    auto campaign = campaigntest::sampleCampaign("T");
    std::vector<std::shared_ptr<OLEventConf>> conds;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto c = std::make_shared<OLEventConf>();
        c->setIdentifier("c" + std::to_string(i));
        conds.push_back(c);
    }
    (*campaign->triggersConf()->triggers())[0]->setEventsConf(conds);
    // This first save gives each condition a row with count 0; the loop depends on those rows
    // being there.
    ASSERT_FALSE(campaign->save());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& k = cases[i];
        SCOPED_TRACE(std::to_string(i) + (k.op ? k.op : " none"));
        auto& c = conds[i];
        // A std::string must not be built from a null pointer, so the missing operator becomes
        // nullopt.
        c->setOperator(k.op ? std::optional<std::string>(k.op) : std::nullopt);
        c->setThreshold(k.threshold);
        c->setCount(k.count);
        EXPECT_EQ(c->checkIfTriggered(), k.triggered);
        EXPECT_EQ(c->threshold(), k.thresholdAfter);
        // Saved only when it became triggered.
        auto stored = OLEventConf::eventConfWithId("T+++0");
        ASSERT_TRUE(stored);
        auto& s = (*stored)[i];
        EXPECT_EQ(s->triggered(), k.triggered);
        if (k.triggered) {
            EXPECT_EQ(s->count(), k.count);
            EXPECT_EQ(s->threshold(), k.thresholdAfter);
        } else {
            // The row still has the 0 of the first save, although the object now holds, for
            // instance, count 2 against ">=" 3.
            EXPECT_EQ(s->count(), 0);
        }
    }
    // A triggered counted condition stays triggered.
    conds[0]->setCount(0);
    EXPECT_TRUE(conds[0]->checkIfTriggered());
}

TEST_F(CheckIfTriggeredTest, AreaConditionsFollowGeofencing) {
    auto campaign = campaigntest::sampleCampaign("G");
    ASSERT_FALSE(campaign->save());
    // The condition belongs to the second trigger, so its row is read back under "G+++1".
    auto area = (*(*campaign->triggersConf()->triggers())[1]->eventsConf())[0];
    ASSERT_EQ(area->identifier(), std::optional<std::string>("location_event"));
    bool active = true, inside = true;
    std::string askedFor;
    // The first callable answers whether geofencing is on, the second whether the device is in the
    // given area. Both capture by reference, so changing the locals changes the next answer.
    OLAreaState state{[&] { return active; }, [&](const OLGeofencingArea& a) {
                          askedFor = a.areaId().value_or("");
                          return inside;
                      }};
    EXPECT_TRUE(area->checkIfTriggered(state));
    EXPECT_EQ(askedFor, "12");
    // Left the area while geofencing is on: untriggered, and saved.
    inside = false;
    EXPECT_FALSE(area->checkIfTriggered(state));
    EXPECT_FALSE((*OLEventConf::eventConfWithId("G+++1"))[0]->triggered());
    // With geofencing off it is a counted condition (threshold 1, count 1).
    inside = true;
    EXPECT_TRUE(area->checkIfTriggered(state));
    // The condition was met just before, and with geofencing off leaving the area no longer clears
    // it.
    active = false;
    inside = false;
    EXPECT_TRUE(area->checkIfTriggered(state));
    area->setTriggered(false);
    area->setCount(1);
    EXPECT_TRUE(area->checkIfTriggered(state));
    // No operator is set, so being met by count lowers the threshold from 1 to 0.
    EXPECT_EQ(area->threshold(), 0);
    // Not connected to a location layer: geofencing counts as off.
    area->setTriggered(true);
    EXPECT_TRUE(area->checkIfTriggered());
}

TEST_F(CheckIfTriggeredTest, AreaConditionsReadTheGeofencingSwitch) {
    auto campaign = campaigntest::sampleCampaign("S");
    ASSERT_FALSE(campaign->save());
    // Threshold 1, count 1, no operator: met if it were a counted condition.
    auto area = (*(*campaign->triggersConf()->triggers())[1]->eventsConf())[0];
    area->setCount(1);
    auto general = OLGeneralManager::sharedGeneralManager();
    general->setGeoffencingActive(true);
    // Geofencing on and no location known: in no area, so neither met nor kept met.
    EXPECT_FALSE(area->checkIfTriggered());
    // An unchanged threshold shows that the counting rule did not run; it would have lowered 1 to
    // 0.
    EXPECT_EQ(area->threshold(), 1);
    // Marked as met and saved first, so that the false read back below must come from
    // checkIfTriggered.
    area->setTriggered(true);
    area->save();
    EXPECT_FALSE(area->checkIfTriggered());
    EXPECT_FALSE((*OLEventConf::eventConfWithId("S+++1"))[0]->triggered());
    // The location layer says where the device is; the switch stays the general manager's.
    bool inside = true;
    // The null first callable leaves the on/off question to the general manager. Later calls
    // without an argument use this state.
    OLEventConf::setAreaState(
        OLAreaState{nullptr, [&](const OLGeofencingArea& a) { return inside && a.areaId() == "12"; }});
    EXPECT_TRUE(area->checkIfTriggered());
    EXPECT_TRUE((*OLEventConf::eventConfWithId("S+++1"))[0]->triggered());
    inside = false;
    EXPECT_FALSE(area->checkIfTriggered());
    // Geofencing off: the counter decides again.
    general->setGeoffencingActive(false);
    // The last check cleared the condition, so count 1 against threshold 1 is what meets it now.
    EXPECT_TRUE(area->checkIfTriggered());
    EXPECT_EQ(area->threshold(), 0);
}

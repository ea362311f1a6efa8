// The lists of whole campaigns read every table once; each graph must equal
// what the nested reads of one campaign give.
#include <gtest/gtest.h>

#include "CampaignSupport.h"

using campaigntest::parse;
using campaigntest::sampleCampaign;

namespace {

class CampaignListReadTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The returned manager is dropped: the call is made to open the store. It has to follow
        // the base SetUp, which prepares the sandbox the store file lives in.
        OLDatabaseManager::manager();
    }
};

// Checks length, order and content, so ids must be in the order the list read returns. The ASSERT
// macros leave only this helper; a caller goes on to its next statement after a failure.
void expectSameAsNestedReads(const OLCampaigns& list, const std::vector<std::string>& ids) {
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& c = (*list)[i];
        EXPECT_EQ(c->identifier(), std::optional<std::string>(ids[i]));
        auto nested = OLCampaign::campaignWithId(ids[i]);
        ASSERT_TRUE(nested) << ids[i];
        EXPECT_TRUE(c->isEqual(nested)) << ids[i];
        // Fields that the equality does not compare.
        auto a = c->triggersConf(), b = nested->triggersConf();
        // Both sides must agree on having trigger settings at all. Without this check a campaign
        // such as "bare" or "plain" could differ here and still reach the loop below.
        ASSERT_EQ(!a, !b) << ids[i];
        if (!a) continue;
        ASSERT_EQ(a->triggers().has_value(), b->triggers().has_value()) << ids[i];
        if (!a->triggers()) continue;
        for (std::size_t t = 0; t < a->triggers()->size(); ++t) {
            const auto& ca = (*a->triggers())[t]->eventsConf();
            const auto& cb = (*b->triggers())[t]->eventsConf();
            ASSERT_EQ(ca.has_value(), cb.has_value());
            if (!ca) continue;
            for (std::size_t k = 0; k < ca->size(); ++k) {
                EXPECT_EQ((*ca)[k]->count(), (*cb)[k]->count());
                EXPECT_EQ((*ca)[k]->triggered(), (*cb)[k]->triggered());
                EXPECT_EQ((*ca)[k]->campaignIdentifier(), (*cb)[k]->campaignIdentifier());
            }
        }
    }
}

TEST_F(CampaignListReadTest, WholeCampaignListsEqualTheNestedReadsOfEachCampaign) {
    // Identifiers that are prefixes of one another, wildcard characters and case.
    auto one = campaigntest::campaignWithElevenTriggers("1");
    // save() gives something that tests true on failure, hence ASSERT_FALSE for a successful
    // write.
    ASSERT_FALSE(one->save());
    // In an SQL LIKE pattern, a_b would also match aXb and A_B, so a child read by pattern would
    // mix up these campaigns.
    for (const char* id : {"12", "a_b", "aXb", "A_B", "b%"}) ASSERT_FALSE(sampleCampaign(id)->save());
    // No trigger settings; no contents; triggered; no buttons, areas or unless-events.
    auto plain = OLCampaign::fromDictionary(parse(R"({"identifier": "plain", "type": "classic",
        "contents": {"message_title": "t"}})"));
    auto bare = OLCampaign::fromDictionary(parse(R"({"identifier": "bare", "triggers_conf": {"every_time": true}})"));
    auto fired = sampleCampaign("fired");
    fired->setIsTriggered(true);
    for (auto& c : {plain, bare, fired}) ASSERT_FALSE(c->save());

    // Expected order is by character code, not by time of saving: "A" sorts before "a", and in
    // third place "X" (88) sorts before "_" (95) only after the second characters "X" and "_" have
    // been compared.
    const std::vector<std::string> all{"1", "12", "A_B", "aXb", "a_b", "b%", "bare", "fired", "plain"};
    expectSameAsNestedReads(OLCampaign::allCampaigns(), all);
    std::vector<std::string> pending;
    for (auto& id : all)
        if (id != "fired") pending.push_back(id);
    expectSameAsNestedReads(OLCampaign::campaignsNotTriggered(), pending);
}

TEST_F(CampaignListReadTest, EmptyStoreGivesEmptyListsAndAFailedReadNone) {
    auto none = OLCampaign::allCampaigns();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    ASSERT_FALSE(sampleCampaign("x")->save());
    // Without its main table the read itself fails. That must give no list, unlike the empty store
    // above, which gives a list with no elements.
    OLDatabaseManager::executeInDatabase([](platform::Database& db) { db.executeUpdate("DROP TABLE Campaigns"); });
    EXPECT_FALSE(OLCampaign::allCampaigns());
    EXPECT_FALSE(OLCampaign::campaignsNotTriggered());
}

}  // namespace

// Shared pieces of the campaign store tests: a sample campaign JSON and row reads.
#pragma once

#include <string>
#include <vector>

#include "Platform/Database.h"
#include "Platform/Json.h"
#include "Managers/OLDatabaseManager.h"
#include "Model/OLCampaign.h"
#include "SQLBuilder/OLSQLBuilder.h"
#include "support/Fixture.h"

namespace campaigntest {

// A campaign with two triggers of two conditions each, two areas, two
// unless-events and two buttons, as the backend sends it.
inline std::string sampleCampaignJSON(const std::string& id, const std::string& buttonId = "ok") {
    // The id and buttonId are pasted between the raw string pieces without escaping, so a double
    // quote in one would spoil the JSON and parse would then answer a null value. Numbers, flags
    // and dates come in mixed forms: start_date is text but end_date a number, badge is "3",
    // is_triggered is false but has_scheduled_message is 0. Tests of the mapper rely on these
    // forms, so keep them when changing the text.
    return R"({
      "identifier": ")" + id + R"(", "name": "Spring sale", "type": "classic",
      "start_date": "1455889112", "end_date": 1455976800, "start_instant": "2016-02-19 13:38:32",
      "delay": 5, "is_triggered": false, "has_scheduled_message": 0,
      "contents": {
        "message_title": "Hello", "message_contents": "Body", "dismiss_btn": "Later",
        "inapp_content_auto_display": "1", "inapp_parameters": {"k": "v", "n": 2},
        "buttons": [
          {"identifier": ")" + buttonId + R"(", "text": "Go", "action": "url", "url": "https://example.org", "section": 0,
           "parameters": {"p": 1}},
          {"identifier": "cancel", "text": "No", "action": "section", "section": "s2"}
        ],
        "aps": {"alert": "Hi", "sound": "default", "badge": "3", "category": "cat",
                "other": {"OL": {"c": {"deep": "link"}}}}
      },
      "triggers_conf": {
        "every_time": true, "boolean_logic": "or", "force_display": 1,
        "triggers": [
          {"identifier": "t0", "boolean_logic": "and", "events_conf": [
            {"identifier": "e00", "operator": ">=", "threshold": 3, "count": 0,
             "event": {"name": "purchase", "type": 2, "detail_string": "shoes"}},
            {"identifier": "e01", "operator": "<", "threshold": 10,
             "event": {"name": "view", "type": 2, "detail_hash": {"screen": "home"}}}
          ]},
          {"identifier": "t1", "events_conf": [
            {"identifier": "location_event", "threshold": 1,
             "event": {"name": "IsInArea", "type": 3, "detail_string": "12"}},
            {"identifier": "app_launch_count", "operator": "=", "threshold": 2, "event": {"name": "launch", "type": 0}}
          ]}
        ],
        "geofencing_areas": [
          {"area_id": "12", "latitude": 48.85, "longitude": 2.35, "radius": 250, "should_be_monitored": true},
          {"area_id": "13", "latitude": 45.5, "longitude": 4.8, "radius": 100.5, "should_be_monitored": 0}
        ],
        "unless_events": {"boolean_logic": "and", "events": [
          {"name": "unsubscribe", "type": 2}, {"name": "refund", "type": 2, "detail_string": "x"}
        ]}
      }
    })";
}

// Text that is not valid JSON gives a null value instead of a failure, so a typo in a test's
// literal shows up later, as a refused record or a wrong comparison.
inline platform::Value parse(const std::string& text) {
    auto v = platform::json::parse(text);
    return v ? *v : platform::Value();
}

// Each call builds a graph of its own, so a test can change one sample and compare it with another
// of the same id. The result is null when fromDictionary refuses the value.
inline OLCampaign::Ptr sampleCampaign(const std::string& id, const std::string& buttonId = "ok") {
    return OLCampaign::fromDictionary(parse(sampleCampaignJSON(id, buttonId)));
}

// Campaign `id` as sampleCampaign gives it, with eleven triggers of one to
// three conditions (their children identifiers share prefixes: 1+++1, 1+++10).
// Each condition j counts `i * 10 + j` and the second of each trigger has an event.
inline OLCampaign::Ptr campaignWithElevenTriggers(const std::string& id) {
    auto campaign = sampleCampaign(id);
    std::vector<std::shared_ptr<OLTrigger>> triggers;
    for (int i = 0; i < 11; ++i) {
        auto t = std::make_shared<OLTrigger>();
        std::vector<std::shared_ptr<OLEventConf>> confs;
        // The number of conditions is i % 3 + 1: trigger 0 has one, trigger 4 has two with counts
        // 40 and 41, trigger 8 has three with counts 80 to 82. That makes 21 conditions over the
        // eleven triggers. A trigger with a single condition has no event, as j stops before 1.
        for (int j = 0; j <= i % 3; ++j) {
            auto c = std::make_shared<OLEventConf>();
            c->setIdentifier("c" + std::to_string(i) + "_" + std::to_string(j));
            c->setCount(i * 10 + j);
            if (j == 1) {
                auto e = std::make_shared<OLEvent>();
                e->setName("ev" + std::to_string(i));
                c->setEvent(e);
            }
            confs.push_back(c);
        }
        t->setEventsConf(confs);
        triggers.push_back(t);
    }
    // This replaces the two triggers of the sample; its areas, unless-events and contents stay.
    campaign->triggersConf()->setTriggers(triggers);
    return campaign;
}

// Rows of a table through the store's queue.
inline OLSQLBuilder::Rows rowsOf(const std::string& table, const std::string& orderBy = "rowid") {
    // The rows are filled in through a captured reference, so the block has to run before
    // executeInDatabase returns. A select that fails ends as an empty list here, the same as a
    // table without rows.
    OLSQLBuilder::Rows rows;
    OLDatabaseManager::executeInDatabase([&](platform::Database& db) {
        rows = OLSQLBuilder::selectAllFrom(db, table, std::optional<std::string>(orderBy)).value_or(OLSQLBuilder::Rows{});
    });
    return rows;
}

// The result has one entry for each row, in row order. A row without the column gives a
// placeholder text, so the later entries keep their places.
inline std::vector<std::string> columnOf(const OLSQLBuilder::Rows& rows, const std::string& column) {
    std::vector<std::string> out;
    for (auto& r : rows) {
        auto it = r.find(column);
        out.push_back(it == r.end() ? "<none>" : (it->second.isString() ? *it->second.string() : it->second.description()));
    }
    return out;
}

}  // namespace campaigntest

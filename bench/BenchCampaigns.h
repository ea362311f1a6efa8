// Campaigns and a store for the benchmarks: 100 full campaigns (contents with
// two buttons, two triggers of two conditions, two areas, two unless-events:
// 20 rows each) in a real store in a temporary sandbox.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Managers/OLDatabaseManager.h"
#include "Model/OLCampaign.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"

namespace olbench {

// With `ownEvents`, campaign n's counted events are named "purchase_n" and
// "view_n" and its second trigger counts "share_n" instead of launches, so a
// log matches the conditions of one campaign at most and none counts launches.
inline std::string campaignJSON(int n, bool ownEvents = false) {
    std::string id = "bench" + std::to_string(n);
    std::string suffix = ownEvents ? "_" + std::to_string(n) : "";
    std::string second = ownEvents
        ? R"({"identifier": "e4", "operator": ">=", "threshold": 1000000, "event": {"name": "share)" + suffix + R"(", "type": 2}})"
        : R"({"identifier": "app_launch_count", "operator": "=", "threshold": 2, "event": {"name": "launch", "type": 0}})";
    int threshold = ownEvents ? 1000000 : 3;
    return R"({"identifier": ")" + id + R"(", "name": "Campaign )" + std::to_string(n) + R"(", "type": "classic",
      "start_date": 1455889112, "end_date": 1955976800, "delay": 1,
      "contents": {"message_title": "Title", "message_contents": "Text", "dismiss_btn": "Close",
        "inapp_parameters": {"a": 1, "b": "two"},
        "buttons": [{"identifier": "ok", "text": "OK", "action": "url", "url": "https://example.org", "parameters": {"p": 1}},
                    {"identifier": "later", "text": "Later", "action": "section", "section": 2}],
        "aps": {"alert": "Hello", "sound": "default", "badge": 1, "other": {"OL": {"c": {"k": "v"}}}}},
      "triggers_conf": {"every_time": false, "boolean_logic": "and",
        "triggers": [
          {"boolean_logic": "and", "events_conf": [
            {"identifier": "e1", "operator": ">=", "threshold": )" + std::to_string(threshold) + R"(, "event": {"name": "purchase)" + suffix + R"(", "type": 2}},
            {"identifier": "e2", "operator": ">=", "threshold": )" + std::to_string(threshold) + R"(, "event": {"name": "view)" + suffix + R"(", "type": 2, "detail_hash": {"s": "home"}}}]},
          {"boolean_logic": "or", "events_conf": [
            {"identifier": "location_event", "threshold": 1, "event": {"name": "IsInArea", "type": 3, "detail_string": "7"}},
            )" + second + R"(]}],
        "geofencing_areas": [{"area_id": "7", "latitude": 48.8, "longitude": 2.3, "radius": 200, "should_be_monitored": true},
                             {"area_id": "8", "latitude": 45.7, "longitude": 4.8, "radius": 300, "should_be_monitored": true}],
        "unless_events": {"boolean_logic": "or", "events": [{"name": "unsubscribe", "type": 2}, {"name": "refund", "type": 2}]}}})";
}

inline std::vector<OLCampaign::Ptr> makeCampaigns(int count, bool ownEvents = false) {
    std::vector<OLCampaign::Ptr> out;
    for (int i = 0; i < count; ++i)
        out.push_back(OLCampaign::fromDictionary(*platform::json::parse(campaignJSON(i, ownEvents))));
    return out;
}

inline void openStore() {
    static bool done = [] {
        auto root = std::filesystem::temp_directory_path() / ("ol-bench-campaign-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(root);
        platform::Sandbox::setRoot(root);
        static std::filesystem::path* kept = new std::filesystem::path(root);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*kept, ec);
        });
        OLDatabaseManager::manager();
        return true;
    }();
    (void)done;
}

inline void clearStore() {
    OLDatabaseManager::executeInDatabase([](platform::Database& db) {
        for (const auto& t : OLDatabaseManager::tables()) db.executeUpdate("DELETE FROM " + t.name);
    });
}

// CPU seconds used by every thread of the process so far: the work of an
// access on the database queue counts too, and the figure does not depend on
// how long the threads waited to be scheduled on a busy machine.
inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline void storeHundred(bool ownEvents = false) {
    clearStore();
    for (auto& c : makeCampaigns(100, ownEvents)) c->save();
}

}  // namespace olbench

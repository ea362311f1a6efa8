// The campaign store under the loads the library puts on it: saving received
// campaigns, reading them all back, and the read the trigger engine makes for
// each log (campaignsNotTriggered), with 100 full campaigns stored.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <cstdlib>
#include <random>

#include "Platform/Json.h"
#include "Managers/OLDatabaseManager.h"
#include "Model/OLCampaign.h"
#include "Platform/Sandbox.h"

namespace {

// A full campaign: contents with two buttons, two triggers of two conditions, two areas, two unless-events.
std::string campaignJSON(int n) {
    std::string id = "bench" + std::to_string(n);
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
            {"identifier": "e1", "operator": ">=", "threshold": 3, "event": {"name": "purchase", "type": 2}},
            {"identifier": "e2", "operator": "<", "threshold": 5, "event": {"name": "view", "type": 2, "detail_hash": {"s": "home"}}}]},
          {"boolean_logic": "or", "events_conf": [
            {"identifier": "location_event", "threshold": 1, "event": {"name": "IsInArea", "type": 3, "detail_string": "7"}},
            {"identifier": "app_launch_count", "operator": "=", "threshold": 2, "event": {"name": "launch", "type": 0}}]}],
        "geofencing_areas": [{"area_id": "7", "latitude": 48.8, "longitude": 2.3, "radius": 200, "should_be_monitored": true},
                             {"area_id": "8", "latitude": 45.7, "longitude": 4.8, "radius": 300, "should_be_monitored": true}],
        "unless_events": {"boolean_logic": "or", "events": [{"name": "unsubscribe", "type": 2}, {"name": "refund", "type": 2}]}}})";
}

std::vector<OLCampaign::Ptr> makeCampaigns(int count) {
    std::vector<OLCampaign::Ptr> out;
    for (int i = 0; i < count; ++i) out.push_back(OLCampaign::fromDictionary(*platform::json::parse(campaignJSON(i))));
    return out;
}

void openStore() {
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

void clearStore() {
    OLDatabaseManager::executeInDatabase([](platform::Database& db) {
        for (const auto& t : OLDatabaseManager::tables()) db.executeUpdate("DELETE FROM " + t.name);
    });
}

void storeHundred() {
    clearStore();
    for (auto& c : makeCampaigns(100)) c->save();
}

void BM_SaveHundredFullCampaigns(benchmark::State& state) {
    openStore();
    for (auto _ : state) {
        state.PauseTiming();
        clearStore();
        auto campaigns = makeCampaigns(100);
        state.ResumeTiming();
        for (auto& c : campaigns) benchmark::DoNotOptimize(c->save());
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_ReadBackHundredFullCampaigns(benchmark::State& state) {
    openStore();
    storeHundred();
    for (auto _ : state) {
        auto all = OLCampaign::allCampaigns();
        if (!all || all->size() != 100) state.SkipWithError("read back the wrong number of campaigns");
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_CampaignsNotTriggered(benchmark::State& state) {
    openStore();
    storeHundred();
    for (auto _ : state) {
        auto pending = OLCampaign::campaignsNotTriggered();
        if (!pending || pending->size() != 100) state.SkipWithError("read the wrong number of campaigns");
        benchmark::DoNotOptimize(pending);
    }
}

void BM_CampaignWithId(benchmark::State& state) {
    openStore();
    storeHundred();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OLCampaign::campaignWithId("bench" + std::to_string(i++ % 100)));
    }
}

void BM_ConditionCounterSave(benchmark::State& state) {
    openStore();
    storeHundred();
    auto c = OLCampaign::campaignWithId("bench50");
    auto cond = (*(*c->triggersConf()->triggers())[0]->eventsConf())[0];
    std::int64_t n = 0;
    for (auto _ : state) {
        cond->setCount(++n);
        cond->save();
    }
}

}  // namespace

BENCHMARK(BM_SaveHundredFullCampaigns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBackHundredFullCampaigns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CampaignsNotTriggered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CampaignWithId)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConditionCounterSave)->Unit(benchmark::kMicrosecond);

namespace {
// One round trip onto the database queue with nothing to do: the floor under every access.
void BM_EmptyDatabaseAccess(benchmark::State& state) {
    openStore();
    for (auto _ : state) OLDatabaseManager::executeInDatabase([](platform::Database&) {});
}
// One indexed single-row read, for comparison with the hop.
void BM_SingleRowRead(benchmark::State& state) {
    openStore();
    storeHundred();
    for (auto _ : state) {
        OLDatabaseManager::executeInDatabase([](platform::Database& db) {
            auto rs = db.executeQuery("SELECT * FROM Campaigns WHERE identifier = ?", platform::Array{platform::Value("bench7")});
            while (rs && rs->next()) benchmark::DoNotOptimize(rs->resultDictionary());
        });
    }
}
}  // namespace
BENCHMARK(BM_EmptyDatabaseAccess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleRowRead)->Unit(benchmark::kMicrosecond);

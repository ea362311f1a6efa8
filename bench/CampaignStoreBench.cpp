// The campaign store under the loads the library puts on it: saving received
// campaigns, reading them all back, and the read the trigger engine makes for
// each log (campaignsNotTriggered), with 100 full campaigns stored.
#include <benchmark/benchmark.h>

#include "Managers/OLCampaignManager.h"
#include "Managers/OLDatabaseManager.h"
#include "Model/OLCampaign.h"

#include "BenchCampaigns.h"

namespace {

using namespace olbench;

void BM_SaveHundredFullCampaigns(benchmark::State& state) {
    openStore();
    for (auto _ : state) {
        state.PauseTiming();
        clearStore();
        auto campaigns = makeCampaigns(100);
        state.ResumeTiming();
        // As the intake saves a received campaign: with its receipt log.
        for (auto& c : campaigns) benchmark::DoNotOptimize(OLCampaignManager::saveCampaign(c));
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

void BM_ReadBackHundredFullCampaigns(benchmark::State& state) {
    openStore();
    storeHundred();
    // Taken after the store is filled, so the hundred saves do not count as reading.
    double cpu = processCpuSeconds();
    for (auto _ : state) {
        auto all = OLCampaign::allCampaigns();
        if (!all || all->size() != 100) state.SkipWithError("read back the wrong number of campaigns");
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    // Seconds become milliseconds per pass: 0.5 s over 100 iterations gives 5.
    state.counters["process_cpu_ms"] = (processCpuSeconds() - cpu) * 1000 / static_cast<double>(state.iterations());
}

void BM_CampaignsNotTriggered(benchmark::State& state) {
    openStore();
    storeHundred();
    double cpu = processCpuSeconds();
    for (auto _ : state) {
        auto pending = OLCampaign::campaignsNotTriggered();
        if (!pending || pending->size() != 100) state.SkipWithError("read the wrong number of campaigns");
        benchmark::DoNotOptimize(pending);
    }
    state.counters["process_cpu_ms"] = (processCpuSeconds() - cpu) * 1000 / static_cast<double>(state.iterations());
}

void BM_CampaignWithId(benchmark::State& state) {
    openStore();
    storeHundred();
    int i = 0;
    for (auto _ : state) {
        // The index wraps from 99 to 0, so each lookup asks for one of the stored identifiers,
        // bench0 to bench99.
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
        // The count rises on each pass, so two saves in a row never carry the same value.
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
            // The identifier bench7 is among the hundred just stored, so the query has a row to
            // read.
            auto rs = db.executeQuery("SELECT * FROM Campaigns WHERE identifier = ?", platform::Array{platform::Value("bench7")});
            while (rs && rs->next()) benchmark::DoNotOptimize(rs->resultDictionary());
        });
    }
}
}  // namespace
BENCHMARK(BM_EmptyDatabaseAccess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleRowRead)->Unit(benchmark::kMicrosecond);

// The trigger engine's cost per filed log with 100 stored campaigns: a log
// that no condition names (no store read), and a log that one condition
// counts (the read of every untriggered campaign and the counter save).
#include <benchmark/benchmark.h>

#include "BenchCampaigns.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLLog.h"
#include "support/DatabaseView.h"
#include "support/TriggerEngineView.h"

namespace {

using namespace olbench;

std::shared_ptr<OLAutomaticCampaignManager> engine() { return OLAutomaticCampaignManager::manager(); }

// Waits until the engine's queue has done everything handed to it.
void drainEngine() { engine()->automationQueue()->sync([] {}); }

// The engine's own counting, or the plain evaluation it must match (every
// log reads the untriggered campaigns whole).
void count(bool shortcuts, const OLLog::Ptr& log) {
    if (shortcuts)
        engine()->incrementEventCountForLog(log);
    else
        OLTriggerEngineTestView::evaluatePlainly(log);
}

void prepare(bool shortcuts) {
    openStore();
    storeHundred(/*ownEvents=*/true);
    engine()->setAllCampaigns(std::nullopt);
    // Warm up: the first log reads the store once.
    count(shortcuts, OLLog::logWithType(2, "warm_up"));
    drainEngine();
}

// Logs handed over in bursts; the figure is the engine queue's time per log.
void BM_EngineLogMatchingNoCondition(benchmark::State& state) {
    bool shortcuts = state.range(0) != 0;
    prepare(shortcuts);
    constexpr int kBurst = 256;
    std::vector<OLLog::Ptr> logs;
    for (int i = 0; i < kBurst; ++i) logs.push_back(OLLog::logWithType(2, "scroll", "down"));
    auto statements = OLDatabaseTestView::statementCount();
    double cpu = processCpuSeconds();
    for (auto _ : state) {
        for (auto& log : logs) count(shortcuts, log);
        drainEngine();
    }
    state.counters["process_cpu_us_per_log"] =
        (processCpuSeconds() - cpu) * 1e6 / static_cast<double>(state.iterations() * kBurst);
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.counters["us_per_log"] = benchmark::Counter(static_cast<double>(state.iterations() * kBurst),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                      benchmark::Counter::kIs1000);
    state.counters["store_statements_per_log"] = static_cast<double>(OLDatabaseTestView::statementCount() - statements) /
                                                 static_cast<double>(state.iterations() * kBurst);
}

// One log that one campaign's condition counts, waited for each time.
void BM_EngineLogMatchingOneCondition(benchmark::State& state) {
    prepare(true);
    int n = 0;
    double cpu = processCpuSeconds();
    for (auto _ : state) {
        engine()->incrementEventCountForLog(OLLog::logWithType(2, "purchase_" + std::to_string(n++ % 100)));
        drainEngine();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["process_cpu_ms"] = (processCpuSeconds() - cpu) * 1000 / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_EngineLogMatchingNoCondition)->Arg(1)->Arg(0)->ArgName("shortcuts")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EngineLogMatchingOneCondition)->Unit(benchmark::kMillisecond)->UseRealTime();

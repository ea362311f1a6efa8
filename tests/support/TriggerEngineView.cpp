/*
 * Queues one evaluation of a log on the engine's automation queue, where counting and then the
 * cancels run under the engine's mutex; a log the engine does not take is dropped beforehand.
 */
#include "support/TriggerEngineView.h"

#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLDatabaseManager.h"

void OLTriggerEngineTestView::evaluatePlainly(const OLLog::Ptr& log) {
    if (!OLAutomaticCampaignManager::takesLog(log)) return;
    auto engine = OLAutomaticCampaignManager::manager();
    engine->automationQueue_->async([engine, log] {
        platform::MutexLock lock(engine->engineMutex_);
        // Read before the campaigns are, so the number cannot be newer than the campaigns counted
        // with it.
        auto generation = OLDatabaseManager::storeGeneration();
        engine->checkIfCampaignsAreTriggered(
            engine->countConditionsForLog(OLCampaign::campaignsNotTriggered(), generation, log));
        engine->evaluateCancels(log);
    });
}

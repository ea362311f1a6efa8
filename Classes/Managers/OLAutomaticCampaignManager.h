// The trigger engine: counts saved logs against the event conditions of stored
// campaigns, routes a campaign whose trigger settings hold, re-arms recurrent
// campaigns, cancels pending displays when unless-events happen, reacts to
// geofence entries and exits, and deletes campaigns the backend no longer
// sends. It also keeps the delay timers of scheduled displays.
//
// Every evaluation runs on the serial queue "OLAutomationQueue". The cache, the
// stored counters and flags and the campaigns' triggered state change only
// under the engine's lock. Every block of the engine's queue holds it for its
// whole run; the public members take it on their callers' threads, except on
// the engine's queue, where the block that called them (the engine's routing,
// through a presenter) holds it already. The lock is taken once per hold,
// never inside a database callback, and nothing holding it waits for the main
// queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Managers/OLCampaignManager.h"
#include "Managers/OLLog.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/OneShotTimer.h"

class OLAutomaticCampaignManager : public OLCampaignManager {
public:
    using Ptr = std::shared_ptr<OLAutomaticCampaignManager>;
    static Ptr manager();
    OLAutomaticCampaignManager();

    // --- Entry points; each hands its work to the engine's queue and returns.
    // Every saved log; type-3 logs only when they start a session or enter or
    // leave an area.
    void incrementEventCountForLog(const OLLog::Ptr& log);
    // Counting and evaluation; with no log, a re-evaluation (becoming active,
    // after each campaigns fetch).
    void manageTriggeringConditionsForLog(const OLLog::Ptr& log);
    void manageCancelConditionsForLog(const OLLog::Ptr& log);
    void didEnterInRegionId(const std::string& regionIdentifier);
    void didExitInRegionId(const std::string& regionIdentifier);

    // Routes a triggered campaign (through the base instance, so pause holds it).
    bool showCampaign(const OLCampaign::Ptr& campaign) override;
    // Ends a campaign's current cycle: shown list or re-arm, then its pending
    // display cancelled. Caller's thread.
    void cancelCampaign(const OLCampaign::Ptr& campaign);
    // Records that a display of the campaign is pending (the flag stored only
    // while the campaign is), under the engine's lock so that a re-arm running
    // meanwhile cannot write the old flag back. Caller's thread.
    void recordScheduledMessage(const OLCampaign::Ptr& campaign);
    // Deletes every cached campaign whose identifier is not a key of `received`.
    void deleteNonReceivedCampaigns(const platform::Value& received);

    // --- The cache of every stored campaign (ordered by identifier).
    OLCampaigns allCampaigns();
    // None drops the cache (it is loaded again on next use).
    void setAllCampaigns(OLCampaigns campaigns);
    void refreshCampaignsCache();
    // Whether the cache (loaded if needed) holds a campaign with this identifier.
    bool cacheHoldsCampaign(const std::string& identifier);

    // --- Delay timers of scheduled displays, by campaign identifier. A new
    // timer joins those already entered; a cancel stops every one still valid.
    void addCampaignTimer(const std::string& identifier, std::shared_ptr<platform::OneShotTimer> timer);
    std::vector<std::shared_ptr<platform::OneShotTimer>> campaignTimers(const std::string& identifier);
    // Takes one timer (the one that fired) out of the campaign's entry; the others stay.
    void removeCampaignTimer(const std::string& identifier, const platform::OneShotTimer* timer);
    std::shared_ptr<platform::dispatch::Queue> automationQueue() const { return automationQueue_; }

    // --- Helpers (matching and folding; engine's queue or under the lock).
    // Whether a log (or none) passes an event's name, type and details tests.
    static bool eventMatchesLog(const OLEvent* event, const OLLog* log);
    // And/or folding with short-circuit; members after the deciding one are not evaluated.
    static bool checkStatusFromTriggered(const std::vector<std::function<bool()>>& members, bool andLogic);
    bool checkIfCampaignIsTriggered(const OLCampaign::Ptr& campaign) OL_REQUIRES(engineMutex_);
    bool checkIfCampaignIsCancelled(const OLCampaign::Ptr& campaign);
    void clearAllCountsForCampaign(const OLCampaign::Ptr& campaign) OL_REQUIRES(engineMutex_);

private:
    // Holds the engine's lock for a public member's scope: takes it, or, on
    // the engine's queue, checks that the running block holds it.
    class OL_SCOPED_CAPABILITY Hold {
    public:
        explicit Hold(OLAutomaticCampaignManager& engine) OL_ACQUIRE(engine.engineMutex_);
        ~Hold() OL_RELEASE();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        platform::Mutex& mutex_;
        bool taken_;
    };

    // Tests compare the counting with the plain evaluation through this view (tests/support).
    friend struct OLTriggerEngineTestView;

    // Whether counting takes the log at all: type-3 logs only when they start
    // a session or enter or leave an area.
    static bool takesLog(const OLLog::Ptr& log);
    void evaluateTriggers(const OLLog::Ptr& log) OL_REQUIRES(engineMutex_);
    void evaluateCancels(const OLLog::Ptr& log) OL_REQUIRES(engineMutex_);
    // Counting takes two shortcuts: a log that no condition of an untriggered
    // campaign can match skips the store read while the store is unchanged
    // since the last one, and the read takes only what counting needs (the
    // whole campaign is read when it triggers). The counts and saves are those
    // of reading every untriggered campaign whole for every log.
    std::vector<OLCampaign::Ptr> incrementEventConfsForLog(const OLLog::Ptr& log) OL_REQUIRES(engineMutex_);
    // Counts the log against the conditions of `campaigns` (the untriggered
    // ones, read at store generation `generation`) and saves what it changed;
    // the campaigns it noted, in their order.
    std::vector<OLCampaign::Ptr> countConditionsForLog(const OLCampaigns& campaigns, std::uint64_t generation,
                                                       const OLLog::Ptr& log) OL_REQUIRES(engineMutex_);
    void checkIfCampaignsAreTriggered(const std::vector<OLCampaign::Ptr>& campaigns) OL_REQUIRES(engineMutex_);
    // After a campaign triggered: route, the triggers-reached log, the re-arm of
    // a recurrent one. Only the routing waits while the application is in the background.
    void campaignDidTrigger(const OLCampaign::Ptr& campaign) OL_REQUIRES(engineMutex_);
    void routeTriggeredCampaign(const OLCampaign::Ptr& campaign) OL_REQUIRES(engineMutex_);
    void manageRegionId(const std::string& regionIdentifier, bool isEntering);
    void cancelCampaignLocked(const OLCampaign::Ptr& campaign) OL_REQUIRES(engineMutex_);
    bool cancelScheduledMessageForCampaign(const OLCampaign::Ptr& campaign);
    bool cancelInAppForCampaign(const OLCampaign::Ptr& campaign);
    bool cancelNotificationForCampaign(const OLCampaign::Ptr& campaign);
    void scheduledMessageCancelled(const OLCampaign::Ptr& campaign) OL_REQUIRES(engineMutex_);
    OLCampaigns allCampaignsLocked() OL_REQUIRES(engineMutex_);
    void refreshCampaignsCacheLocked() OL_REQUIRES(engineMutex_);
    void dropCache() OL_REQUIRES(engineMutex_);
    // Saves the campaign only while it is still stored (never inserts it again).
    static void updateIfStored(const OLCampaign::Ptr& campaign);

    // What an untriggered campaign's conditions can match: (name, type) of
    // their events, and whether one counts launches. Valid for one state of the store.
    struct ConditionIndex {
        bool valid = false;
        std::uint64_t storeGeneration = 0;
        bool hasLaunchCount = false;
        std::set<std::pair<std::optional<std::string>, std::int64_t>> events;
    };
    bool logCannotMatch(const OLLog::Ptr& log) OL_REQUIRES(engineMutex_);

    platform::Mutex engineMutex_;
    OLCampaigns cache_ OL_GUARDED_BY(engineMutex_);
    ConditionIndex index_ OL_GUARDED_BY(engineMutex_);

    platform::Mutex timersMutex_;
    std::map<std::string, std::vector<std::shared_ptr<platform::OneShotTimer>>> campaignTimers_ OL_GUARDED_BY(timersMutex_);

    std::shared_ptr<platform::dispatch::Queue> automationQueue_;
};

/*
 * Matches logs against the trigger conditions of stored campaigns, hands campaigns whose triggers
 * are met to display, and cancels those whose unless-events occur. An accepted log goes from the
 * request manager's observer to a serial queue, where matching conditions are counted, the
 * affected campaigns folded to true or false, and the triggered ones shown, logged and, if
 * recurrent, re-armed; the cancel pass follows. The campaign cache and the condition index belong
 * to engineMutex_, which queue blocks take first and public members take through Hold. Timers have
 * their own mutex. Code that changes stored campaigns must drop the cache afterwards, or later
 * passes read old records.
 */
#include "Managers/OLAutomaticCampaignManager.h"

#include <algorithm>
#include <limits>

#include "App/OLNotificationPayload.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLDatabaseManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLocationManager.h"
#include "Platform/Device.h"
#include "Platform/UserDefaults.h"
#include "Platform/UserNotifications.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLEventString.h"
#include "Utils/OLJSONLib.h"

using platform::Value;

namespace {

// A condition with this identifier takes its count from the launch counter in the user defaults;
// see countConditionsForLog.
const char* const kLaunchCountConditionIdentifier = "app_launch_count";
// Names that stored events carry for region crossings, compared in manageRegionId. The logs saved
// for the same crossings are named by the separate OLLogName constants.
const char* const kEnterAreaEventName = "EnterArea";
const char* const kExitAreaEventName = "ExitArea";

void saveLog(const char* name, const std::optional<std::string>& details) {
    OLCampaignManager::saveCampaignLog(name, details ? Value(*details) : Value());
}

// Every condition of every trigger of a campaign.
template <class F>
void forEachCondition(const OLCampaign::Ptr& campaign, F&& f) {
    // A missing campaign, configuration, trigger or condition is skipped, so the visitor can use
    // its argument without a null check. And/or logic plays no part here.
    auto conf = campaign ? campaign->triggersConf() : nullptr;
    if (!conf || !conf->triggers()) return;
    for (const auto& trigger : *conf->triggers()) {
        if (!trigger || !trigger->eventsConf()) continue;
        for (const auto& condition : *trigger->eventsConf())
            if (condition) f(condition);
    }
}

// The unless-events of a campaign (empty when it has none).
std::vector<std::shared_ptr<OLEvent>> unlessEventsOf(const OLCampaign::Ptr& campaign) {
    auto conf = campaign ? campaign->triggersConf() : nullptr;
    auto unless = conf ? conf->unlessEvents() : nullptr;
    if (!unless || !unless->events()) return {};
    // The vector is new but its pointers are the campaign's own events, so a flag set through it
    // is seen by a later checkIfCampaignIsCancelled on the same campaign.
    std::vector<std::shared_ptr<OLEvent>> out;
    for (const auto& e : *unless->events())
        if (e) out.push_back(e);
    return out;
}

}  // namespace

namespace {

// The engine's subscription to the request manager: every accepted log is
// counted, and marking the campaigns request sent asks for a check without a log.
struct AcceptedLogs : OLRequestManagerObserver {
    // Takes the engine as an argument because it is built while manager() is still initialising
    // its static; calling manager() from here would re-enter that initialisation.
    explicit AcceptedLogs(OLAutomaticCampaignManager::Ptr engine) : engine(std::move(engine)) {}
    void logAccepted(const OLLog::Ptr& log, std::int64_t) override { engine->incrementEventCountForLog(log); }
    void conversationRequestSent() override { engine->manageTriggeringConditionsForLog(nullptr); }
    OLAutomaticCampaignManager::Ptr engine;
};

}  // namespace

OLAutomaticCampaignManager::Ptr OLAutomaticCampaignManager::manager() {
    // A function-local static is initialised once even when threads race, so a single observer is
    // registered and no log is counted twice through it. The pointer is never deleted, which keeps
    // the engine usable by queue blocks and observers while the process exits.
    static auto* instance = [] {
        auto* engine = new Ptr(std::make_shared<OLAutomaticCampaignManager>());
        OLRequestManager::addObserver(std::make_shared<AcceptedLogs>(*engine));
        return engine;
    }();
    return *instance;
}

// The cache is loaded at its first use, so making the engine never opens the store.
OLAutomaticCampaignManager::OLAutomaticCampaignManager()
    : automationQueue_(platform::dispatch::Queue::serial("OLAutomationQueue")) {}

// --- Entry points ------------------------------------------------------------------------

bool OLAutomaticCampaignManager::takesLog(const OLLog::Ptr& log) {
    if (!log) return false;
    // Logs of type 3 pass only under the three names below; logs of other types pass whatever
    // their name. A type 3 log without a name is compared as empty text.
    if (log->type() != 3) return true;
    auto name = log->name().value_or("");
    return name == OLLogNameStartSession || name == OLLogNameUserEnteredArea || name == OLLogNameUserExitedArea;
}

// A public member's hold of the engine's lock; on the engine's queue the
// running block holds it already.
OLAutomaticCampaignManager::Hold::Hold(OLAutomaticCampaignManager& engine) OL_NO_THREAD_SAFETY_ANALYSIS
    : mutex_(engine.engineMutex_),
      taken_(!engine.automationQueue_->isCurrent()) {
    // On the queue the lock was taken at the top of the running block, so taking it again could
    // deadlock. This happens when display code called from a block comes back into a public member
    // such as recordScheduledMessage. It also means that a new block on this queue must lock
    // engineMutex_ before it calls one.
    if (taken_)
        mutex_.lock();
    else
        mutex_.assertHeld();
}

OLAutomaticCampaignManager::Hold::~Hold() OL_NO_THREAD_SAFETY_ANALYSIS {
    // Uses the choice stored at construction, so the lock is released exactly when this object
    // took it and an outer block keeps its own hold.
    if (taken_) mutex_.unlock();
}

void OLAutomaticCampaignManager::incrementEventCountForLog(const OLLog::Ptr& log) {
    // Filtering happens on the caller's thread, so refused logs never reach the queue.
    if (!takesLog(log)) return;
    auto self = manager();
    automationQueue_->async([self, log] {
        // Both passes run under one hold of the lock, triggers first. A campaign triggered by this
        // log has dropped the cache by then, so the cancel pass reads the store as the trigger
        // pass left it.
        platform::MutexLock lock(self->engineMutex_);
        self->evaluateTriggers(log);
        self->evaluateCancels(log);
    });
}

// Runs the trigger pass alone and without the takesLog filter, so a null log is allowed. With
// null, the campaigns checked are those with a launch-count condition or with an event that has no
// name and type 0.
void OLAutomaticCampaignManager::manageTriggeringConditionsForLog(const OLLog::Ptr& log) {
    auto self = manager();
    automationQueue_->async([self, log] {
        platform::MutexLock lock(self->engineMutex_);
        self->evaluateTriggers(log);
    });
}

// Runs the cancel pass alone; a null or nameless log ends it without effect.
void OLAutomaticCampaignManager::manageCancelConditionsForLog(const OLLog::Ptr& log) {
    auto self = manager();
    automationQueue_->async([self, log] {
        platform::MutexLock lock(self->engineMutex_);
        self->evaluateCancels(log);
    });
}

void OLAutomaticCampaignManager::didEnterInRegionId(const std::string& regionIdentifier) {
    manageRegionId(regionIdentifier, true);
}

void OLAutomaticCampaignManager::didExitInRegionId(const std::string& regionIdentifier) {
    manageRegionId(regionIdentifier, false);
}

// --- Matching and folding ----------------------------------------------------------------------

bool OLAutomaticCampaignManager::eventMatchesLog(const OLEvent* event, const OLLog* log) {
    // Without a log the test is against no name and type 0.
    std::optional<std::string> name = log ? log->name() : std::nullopt;
    std::int64_t type = log ? log->type() : 0;
    std::optional<std::string> eventName = event ? event->name() : std::nullopt;
    std::int64_t eventType = event ? event->type() : 0;
    // Optionals are compared as they are, so an event without a name matches only a log without
    // one.
    if (eventName != name || eventType != type) return false;
    if (!log) return true;
    Value details = log->details();
    // An event with no detail text accepts any text: a log with details "cart" matches an event
    // with "cart" or with none, but not one with "home".
    if (const auto* text = details.string(); text && !text->empty())
        return !event || !event->detailString() || *event->detailString() == *text;
    if (details.isDictionary()) {
        if (!event || !event->detailHash()) return true;
        // Dictionaries are compared through their JSON text, so both sides must be written with
        // the same options. If either cannot be written, there is no match.
        auto logText = OLJSONLib::JSONStringWithOptions(details, OLJSONWritingPrettyPrinted);
        auto eventText = OLJSONLib::JSONStringWithOptions(Value(*event->detailHash()), OLJSONWritingPrettyPrinted);
        return logText && eventText && *logText == *eventText;
    }
    // Details that are neither a non-empty text nor a dictionary leave the decision to name and
    // type.
    return true;
}

bool OLAutomaticCampaignManager::checkStatusFromTriggered(const std::vector<std::function<bool()>>& members,
                                                         bool andLogic) {
    // And over nothing is true, or over nothing is false; the deciding member ends it.
    for (const auto& member : members) {
        // Members are functions so that those after the deciding one are never run. For or-logic
        // over false, true, x, the second call returns true and x is not evaluated.
        bool value = member();
        if (andLogic && !value) return false;
        if (!andLogic && value) return true;
    }
    return andLogic;
}

bool OLAutomaticCampaignManager::checkIfCampaignIsTriggered(const OLCampaign::Ptr& campaign) {
    auto conf = campaign ? campaign->triggersConf() : nullptr;
    if (!conf) return false;
    std::vector<std::function<bool()>> triggers;
    if (conf->triggers())
        for (const auto& trigger : *conf->triggers()) {
            if (!trigger) continue;
            // Each trigger becomes one member of the outer fold and folds its own conditions
            // inside. With or-logic between triggers, a trigger needing both of true and false
            // gives false, a second needing either of true and false gives true, and the campaign
            // triggers. The trigger is captured by value, so the pointer outlives the loop step.
            triggers.push_back([trigger] {
                std::vector<std::function<bool()>> conditions;
                if (trigger->eventsConf())
                    for (const auto& condition : *trigger->eventsConf())
                        if (condition) conditions.push_back([condition] { return condition->checkIfTriggered(); });
                return checkStatusFromTriggered(conditions, trigger->isAndLogic());
            });
        }
    bool triggered = checkStatusFromTriggered(triggers, conf->isAndLogic());
    if (triggered) {
        // Set before the write below so that the stored campaign carries the flag.
        campaign->setIsTriggered(true);
        // A campaign read for counting carries only its triggers: an update
        // writes just those rows (and never stores a campaign deleted meanwhile).
        if (campaign->contents())
            saveCampaign(campaign);
        else
            campaign->updateCampaign();
        // The cache may hold a different object for this campaign, still marked as not triggered,
        // so the next reader has to load again.
        dropCache();
    }
    return triggered;
}

bool OLAutomaticCampaignManager::checkIfCampaignIsCancelled(const OLCampaign::Ptr& campaign) {
    // The test for an empty list has to come before the fold: with and-logic, a fold over nothing
    // returns true and would cancel the campaign.
    auto events = unlessEventsOf(campaign);
    // A campaign with no unless-event has nothing that could cancel it.
    if (events.empty()) return false;
    std::vector<std::function<bool()>> flags;
    for (const auto& e : events) flags.push_back([e] { return e->unlessEventTriggered(); });
    // The pointers in this chain need no check, because unlessEventsOf returns events only when
    // both of them exist.
    return checkStatusFromTriggered(flags, campaign->triggersConf()->unlessEvents()->isAndLogic());
}

// --- Counting and evaluation ---------------------------------------------------------------------

bool OLAutomaticCampaignManager::logCannotMatch(const OLLog::Ptr& log) {
    // The index can rule a log out only while the store generation equals the one it was built
    // from; otherwise the answer is false and the full evaluation runs.
    if (!index_.valid || index_.storeGeneration != OLDatabaseManager::storeGeneration()) return false;
    // A launch-count condition is refreshed on every evaluation whatever the log is, so its
    // presence rules out the shortcut.
    if (index_.hasLaunchCount) return false;
    // Built in the same way as the keys inserted by countConditionsForLog, with no name and type 0
    // standing for a missing log. Details are left out, so a hit means only that a match is
    // possible.
    std::pair<std::optional<std::string>, std::int64_t> key{log ? log->name() : std::nullopt, log ? log->type() : 0};
    return index_.events.count(key) == 0;
}

std::vector<OLCampaign::Ptr> OLAutomaticCampaignManager::incrementEventConfsForLog(const OLLog::Ptr& log) {
    OL_ASSERT_ON_QUEUE(*automationQueue_);
    // Unchanged store, and no condition with this log's name and type: the full
    // evaluation would count nothing, note nothing and save nothing.
    if (logCannotMatch(log)) return {};
    // Read before the campaigns are. If the store changes between the two reads, the index carries
    // the older number and is simply rebuilt; the other order could mark an index of old rows as
    // current.
    auto generation = OLDatabaseManager::storeGeneration();
    return countConditionsForLog(OLCampaign::campaignsNotTriggeredForCounting(), generation, log);
}

std::vector<OLCampaign::Ptr> OLAutomaticCampaignManager::countConditionsForLog(const OLCampaigns& campaigns,
                                                                              std::uint64_t generation,
                                                                              const OLLog::Ptr& log) {
    OL_ASSERT_ON_QUEUE(*automationQueue_);
    // Cleared first, so that a failed read leaves an invalid index and the next log gets a full
    // evaluation.
    index_ = ConditionIndex{};
    if (!campaigns) return {};
    // Filled by the visits below, then kept.
    ConditionIndex index;
    index.valid = true;
    index.storeGeneration = generation;

    // Read once for the whole pass, so all launch-count conditions get the same number; a missing
    // value counts as 0.
    std::int64_t launchCount = platform::UserDefaults::standard()->objectForKey(OLUserDefaultsAppCountKey).intOr(0);
    std::set<std::string> noted;
    for (const auto& campaign : *campaigns) {
        forEachCondition(campaign, [&](const std::shared_ptr<OLEventConf>& condition) {
            auto event = condition->event();
            // Inserted for every visited condition, matching or not, since the index has to answer
            // for later logs with other names.
            index.events.insert({event ? event->name() : std::nullopt, event ? event->type() : 0});
            bool countsLaunches = condition->identifier() == std::optional<std::string>(kLaunchCountConditionIdentifier);
            if (countsLaunches) index.hasLaunchCount = true;
            if (eventMatchesLog(event.get(), log.get())) {
                // A count received at the top of its range stays there rather than wrap.
                auto count = condition->count();
                if (count < std::numeric_limits<std::int64_t>::max()) condition->setCount(count + 1);
                condition->save();
                // Campaigns are reported by identifier, so one without an identifier has its
                // condition counted but is not returned for checking.
                if (campaign->identifier()) noted.insert(*campaign->identifier());
            }
            if (countsLaunches) {
                // Stored with its campaign when the campaign is saved.
                condition->setCount(launchCount);
                if (campaign->identifier()) noted.insert(*campaign->identifier());
            }
        });
    }
    // Published only after every condition has been visited; a partial index would make
    // logCannotMatch reject logs that do match.
    index_ = std::move(index);
    // Walks the list again to keep its order and to return a campaign once even when several of
    // its conditions matched.
    std::vector<OLCampaign::Ptr> result;
    for (const auto& campaign : *campaigns)
        if (campaign->identifier() && noted.count(*campaign->identifier())) result.push_back(campaign);
    return result;
}

void OLAutomaticCampaignManager::evaluateTriggers(const OLLog::Ptr& log) {
    OL_ASSERT_ON_QUEUE(*automationQueue_);
    checkIfCampaignsAreTriggered(incrementEventConfsForLog(log));
}

void OLAutomaticCampaignManager::checkIfCampaignsAreTriggered(const std::vector<OLCampaign::Ptr>& campaigns) {
    OL_ASSERT_ON_QUEUE(*automationQueue_);
    for (const auto& campaign : campaigns) {
        if (!checkIfCampaignIsTriggered(campaign)) continue;
        // What follows a trigger needs the whole campaign, as now stored.
        auto whole = campaign;
        // A null result ends the matter for this campaign: one that is no longer in the store is
        // neither shown nor logged.
        if (!campaign->contents() && campaign->identifier()) whole = OLCampaign::campaignWithId(*campaign->identifier());
        if (whole) campaignDidTrigger(whole);
    }
}

void OLAutomaticCampaignManager::campaignDidTrigger(const OLCampaign::Ptr& campaign) {
    // Comes before the re-arm because both the direct and the deferred display work on a copy made
    // here, which must still hold the triggered state.
    routeTriggeredCampaign(campaign);
    saveLog(OLLogNameTriggersReached, campaign->identifier());
    // Re-armed at once, in the background too: a later matching log counts
    // again, and a process that ends before the return leaves it armed.
    if (isRecurrent(campaign)) clearAllCountsForCampaign(campaign);
}

void OLAutomaticCampaignManager::routeTriggeredCampaign(const OLCampaign::Ptr& campaign) {
    auto general = OLGeneralManager::sharedGeneralManager();
    if (auto gate = general->contextualBackgroundCampaignSemaphore()) {
        // In the background only the display waits for the return, in trigger
        // order; nothing blocks meanwhile. The copy keeps the campaign as it
        // triggered, whatever the re-arm changes next.
        auto self = manager();
        auto routed = copyOfCampaign(campaign);
        // A true result means the display now belongs to the deferred block. That block runs
        // later, after this lock is released, so it takes the lock itself and drops the gate
        // before showing.
        if (gate->deferUntilOpen(automationQueue_, [self, routed, gate] {
                platform::MutexLock lock(self->engineMutex_);
                OLGeneralManager::sharedGeneralManager()->dropContextualBackgroundCampaignSemaphore(gate);
                self->showCampaign(routed);
            }))
            return;
        // The gate did not take the block, so it is dropped and the campaign is shown straight
        // away.
        general->dropContextualBackgroundCampaignSemaphore(gate);
    }
    showCampaign(campaign);
}

bool OLAutomaticCampaignManager::showCampaign(const OLCampaign::Ptr& campaign) {
    // Campaigns read for counting have no contents and therefore nothing to display;
    // checkIfCampaignsAreTriggered fetches the whole record before it gets here.
    if (!campaign || !campaign->contents()) return true;
    // What leaves the engine for display never shares a record with the engine's
    // own, which it goes on changing on its queue.
    OLCampaignManager::manager()->manageCampaign(copyOfCampaign(campaign));
    return true;
}

// --- Unless-events and cancels ----------------------------------------------------------------------

void OLAutomaticCampaignManager::evaluateCancels(const OLLog::Ptr& log) {
    OL_ASSERT_ON_QUEUE(*automationQueue_);
    if (!log || !log->name()) return;
    auto list = allCampaignsLocked();
    if (!list) return;
    std::vector<OLCampaign::Ptr> scheduled;
    std::vector<std::shared_ptr<OLEvent>> events;
    for (const auto& campaign : *list) {
        // Only a campaign with a scheduled message is looked at, which is why
        // recordScheduledMessage has to store that flag.
        if (!campaign->hasScheduledMessage()) continue;
        // These pointers keep the campaigns alive when cancelCampaignLocked drops the cache during
        // the last loop.
        scheduled.push_back(campaign);
        for (const auto& e : unlessEventsOf(campaign))
            if (std::none_of(events.begin(), events.end(), [&](const auto& known) { return known->isEqual(e); }))
                events.push_back(e);
    }
    if (events.empty()) return;
    std::set<std::string> noted;
    // Equal events were collected once, so each is tested and saved a single time. The flag is
    // saved because and-logic can need several logs: with two unless-events, the first match only
    // marks its event, and the campaign is cancelled when the second is marked as well.
    for (const auto& e : events) {
        if (!eventMatchesLog(e.get(), log.get())) continue;
        e->setUnlessEventTriggered(true);
        e->save();
        if (e->campaignIdentifier()) noted.insert(campaignIdentifier(*e->campaignIdentifier()));
    }
    // Campaigns not named by an event matched in this pass are left alone, even if flags from
    // earlier logs are set.
    for (const auto& campaign : scheduled)
        if (campaign->identifier() && noted.count(*campaign->identifier()) && checkIfCampaignIsCancelled(campaign))
            cancelCampaignLocked(campaign);
}

void OLAutomaticCampaignManager::cancelCampaign(const OLCampaign::Ptr& campaign) {
    if (!campaign) return;
    Hold hold(*this);
    cancelCampaignLocked(campaign);
}

// Expects engineMutex_ to be held. The record is settled first, re-armed if recurrent and deleted
// otherwise, and only then is the pending message stopped. The cancellation is logged only when
// there was a message to stop.
void OLAutomaticCampaignManager::cancelCampaignLocked(const OLCampaign::Ptr& campaign) {
    OLCampaignManager::manager()->markCampaignAsShownIfNotRecurrent(campaign);
    if (isRecurrent(campaign))
        clearAllCountsForCampaign(campaign);
    else
        campaign->deleteRecord();
    dropCache();
    if (cancelScheduledMessageForCampaign(campaign)) scheduledMessageCancelled(campaign);
}

bool OLAutomaticCampaignManager::cancelScheduledMessageForCampaign(const OLCampaign::Ptr& campaign) {
    // Any other type, or none at all, is treated as an in-app message and looked up among the
    // timers.
    if (campaign->type() == std::optional<std::string>("local_notif")) return cancelNotificationForCampaign(campaign);
    return cancelInAppForCampaign(campaign);
}

bool OLAutomaticCampaignManager::cancelInAppForCampaign(const OLCampaign::Ptr& campaign) {
    if (!campaign->identifier()) return false;
    bool stopped = false;
    // Works on a copy of the list, so timersMutex_ is not held while timers are invalidated.
    // Timers that are no longer valid do not count: with one valid timer out of three the result
    // is true, with none it is false and no cancellation is logged.
    for (const auto& timer : campaignTimers(*campaign->identifier())) {
        if (!timer->isValid()) continue;
        timer->invalidate();
        stopped = true;
    }
    return stopped;
}

bool OLAutomaticCampaignManager::cancelNotificationForCampaign(const OLCampaign::Ptr& campaign) {
    if (!campaign->identifier()) return false;
    const std::string identifier = *campaign->identifier();
    if (platform::Device::current().systemVersionAtLeast("10.0")) {
        // Found and removed now, in call order: a re-armed campaign adds its new
        // request under the same identifier right after, and a later removal
        // would take that one.
        auto& center = platform::UserNotificationCenter::current();
        auto pending = center.pendingRequests();
        // Removal itself does not say whether anything was there, so the pending list is searched
        // first; the false result keeps scheduledMessageCancelled from running.
        if (std::none_of(pending.begin(), pending.end(),
                         [&](const platform::NotificationRequest& r) { return r.identifier == identifier; }))
            return false;
        center.removePendingNotificationRequestsWithIdentifiers({identifier});
        return true;
    }
    // Before system version 10.0 the campaign identifier is found in the notification's user info,
    // while the cancel call needs the notification's own id. The search stops at the first match.
    auto& scheduled = platform::ScheduledLocalNotifications::shared();
    for (const auto& n : scheduled.all()) {
        const Value& id = n.userInfo[OLServerKeyOstrelAppNotificationDict][OLServerKeyOstrelAppNotificationId];
        if (id.string() && *id.string() == identifier) return scheduled.cancel(n.id);
    }
    return false;
}

void OLAutomaticCampaignManager::scheduledMessageCancelled(const OLCampaign::Ptr& campaign) {
    saveLog(OLLogNameUnlessConditionsReached, campaign->identifier());
    campaign->setHasScheduledMessage(false);
    // A cancelled non-recurrent campaign was deleted: saving it would store it
    // again as newly received.
    if (isRecurrent(campaign)) updateIfStored(campaign);
    dropCache();
}

void OLAutomaticCampaignManager::clearAllCountsForCampaign(const OLCampaign::Ptr& campaign) {
    forEachCondition(campaign, [](const std::shared_ptr<OLEventConf>& condition) {
        // The flag and the count are both reset, because a region crossing sets the flag directly
        // while logs raise the count. Leaving either could make the campaign trigger again at the
        // next check.
        condition->setTriggered(false);
        condition->setCount(0);
        condition->save();
    });
    for (const auto& e : unlessEventsOf(campaign)) e->setUnlessEventTriggered(false);
    campaign->setIsTriggered(false);
    // The scheduled flag stays as stored: a presenter may have scheduled a
    // display on its own copy since this record was read, and that display
    // must stay cancellable.
    auto stored = campaign->identifier() ? OLCampaign::campaignWithId(*campaign->identifier()) : nullptr;
    if (stored) {
        // If this record says false and the store says true, true is copied here first; otherwise
        // the update below would write false back and evaluateCancels would pass over the
        // campaign.
        campaign->setHasScheduledMessage(stored->hasScheduledMessage());
        campaign->updateCampaign();
    }
    dropCache();
}

void OLAutomaticCampaignManager::recordScheduledMessage(const OLCampaign::Ptr& campaign) {
    if (!campaign) return;
    Hold hold(*this);
    // The caller may hold a copy rather than the engine's record, so the flag reaches the cancel
    // pass through the store and the dropped cache, not through this object.
    campaign->setHasScheduledMessage(true);
    updateIfStored(campaign);
    dropCache();
}

void OLAutomaticCampaignManager::updateIfStored(const OLCampaign::Ptr& campaign) {
    // A campaign with no identifier, or one deleted in the meantime, is not written.
    if (campaign->identifier() && OLCampaign::campaignWithId(*campaign->identifier())) campaign->updateCampaign();
}

// Deletes stored campaigns whose identifier is missing from the received value: with A, B and C
// stored and A and C received, B goes. Campaigns without an identifier are kept, and a value
// containing none of the stored identifiers removes all the others.
void OLAutomaticCampaignManager::deleteNonReceivedCampaigns(const Value& received) {
    Hold hold(*this);
    auto list = allCampaignsLocked();
    if (list)
        for (const auto& campaign : *list)
            if (campaign->identifier() && !received.contains(*campaign->identifier())) campaign->deleteRecord();
    dropCache();
}

// --- Geofence events ---------------------------------------------------------------------------------

void OLAutomaticCampaignManager::manageRegionId(const std::string& regionIdentifier, bool isEntering) {
    // Like every log it comes back through incrementEventCountForLog and is counted.
    saveLog(isEntering ? OLLogNameUserEnteredArea : OLLogNameUserExitedArea, regionIdentifier);
    auto self = manager();
    automationQueue_->async([self, regionIdentifier, isEntering] {
        platform::MutexLock lock(self->engineMutex_);
        const std::string name = isEntering ? kEnterAreaEventName : kExitAreaEventName;
        auto matches = [&](const std::shared_ptr<OLEvent>& e) {
            // Stricter than eventMatchesLog: an event without a detail text matches no region, and
            // the event type is not compared.
            return e && e->name() == name && e->detailString() == std::optional<std::string>(regionIdentifier);
        };

        std::vector<OLCampaign::Ptr> reached;
        if (auto list = self->allCampaignsLocked()) {
            for (const auto& campaign : *list) {
                auto conf = campaign->triggersConf();
                // The first pass concerns only campaigns with at least one geofencing area; the
                // cancel pass further down has no such limit.
                if (!conf || !conf->geofencingAreas() || conf->geofencingAreas()->empty()) continue;
                bool any = false;
                forEachCondition(campaign, [&](const std::shared_ptr<OLEventConf>& condition) {
                    if (!matches(condition->event())) return;
                    // The condition is marked as triggered outright instead of having its count
                    // raised.
                    condition->setTriggered(true);
                    condition->save();
                    any = true;
                });
                if (any) reached.push_back(campaign);
            }
        }
        self->checkIfCampaignsAreTriggered(reached);

        // Fetched again because a trigger just above drops the cache, and campaigns that have just
        // triggered must be among the candidates below.
        auto list = self->allCampaignsLocked();
        if (!list) return;
        std::vector<OLCampaign::Ptr> candidates;
        bool anyUnlessEvent = false;
        for (const auto& campaign : *list) {
            // Candidates here are the triggered campaigns, whereas evaluateCancels picks those
            // with a scheduled message.
            if (!campaign->isTriggered()) continue;
            candidates.push_back(campaign);
            for (const auto& e : unlessEventsOf(campaign)) {
                anyUnlessEvent = true;
                if (!matches(e)) continue;
                e->setUnlessEventTriggered(true);
                e->save();
            }
        }
        // The test is whether any unless-event exists, not whether one matched, so a candidate
        // whose flags were already set by earlier events is cancelled here too.
        if (!anyUnlessEvent) return;
        for (const auto& campaign : candidates)
            if (self->checkIfCampaignIsCancelled(campaign)) self->cancelCampaignLocked(campaign);
    });
}

// --- Cache and timers -----------------------------------------------------------------------------------

OLCampaigns OLAutomaticCampaignManager::allCampaigns() {
    Hold hold(*this);
    return allCampaignsLocked();
}

OLCampaigns OLAutomaticCampaignManager::allCampaignsLocked() {
    // A null cache means not loaded. If a load gives null, the next call tries again.
    if (!cache_) refreshCampaignsCacheLocked();
    return cache_;
}

void OLAutomaticCampaignManager::setAllCampaigns(OLCampaigns campaigns) {
    Hold hold(*this);
    // Passing null has the same effect as dropCache: the next read loads from the store.
    cache_ = std::move(campaigns);
}

// Only forgets the list, so several changes in a row cost a single reload at the next read. The
// caller must hold engineMutex_.
void OLAutomaticCampaignManager::dropCache() { cache_.reset(); }

void OLAutomaticCampaignManager::refreshCampaignsCache() {
    Hold hold(*this);
    refreshCampaignsCacheLocked();
}

void OLAutomaticCampaignManager::refreshCampaignsCacheLocked() {
    cache_ = OLCampaign::allCampaigns();
    // Region monitoring follows the stored campaigns.
    if (cache_ && OLGeneralManager::sharedGeneralManager()->geoffencingActive())
        OLLocationManager::manager()->startMonitoringRegionsForCampaigns(cache_);
}

bool OLAutomaticCampaignManager::cacheHoldsCampaign(const std::string& identifier) {
    Hold hold(*this);
    auto list = allCampaignsLocked();
    if (!list) return false;
    return std::any_of(list->begin(), list->end(),
                       [&](const OLCampaign::Ptr& c) { return c->identifier() == std::optional<std::string>(identifier); });
}

void OLAutomaticCampaignManager::addCampaignTimer(const std::string& identifier,
                                                 std::shared_ptr<platform::OneShotTimer> timer) {
    // This lock is taken while engineMutex_ is held, through cancelInAppForCampaign, so code
    // holding it must never wait for engineMutex_, or the two could deadlock.
    platform::MutexLock lock(timersMutex_);
    auto& timers = campaignTimers_[identifier];
    // Spent timers are cleared out on each addition, which keeps the list short for a campaign
    // that is shown repeatedly. Each entry is dereferenced here, so a null timer must not be
    // added.
    std::erase_if(timers, [](const auto& t) { return !t->isValid(); });
    timers.push_back(std::move(timer));
}

std::vector<std::shared_ptr<platform::OneShotTimer>> OLAutomaticCampaignManager::campaignTimers(
    const std::string& identifier) {
    platform::MutexLock lock(timersMutex_);
    auto it = campaignTimers_.find(identifier);
    // Returns a copy, so the caller can go through it after the lock is released while other
    // threads add or remove timers.
    return it == campaignTimers_.end() ? std::vector<std::shared_ptr<platform::OneShotTimer>>{} : it->second;
}

void OLAutomaticCampaignManager::removeCampaignTimer(const std::string& identifier, const platform::OneShotTimer* timer) {
    platform::MutexLock lock(timersMutex_);
    auto it = campaignTimers_.find(identifier);
    if (it == campaignTimers_.end()) return;
    // The pointer serves only to identify the entry and is never dereferenced.
    std::erase_if(it->second, [&](const auto& t) { return t.get() == timer; });
    // An emptied entry is removed so that the map does not keep growing with identifiers of past
    // campaigns.
    if (it->second.empty()) campaignTimers_.erase(it);
}

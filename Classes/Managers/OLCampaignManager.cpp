/*
 * Takes a due campaign through its display life. manageCampaign deletes it when it was already
 * shown or its window is closed, holds it while displays are paused, and otherwise passes it to
 * the presenter registered for its type. A delayed display goes through a timer and then the main
 * queue back to the presenter's handleStandardCampaign, and manageEndCampaign closes the cycle by
 * re-arming the campaign or adding it to the shown list. The pause gate and the shown list each
 * have their own mutex, while the rich-page and native-alert queues have none and rely on the main
 * thread. The last part handles an opened notification, whose completion must be called on every
 * path.
 */
#include "Managers/OLCampaignManager.h"

#include <algorithm>
#include <array>

#include "App/OLOstrelsoft.h"
// A layer above: the seam "rich pages on the pop-up controller".
#include "Controllers/OLInAppViewController.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLInBoxManager.h"
#include "Managers/OLLog.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/UserDefaults.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLHelpers.h"

using platform::Value;

const char* const OLShownCampaignsKey = "OLShownCampaignsKey";

namespace {

// The array has one slot per OLCampaignPresenterKind, indexed by the enum's value (Rich is slot
// 2), so a new kind needs a larger array.
struct Hooks {
    platform::Mutex m;
    std::array<std::function<OLCampaignManager::Ptr()>, 5> presenters OL_GUARDED_BY(m);
};

Hooks& hooks() {
    // Created on first use because presenters register from static initialisers in their own
    // source files, whose order is not fixed. It is never destroyed, so it stays usable while the
    // process exits.
    static auto* h = new Hooks;
    return *h;
}

// The shown list is read, extended and written back: one writer at a time.
platform::Mutex& shownListMutex() {
    static auto* m = new platform::Mutex;
    return *m;
}

bool contains(const std::vector<OLCampaign::Ptr>& list, const OLCampaign::Ptr& campaign) {
    // Campaigns are compared with isEqual and not by pointer, so a copy of a listed campaign
    // counts as present. Null entries are skipped.
    return std::any_of(list.begin(), list.end(), [&](const OLCampaign::Ptr& c) { return c && c->isEqual(campaign); });
}

std::shared_ptr<OLAutomaticCampaignManager> engine() { return OLAutomaticCampaignManager::manager(); }

// The record goes first and the cache second. In the other order, another thread could reload the
// cache in between and keep the deleted campaign in it.
void deleteAndDropCache(const OLCampaign::Ptr& campaign) {
    campaign->deleteRecord();
    engine()->setAllCampaigns(std::nullopt);
}

// A side of the window: the instant when given (none when it cannot be read), else the date.
std::optional<platform::Date> windowSide(const std::optional<std::string>& instant,
                                         const std::optional<platform::Date>& date) {
    // An instant takes precedence even when it cannot be read: the side is then open and the date
    // is not consulted.
    if (instant) return OLDateFormatterCache::dateFormatterInstantCampaign().dateFromString(*instant);
    return date;
}

}  // namespace

void OLCampaignManager::saveCampaignLog(const char* name, const Value& details) {
    OLRequestManager::sharedRequestManager()->saveLog(OLLog::logWithType(3, name, details));
}

std::optional<platform::DatabaseError> OLCampaignManager::saveCampaign(const OLCampaign::Ptr& campaign) {
    bool inserted = false;
    auto error = campaign->save(&inserted);
    // Only an insert logs a receipt, so saving a stored campaign again is silent. This is also why
    // code that may run after a deletion must not save through here: the campaign would count as
    // received anew.
    if (inserted) saveCampaignLog(OLLogNameDidReceiveTheCampaign, Value(*campaign->identifier()));
    return error;
}

void OLCampaignManager::scheduleDelayedDisplay(const OLCampaign::Ptr& campaign, platform::OneShotTimer::Callback fired) {
    campaign->setHasScheduledMessage(true);
    // The timer carries its own copy: the campaign goes on being saved here.
    auto timer = platform::OneShotTimer::scheduledTimer(static_cast<double>(campaign->delay()), copyOfCampaign(campaign),
                                                        std::move(fired));
    // Entered before the flag is stored, so a cancel that reads the flag finds the timer.
    if (campaign->identifier()) engine()->addCampaignTimer(*campaign->identifier(), timer);
    // Stored only while the campaign is: one deleted meanwhile (a later fetch
    // no longer had it) is not stored again as newly received.
    engine()->recordScheduledMessage(campaign);
}

// The block holds a shared pointer to the presenter, which keeps it alive until the main queue
// runs it. The presenter must therefore itself be owned by a shared_ptr, or shared_from_this
// throws.
void OLCampaignManager::handleStandardCampaignOnMain(const OLCampaign::Ptr& campaign) {
    platform::dispatch::Queue::main().async(
        [self = shared_from_this(), campaign] { self->handleStandardCampaign(campaign); });
}

void OLCampaignManager::handleTimerCampaign(platform::OneShotTimer& timer) {
    OL_ASSERT_MAIN_THREAD();
    // The cast needs exactly the type that scheduleDelayedDisplay stored, a shared_ptr to
    // OLCampaign, and throws for anything else. A timer given to this method must carry its
    // campaign in that form.
    handleStandardCampaignOnMain(std::any_cast<std::shared_ptr<OLCampaign>>(timer.userInfo()));
}

OLCampaignManager::Ptr OLCampaignManager::manager() {
    static auto* instance = new Ptr(std::make_shared<OLCampaignManager>());
    return *instance;
}

OLCampaignManager::OLCampaignManager() = default;

bool OLCampaignManager::showCampaign(const OLCampaign::Ptr&) { return false; }
void OLCampaignManager::handleStandardCampaign(const OLCampaign::Ptr&) {}
void OLCampaignManager::handleCustomCampaign(const OLCampaign::Ptr&) {}
void OLCampaignManager::downloadCampaignZipWithIdentifier(const std::string&) {}
void OLCampaignManager::canDisplayPopup(bool) {}
void OLCampaignManager::canDisplayBanner(bool) {}

// --- Presenter registry ------------------------------------------------------------

void OLCampaignManager::registerPresenter(OLCampaignPresenterKind kind, std::function<Ptr()> sharedInstance) {
    platform::MutexLock lock(hooks().m);
    // Registering a kind again replaces the earlier getter.
    hooks().presenters[static_cast<std::size_t>(kind)] = std::move(sharedInstance);
}

OLCampaignManager::Ptr OLCampaignManager::presenter(OLCampaignPresenterKind kind) {
    std::function<Ptr()> get;
    {
        platform::MutexLock lock(hooks().m);
        // The getter is copied out and called after the lock is released, so building a presenter
        // on first use never happens under the registry's lock.
        get = hooks().presenters[static_cast<std::size_t>(kind)];
    }
    return get ? get() : nullptr;
}

std::optional<OLCampaignPresenterKind> OLCampaignManager::presenterKindForType(const std::optional<std::string>& type) {
    if (!type) return std::nullopt;
    // This is the one suffix test: both "classic" and "popup_classic" give Classic, while
    // "Classic" matches nothing. The other types must match in full.
    if (type->ends_with("classic")) return OLCampaignPresenterKind::Classic;
    if (*type == "evaluation") return OLCampaignPresenterKind::Evaluation;
    if (*type == "rich") return OLCampaignPresenterKind::Rich;
    if (*type == "local_notif") return OLCampaignPresenterKind::LocalNotification;
    if (*type == "oliatemplate") return OLCampaignPresenterKind::InAppTemplate;
    return std::nullopt;
}

void OLCampaignManager::offerToInbox(const OLCampaign::Ptr& campaign) {
    OLInBoxManager::shouldSaveInAppWithId(campaign);
}

namespace {

// Copies of records, each with its nested records copied by `inner`.
template <class T, class Inner>
std::shared_ptr<T> copyOf(const std::shared_ptr<T>& source, Inner inner) {
    if (!source) return nullptr;
    // Copying the record alone leaves its nested pointers shared with the source, so `inner` has
    // to replace each of them with a copy.
    auto copy = std::make_shared<T>(*source);
    inner(*copy);
    return copy;
}

template <class T>
std::shared_ptr<T> copyOf(const std::shared_ptr<T>& source) {
    return copyOf(source, [](T&) {});
}

template <class T, class Inner>
std::optional<std::vector<std::shared_ptr<T>>> copiesOf(const std::optional<std::vector<std::shared_ptr<T>>>& list,
                                                         Inner inner) {
    // A missing list stays missing and an empty one stays empty. Null entries keep their places as
    // nulls.
    if (!list) return std::nullopt;
    std::vector<std::shared_ptr<T>> out;
    for (const auto& r : *list) out.push_back(copyOf(r, inner));
    return out;
}

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> copiesOf(const std::optional<std::vector<std::shared_ptr<T>>>& list) {
    return copiesOf(list, [](T&) {});
}

}  // namespace

// Walks the graph by hand: contents with buttons and options, then the triggers with their
// conditions and events, the areas and the unless-events. A nested record added to the model must
// be added here too, or the copy carried by a delay timer would share it with the campaign that
// goes on changing. A null source gives null.
OLCampaign::Ptr OLCampaignManager::copyOfCampaign(const OLCampaign::Ptr& source) {
    return copyOf(source, [](OLCampaign& c) {
        c.setContents(copyOf(c.contents(), [](OLCampaignContents& contents) {
            contents.setButtons(copiesOf(contents.buttons()));
            contents.setSdk_options(copyOf(contents.sdk_options()));
        }));
        c.setTriggersConf(copyOf(c.triggersConf(), [](OLCampaignTriggersConf& conf) {
            conf.setTriggers(copiesOf(conf.triggers(), [](OLTrigger& trigger) {
                trigger.setEventsConf(copiesOf(trigger.eventsConf(), [](OLEventConf& condition) {
                    condition.setEvent(copyOf(condition.event()));
                }));
            }));
            conf.setGeofencingAreas(copiesOf(conf.geofencingAreas()));
            conf.setUnlessEvents(copyOf(conf.unlessEvents(), [](OLUnlessEvents& unless) {
                unless.setEvents(copiesOf(unless.events()));
            }));
        }));
    });
}

// --- Routing ---------------------------------------------------------------------------

bool OLCampaignManager::campaignIsInsideWindow(const OLCampaign& campaign) {
    // A side that is missing or unreadable leaves the window open on that side:
    // deleting a campaign for it could not be undone.
    auto start = windowSide(campaign.startInstant(), campaign.startDate());
    auto end = windowSide(campaign.endInstant(), campaign.endDate());
    auto now = platform::Clock::now();
    // Both bounds are strict. With a window from 10:00 to 12:00, a campaign routed at exactly
    // 10:00 or exactly 12:00 is outside, and one routed a moment after 10:00 is inside. With
    // neither side set, the window never closes.
    if (start && !(now > *start)) return false;
    if (end && !(now < *end)) return false;
    return true;
}

// The shown and window tests come before the pause gate, so a campaign that can no longer be
// displayed is deleted even during a pause instead of being held.
void OLCampaignManager::manageCampaign(const OLCampaign::Ptr& campaign) {
    if (!campaign) return;
    if (campaignHasAlreadyBeenShown(campaign->identifier())) {
        deleteAndDropCache(campaign);
        return;
    }
    if (!campaignIsInsideWindow(*campaign)) {
        deleteAndDropCache(campaign);
        return;
    }
    {
        // The gate is tested and the campaign held under one lock. Otherwise a resume could empty
        // the hold list between the two steps and leave this campaign waiting for the next one.
        // The lock ends with this block, so the presenter runs without it.
        platform::MutexLock lock(pauseMutex_);
        if (!canDisplayCampaigns_) {
            if (!contains(campaignsOnHold_, campaign)) campaignsOnHold_.push_back(campaign);
            return;
        }
    }
    auto kind = presenterKindForType(campaign->type());
    if (!kind) return;  // no presenter for the type: the campaign stays stored
    auto target = presenter(*kind);
    if (!target) {
        OL_LOG_DEV("no presenter for campaigns of type %@", campaign->type().value_or(""));
        return;
    }
    target->showCampaign(campaign);
}

// --- Pause gate ------------------------------------------------------------------------------

bool OLCampaignManager::canDisplayCampaigns() const {
    platform::MutexLock lock(pauseMutex_);
    return canDisplayCampaigns_;
}

std::vector<OLCampaign::Ptr> OLCampaignManager::campaignsOnHold() const {
    platform::MutexLock lock(pauseMutex_);
    return campaignsOnHold_;
}

void OLCampaignManager::setCanDisplayCampaigns(bool canDisplay) {
    std::vector<OLCampaign::Ptr> held;
    {
        platform::MutexLock lock(pauseMutex_);
        canDisplayCampaigns_ = canDisplay;
        // Taken out before routing: a pause meanwhile holds a campaign again
        // instead of it being removed after its new hold.
        if (canDisplay) held.swap(campaignsOnHold_);
    }
    // Routed in the order they were held and outside the lock, which manageCampaign takes again.
    // Each passes the shown and window tests afresh, so one that expired during the pause is
    // deleted here.
    for (auto& campaign : held) manageCampaign(campaign);
}

// --- Rich pages ---------------------------------------------------------------------------------

void OLCampaignManager::setCanDisplayRichCampaigns(bool canDisplay) {
    OL_ASSERT_MAIN_THREAD();
    canDisplayRichCampaigns_ = canDisplay;
    // Opening the gate starts at most one waiting page, since displayRichCampaigns closes it
    // again.
    if (canDisplay) displayRichCampaigns();
}

void OLCampaignManager::addRichCampaignOrURL(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    // This only queues the campaign; displayRichCampaigns has to be called to show it. A campaign
    // already waiting is not queued twice.
    if (!campaign || contains(richCampaignsOnHold_, campaign)) return;
    richCampaignsOnHold_.push_back(campaign);
}

void OLCampaignManager::displayRichCampaigns() {
    OL_ASSERT_MAIN_THREAD();
    if (!canDisplayCampaigns() || richCampaignsOnHold_.empty() || !canDisplayRichCampaigns_) return;
    auto base = manager();
    // Closed before the page is handed over. The campaign stays at the front of the queue until
    // the callback below removes it, so with the gate still open a second call would show the same
    // page again.
    base->canDisplayRichCampaigns_ = false;
    OLCampaign::Ptr campaign = richCampaignsOnHold_.front();
    auto url = urlFromObject(campaign);
    // A refused URL is no message to keep: its display ends as a failed one.
    if (url) OLInBoxManager::shouldSaveInAppWithId(campaign);
    // The controller gets a copy, while the callback keeps the original pointer to find the queue
    // entry to remove.
    OLInAppViewController::showInapp(copyOfCampaign(campaign), url.value_or(""), [self = shared_from_this(), campaign] {
        std::erase_if(self->richCampaignsOnHold_,
                      [&](const OLCampaign::Ptr& c) { return c == campaign || (c && c->isEqual(campaign)); });
    });
}

std::optional<std::string> OLCampaignManager::urlFromObject(const Value& object) {
    // A rich page is a web page: any other URL is refused.
    if (auto text = object.string()) {
        if (isWebPageURL(*text)) return *text;
        return std::nullopt;
    }
    // A campaign is reduced to the text of its contents' URL, which comes back through the text
    // branch above, so both forms pass the same web-page test.
    if (auto campaign = object.recordAs<OLCampaign>()) return urlFromObject(campaign);
    return std::nullopt;
}

std::optional<std::string> OLCampaignManager::urlFromObject(const OLCampaign::Ptr& campaign) {
    if (!campaign || !campaign->contents() || !campaign->contents()->inappContentUrl()) return std::nullopt;
    return urlFromObject(Value(*campaign->contents()->inappContentUrl()));
}

// --- Native-alert gate ---------------------------------------------------------------------------

bool OLCampaignManager::claimNativeDisplay(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    if (canDisplayNativeCampaigns_) {
        canDisplayNativeCampaigns_ = false;
        campaignNativeDisplaying_ = campaign;
        return true;
    }
    bool waitingOrShown = contains(campaignsNativeOnHold_, campaign) ||
                          (campaignNativeDisplaying_ && campaignNativeDisplaying_->isEqual(campaign));
    if (!waitingOrShown || isRecurrent(campaign)) campaignsNativeOnHold_.push_back(campaign);
    return false;
}

void OLCampaignManager::nativeCampaignGetDismiss() {
    OL_ASSERT_MAIN_THREAD();
    // Reopened before the next campaign starts, so that its presenter can claim the gate in turn.
    canDisplayNativeCampaigns_ = true;
    if (campaignsNativeOnHold_.empty()) return;
    OLCampaign::Ptr next = campaignsNativeOnHold_.front();
    // Removes every entry equal to the one about to start, repeats included: a queue of B, B, C
    // shows B and leaves C.
    std::erase_if(campaignsNativeOnHold_, [&](const OLCampaign::Ptr& c) { return c && c->isEqual(next); });
    // Any type other than "evaluation" goes to the classic presenter.
    auto kind = next->type() == std::optional<std::string>("evaluation") ? OLCampaignPresenterKind::Evaluation
                                                                          : OLCampaignPresenterKind::Classic;
    if (auto target = presenter(kind)) target->handleStandardCampaign(next);
}

// --- The shown list ------------------------------------------------------------------------------

bool OLCampaignManager::isRecurrent(const OLCampaign::Ptr& campaign) {
    return campaign && campaign->triggersConf() && campaign->triggersConf()->everyTime();
}

void OLCampaignManager::markCampaignAsShownIfNotRecurrent(const OLCampaign::Ptr& campaign) {
    if (isRecurrent(campaign)) return;
    markCampaignAsShown(campaign);
}

void OLCampaignManager::markCampaignAsShown(const OLCampaign::Ptr& campaign) {
    if (!campaign || !campaign->identifier()) return;
    // Held from the read to the write, since two threads appending to the same old list would lose
    // one identifier.
    platform::MutexLock lock(shownListMutex());
    auto defaults = platform::UserDefaults::standard();
    Value list = defaults->objectForKey(OLShownCampaignsKey);
    // A missing entry, or one that is not an array, is replaced by a new list. Identifiers are
    // appended without a search for duplicates, which does not affect the lookup.
    if (!list.isArray()) list = Value(platform::Array{});
    list.push_back(Value(*campaign->identifier()));
    defaults->setObject(list, OLShownCampaignsKey);
    defaults->synchronize();
}

bool OLCampaignManager::campaignHasAlreadyBeenShown(const std::optional<std::string>& identifier) {
    auto defaults = platform::UserDefaults::standard();
    defaults->synchronize();
    // A campaign without an identifier never counts as shown, just as markCampaignAsShown never
    // records one.
    if (!identifier) return false;
    Value list = defaults->objectForKey(OLShownCampaignsKey);
    const auto* items = list.array();
    if (!items) return false;
    return std::any_of(items->begin(), items->end(), [&](const Value& v) { return v.string() && *v.string() == *identifier; });
}

// --- End of display -------------------------------------------------------------------------------

void OLCampaignManager::manageEndCampaign(const OLCampaign::Ptr& campaign) {
    if (isRecurrent(campaign))
        engine()->cancelCampaign(campaign);
    else
        manager()->markCampaignAsShownIfNotRecurrent(campaign);
}

bool OLCampaignManager::isCustomUrlCampaign(const OLCampaign::Ptr& campaign) {
    return campaign && campaign->type() == std::optional<std::string>("rich");
}

// --- Opened notification ----------------------------------------------------------------------------

void OLCampaignManager::handleOLDictParams(const Value& olDictionary, const std::optional<std::string>& actionIdentifier,
                                           const std::optional<std::string>& actionTitle,
                                           std::function<void()> completionHandler) {
    handleCustomParamsFromOLDictionary(olDictionary, actionIdentifier, actionTitle, std::move(completionHandler));
}

// The deep link and the custom parameters are handled independently, so a notification can open
// its link and still return false. False means that it had neither parameters nor an action.
bool OLCampaignManager::handleCustomParamsFromOLDictionary(const Value& olDictionary,
                                                          const std::optional<std::string>& actionIdentifier,
                                                          const std::optional<std::string>& actionTitle,
                                                          std::function<void()> completionHandler) {
    // Whoever ends the handling calls the completion, once.
    auto complete = [&] {
        if (completionHandler) completionHandler();
    };
    const Value& params = olDictionary[OLServerKeyOstrelAppNotificationCustomParams];
    std::optional<std::string> link;
    if (auto text = olDictionary[OLServerKeyOstrelAppNotificationURL].string(); text && isOpenableLink(*text)) link = *text;

    auto defaults = platform::UserDefaults::standard();
    // Written for every notification, so the parameters of an earlier one do not outlive it.
    defaults->setObject(params, OLCampaignParamsContentKey);  // null removes the entry
    defaults->synchronize();

    auto& app = platform::Application::shared();
    bool active = app.state() == platform::ApplicationState::Active;
    bool foregroundAction = actionIdentifier == std::optional<std::string>(OLPushDisplayInForegroundIdentifier);
    // The foreground-display action never opens the link. Otherwise it opens when the application
    // is not active, or on system 10.0 and later in any state: an active application on 9.3 skips
    // it, and one in the background on 9.3 opens it.
    if (link && !foregroundAction && (!active || platform::Device::current().systemVersionAtLeast("10.0"))) {
        saveCampaignLog(OLLogNameInAppDisplayed, Value(*link));
        auto open = [url = *link] {
            platform::dispatch::Queue::main().async([url] {
                if (platform::Application::shared().canOpenURL(url)) OLGeneralManager::openUrl(url);
            });
        };
        auto host = OLOstrelsoft::sharedOL()->getRespondDelegate(
            OLOstrelsoftDelegate::HostOperation::NotificationHandleOpenURLWithCompletion);
        // A host that implements the operation receives the opening step as a closure and decides
        // when to run it; without one it runs at once. Either way the opening itself happens on
        // the main queue.
        if (host)
            host->ostrelsoftNotificationHandleOpenURLWithCompletion(open);
        else
            open();
    }

    if (!actionIdentifier && params.isNull()) {
        complete();
        return false;
    }
    // An action without parameters still reaches the host, with an empty dictionary in place of
    // null.
    Value parameters = params.isNull() ? Value(platform::Dictionary{}) : params;
    OL_LOG_DEV("notification should give params %@", parameters);
    if (foregroundAction) {
        complete();
        return true;
    }
    // With the application active and no action chosen, the host is not called: the parameters are
    // only stored above, and the completion runs here.
    if (!active || actionIdentifier) {
        auto host = OLOstrelsoft::sharedOL()->getRespondDelegate(OLOstrelsoftDelegate::HostOperation::ShouldHandleParameters);
        if (host) {
            // The completion moves into this block and the host becomes responsible for calling
            // it. `complete` must not be used after this point, hence the immediate return.
            platform::dispatch::Queue::main().async(
                [host, parameters, actionIdentifier, actionTitle, completionHandler = std::move(completionHandler)] {
                    host->ostrelsoftShouldHandleParameters(parameters, actionIdentifier, actionTitle, completionHandler);
                });
            return true;
        }
    }
    complete();
    return true;
}

/*
 * Takes a routed template campaign from package to screen. showCampaign has a missing package
 * downloaded and is run again once storeUnZipAtUrl has unpacked it; a delay is then waited out on
 * a timer, and enqueue puts the campaign in the pop-up or the banner queue. startHeadLocked claims
 * the one display slot and leaves the view to the main queue, while the campaign stays at the head
 * until manageEndCampaign or a failed display erases it. The callback for a seen display settles
 * the template folder, frees the slot and starts the next campaign.
 */
#include "Managers/InApp Template Managers/OLInAppManager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "App/OLOstrelsoft.h"
#include "Controllers/OLInAppViewController.h"
#include "Controllers/OLURLViewController.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLInBoxManager.h"
#include "Managers/OLLog.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/Sandbox.h"
#include "Platform/UrlLoading.h"
#include "Platform/Zip.h"
#include "Services/OLAPIManager.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLHelpers.h"

namespace fs = std::filesystem;
using platform::Value;

const char* const OLInAppDensityDevice = "density";
const char* const OLInAppApiVersion = "api_version_in_app";
const char* const OLInAppCampaignId = "campaign_id";
const char* const OLSessionInfoKeyDpi = "dpi";
const char* const OLSessionInfoKeyInAppAPIVersion = "inapp_api_version";
const char* const OLLogNameErrorZip = "Error Zip";

namespace {

// Template types as enqueue compares them; a template of another type, or of none, is queued as a
// pop-up.
const char* const kBannerType = "banner";
const char* const kEmbeddedType = "embedded";

// The in-app manager is the presenter of template campaigns.
const bool kRegistered = (OLCampaignManager::registerPresenter(
                              OLCampaignPresenterKind::InAppTemplate,
                              [] { return OLCampaignManager::Ptr(OLInAppManager::sharedInAppManager()); }),
                          true);

std::shared_ptr<OLAutomaticCampaignManager> engine() { return OLAutomaticCampaignManager::manager(); }

// Matches by isEqual as well as by pointer, because enqueue may queue a copy of the routed
// campaign. A campaign queued twice loses both entries in one call.
void eraseEqual(std::vector<OLCampaign::Ptr>& list, const OLCampaign::Ptr& campaign) {
    std::erase_if(list, [&](const OLCampaign::Ptr& c) { return c == campaign || (c && c->isEqual(campaign)); });
}

// A null value stands for a missing campaign or identifier, so the dismissal log can be made in
// either case.
Value identifierValue(const OLCampaign::Ptr& campaign) {
    return campaign && campaign->identifier() ? Value(*campaign->identifier()) : Value();
}

}  // namespace

OLInAppManager::Ptr OLInAppManager::sharedInAppManager() {
    (void)kRegistered;
    // Made once, on first use, and held through a pointer that is never deleted, so the manager is
    // not destroyed with the other statics at exit.
    static auto* instance = [] {
        auto* p = new Ptr(std::make_shared<OLInAppManager>());
        (*p)->zipManager_ = OLDownloadZipManager::sharedZipManager();
        (*p)->zipManager_->setDelegate(*p);
        return p;
    }();
    return *instance;
}

OLInAppManager::OLInAppManager() = default;

// Works only on an instance owned by a shared_ptr; otherwise shared_from_this throws. The blocks
// sent to the main queue capture this pointer, which keeps the manager alive until they have run.
OLInAppManager::Ptr OLInAppManager::self() { return std::static_pointer_cast<OLInAppManager>(shared_from_this()); }

// --- Template folders -----------------------------------------------------------------

std::string OLInAppManager::getPathStorage() { return (platform::Sandbox::documents() / "InappTemplate").string(); }

std::string OLInAppManager::folderNameComponent(const std::string& identifier) {
    std::string out;
    out.reserve(identifier.size());
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        char c = identifier[i];
        // "%" is escaped too, so that two identifiers cannot share a name: "a/b" becomes "a%2Fb",
        // while a literal "a%2Fb" becomes "a%252Fb". The dot matters only in first place: ".."
        // becomes "%2E.", which no longer means the parent folder.
        if (c == '/' || c == '\\' || c == '%' || c == '\0' || (i == 0 && c == '.')) {
            // Room for "%", two hex digits and the closing NUL.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Identifier "42" on a "retina" screen with language "en" gives "42_retina_en" in the storage
// folder. After a change of language or density the name differs, so showCampaign finds no page
// there and downloads the package again.
std::string OLInAppManager::getPathTemplateUrlWithIdentifier(const std::string& identifier) {
    std::string name = OLFormat("%@_%@_%@", folderNameComponent(identifier), OLDeviceResolution::getOptimalResolution(),
                                OLPreferredLang::getPreferredLang());
    return OLFormat("%@/%@", getPathStorage(), name);
}

std::string OLInAppManager::fileURLForPath(const std::string& path) {
    std::string out = "file://";
    std::string part;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            out += platform::net::percentEncode(part);
            if (i < path.size()) out += '/';
            part.clear();
        } else {
            part += path[i];
        }
    }
    return out;
}

// --- Routing ---------------------------------------------------------------------------

bool OLInAppManager::showCampaign(const OLCampaign::Ptr& campaign) {
    if (!campaign || !campaign->identifier()) return false;
    auto contents = campaign->contents();
    if (!contents || !contents->sdk_options() || campaignHasAlreadyBeenShown(campaign->identifier())) return false;
    const std::string identifier = *campaign->identifier();
    std::error_code ec;
    // The page itself is the test, not the folder. With the error_code overload a failed lookup
    // does not throw but counts as missing, which leads to a download.
    if (!fs::exists(getPathTemplateUrlWithIdentifier(identifier) + "/index.html", ec)) {
        sharedInAppManager()->downloadAndDisplayInappWithIdentifier(identifier);
        return false;
    }
    // Reached only with the package on the device, so the delay of a campaign that had to be
    // downloaded starts after unpacking.
    if (campaign->delay() > 0) {
        scheduleDelayedDisplay(campaign);
        return false;
    }
    enqueue(campaign);
    return false;
}

void OLInAppManager::scheduleDelayedDisplay(const OLCampaign::Ptr& campaign) {
    auto me = self();
    platform::dispatch::Queue::main().async([me, campaign] {
        const std::string identifier = *campaign->identifier();
        auto timer = platform::OneShotTimer::scheduledTimer(static_cast<double>(campaign->delay()), campaign,
                                                            [me](platform::OneShotTimer& t) { me->timerFired(t); });
        // Filed under the identifier so that timerFired can take it out again; both run on the
        // main queue, so the timer cannot fire before it is in the table.
        engine()->addCampaignTimer(identifier, timer);
        campaign->setHasScheduledMessage(true);
        // Only a stored campaign is saved: a campaign deleted meanwhile is not stored again.
        if (OLCampaign::campaignWithId(identifier)) {
            saveCampaign(campaign);
            engine()->setAllCampaigns(std::nullopt);
        }
    });
}

void OLInAppManager::timerFired(platform::OneShotTimer& timer) {
    OL_ASSERT_MAIN_THREAD();
    // The user information must hold exactly an OLCampaign::Ptr, as scheduleDelayedDisplay passes
    // it; any_cast throws on another type. A null pointer is let through here and dropped by
    // enqueue.
    auto campaign = std::any_cast<OLCampaign::Ptr>(timer.userInfo());
    // Only this timer leaves the table: another display of the campaign may still be pending.
    if (campaign && campaign->identifier()) engine()->removeCampaignTimer(*campaign->identifier(), &timer);
    enqueue(campaign);
}

void OLInAppManager::enqueue(const OLCampaign::Ptr& routed) {
    if (!routed || !routed->identifier() || !routed->contents()) return;
    // A campaign straight from the backend carries its template as received;
    // the views read the stored form (sizes, effects, padding in points).
    auto campaign = routed;
    if (auto stored = OLInappTemplate::campaignContentsWithId(*routed->identifier())) {
        // The stored template is set on a copy, so the queued object may not be the one the router
        // passed in; later removal from the queue therefore relies on isEqual.
        campaign = copyOfCampaign(routed);
        campaign->contents()->setSdk_options(stored);
    }
    // Read again because the stored template may just have replaced the received one; a campaign
    // with neither is dropped.
    auto options = campaign->contents()->sdk_options();
    if (!options) return;
    if (options->type() == std::optional<std::string>(kBannerType)) {
        {
            platform::MutexLock lock(lock_);
            bannerCampaignStack_.push_back(campaign);
        }
        // Called after the block above has released the lock, since startHead takes it itself. If
        // the slot is taken or banners are paused, the campaign simply waits in its queue.
        shouldDisplayNextBanner();
    } else if (options->type() == std::optional<std::string>(kEmbeddedType)) {
        // The host's embedded view shows it.
    } else {
        {
            platform::MutexLock lock(lock_);
            popupCampaignStack_.push_back(campaign);
        }
        shouldDisplayNextPopup();
    }
}

// --- Queues ----------------------------------------------------------------------------------

bool OLInAppManager::shouldDisplayNextPopup() { return startHead(false); }

bool OLInAppManager::shouldDisplayNextBanner() { return startHead(true); }

bool OLInAppManager::startHead(bool banner) {
    platform::MutexLock lock(lock_);
    return startHeadLocked(banner);
}

// The test and the setting of the flag happen under one hold of the lock, so two threads cannot
// both claim the slot. The show methods called here only post a block to the main queue and must
// not take the lock themselves.
bool OLInAppManager::startHeadLocked(bool banner) {
    auto& stack = banner ? bannerCampaignStack_ : popupCampaignStack_;
    bool allowed = banner ? canDisplayBanner_ : canDisplayPopup_;
    // One template message at a time, of either kind; the head stays queued while shown.
    if (stack.empty() || isDisplayingPopup_ || isDisplayingBanner_ || !allowed) return false;
    if (banner) {
        isDisplayingBanner_ = true;
        showInAppBanner(stack.front());
    } else {
        isDisplayingPopup_ = true;
        showInAppPopup(stack.front());
    }
    return true;
}

void OLInAppManager::shouldDisplayNextInapp() {
    platform::MutexLock lock(lock_);
    if (isDisplayingBanner_ || isDisplayingPopup_) return;
    // Pop-ups go before banners. With pop-up A and banner B waiting, A starts; if pop-ups are
    // paused or none is queued, B does.
    if (!popupCampaignStack_.empty() && canDisplayPopup_) {
        startHeadLocked(false);
        return;
    }
    if (!bannerCampaignStack_.empty() && canDisplayBanner_) startHeadLocked(true);
}

void OLInAppManager::showInAppPopup(const OLCampaign::Ptr& campaign) {
    auto me = self();
    platform::dispatch::Queue::main().async([me, campaign] {
        std::string url = fileURLForPath(getPathTemplateUrlWithIdentifier(*campaign->identifier()) + "/index.html");
        // Set before the controller is made, because popupEndedWithoutDisplay may arrive during
        // showInapp and clears this field. The comparison below then fails, and the dead
        // controller is not kept.
        me->popupCampaign_ = campaign;
        auto controller = OLInAppViewController::showInapp(campaign, url, nullptr, me);
        // A pop-up that ended at once (no web view) was already forgotten.
        if (me->popupCampaign_ == campaign) me->popupController_ = controller;
    });
}

void OLInAppManager::showInAppBanner(const OLCampaign::Ptr& campaign) {
    auto me = self();
    platform::dispatch::Queue::main().async([me, campaign] {
        auto top = OLURLViewController::topViewController();
        auto banner = top ? OLWebViewInApp::initWithInapp(campaign, top, true) : nullptr;
        if (!banner) {
            OL_LOG_DEV("banner of %@ not shown: no host screen or no web view", campaign->identifier().value_or(""));
            // startHeadLocked has already set the flag, so the slot must be given back here;
            // otherwise no further template message would start.
            me->displayEndedWithoutShowing(campaign, true);
            return;
        }
        // Stored before the delegate is attached, since bannerViewBeSeen does nothing while this
        // field is empty.
        me->webViewInapp_ = banner;
        banner->setBannerDelegate(me);
    });
}

// Takes the campaign out of its queue but leaves the slot taken; popupControllerBeSeen or
// bannerViewBeSeen frees it. This has to come first: a campaign still at the head when the slot is
// freed would be started again.
void OLInAppManager::manageEndCampaign(const OLCampaign::Ptr& campaign, bool isBanner) {
    auto log = OLLog::logWithType(3, OLLogNameInAppDismissed, identifierValue(campaign));
    OLCampaignManager::manageEndCampaign(campaign);
    {
        platform::MutexLock lock(lock_);
        eraseEqual(isBanner ? bannerCampaignStack_ : popupCampaignStack_, campaign);
    }
    OLRequestManager::sharedRequestManager()->saveLog(log);
}

void OLInAppManager::displayEndedWithoutShowing(const OLCampaign::Ptr& campaign, bool isBanner) {
    OL_ASSERT_MAIN_THREAD();
    {
        // The slot is freed and the campaign erased under one hold of the lock, so no other thread
        // can start the failed campaign again in between.
        platform::MutexLock lock(lock_);
        if (isBanner) {
            isDisplayingBanner_ = false;
            eraseEqual(bannerCampaignStack_, campaign);
        } else {
            isDisplayingPopup_ = false;
            eraseEqual(popupCampaignStack_, campaign);
        }
    }
    if (isBanner) {
        webViewInapp_.reset();
    } else {
        popupController_.reset();
        popupCampaign_.reset();
    }
    // Comes last, with the lock released and the old view forgotten, so the next display starts
    // from empty fields.
    shouldDisplayNextInapp();
}

// --- Delegates ---------------------------------------------------------------------------------

void OLInAppManager::decideTemplateFolder(const std::optional<std::string>& identifier) {
    if (!identifier) return;
    // A message kept in the inbox shows the folder later; a recurrent campaign shows it again.
    if (OLInBoxManager::shouldSaveInAppWithId(*identifier)) return;
    // A campaign not on the shown list keeps its folder, so its next routing finds the page and
    // needs no download.
    if (OLCampaignManager::manager()->campaignHasAlreadyBeenShown(identifier))
        removeTemplateFolderForCampaignIdentifier(*identifier);
}

void OLInAppManager::popupControllerBeSeen() {
    OL_ASSERT_MAIN_THREAD();
    // Must run before popupCampaign_ is reset below, as that field is the only source of the
    // identifier here.
    decideTemplateFolder(popupCampaign_ ? popupCampaign_->identifier() : std::nullopt);
    {
        platform::MutexLock lock(lock_);
        isDisplayingPopup_ = false;
    }
    popupController_.reset();
    popupCampaign_.reset();
    shouldDisplayNextInapp();
}

void OLInAppManager::popupEndedWithoutDisplay(const OLCampaign::Ptr& campaign) {
    OL_LOG_DEV("template pop-up of %@ not shown", campaign ? campaign->identifier().value_or("") : "");
    displayEndedWithoutShowing(campaign, false);
}

void OLInAppManager::bannerViewBeSeen() {
    OL_ASSERT_MAIN_THREAD();
    // Without a current banner, for instance after screenChangedForInapp discarded it, the call is
    // ignored and the slot stays as it is.
    if (!webViewInapp_) return;
    decideTemplateFolder(webViewInapp_->campaignIdentifier());
    {
        platform::MutexLock lock(lock_);
        isDisplayingBanner_ = false;
    }
    webViewInapp_.reset();
    shouldDisplayNextInapp();
}

void OLInAppManager::screenChangedForInapp(const OLCampaign::Ptr& changed) {
    OL_ASSERT_MAIN_THREAD();
    auto campaign = changed;  // may belong to the banner discarded here
    if (webViewInapp_) {
        webViewInapp_->discard();
        webViewInapp_.reset();
    }
    // Goes straight to showInAppBanner and not through the queue: the banner still holds the slot,
    // so startHead would refuse it. The campaign keeps its place at the head while the view is
    // rebuilt.
    if (campaign) showInAppBanner(campaign);
}

void OLInAppManager::bannerViewDidFail(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    displayEndedWithoutShowing(campaign, true);
}

// --- Pause and resume ------------------------------------------------------------------------------

void OLInAppManager::canDisplayPopup(bool canDisplay) {
    setCanDisplayPopup(canDisplay);
    if (canDisplay) shouldDisplayNextPopup();
}

void OLInAppManager::canDisplayBanner(bool canDisplay) {
    setCanDisplayBanner(canDisplay);
    if (canDisplay) shouldDisplayNextBanner();
}

bool OLInAppManager::canDisplayPopup() const {
    platform::MutexLock lock(lock_);
    return canDisplayPopup_;
}

bool OLInAppManager::canDisplayBanner() const {
    platform::MutexLock lock(lock_);
    return canDisplayBanner_;
}

void OLInAppManager::setCanDisplayPopup(bool canDisplay) {
    platform::MutexLock lock(lock_);
    canDisplayPopup_ = canDisplay;
}

void OLInAppManager::setCanDisplayBanner(bool canDisplay) {
    platform::MutexLock lock(lock_);
    canDisplayBanner_ = canDisplay;
}

bool OLInAppManager::isDisplayingPopup() const {
    platform::MutexLock lock(lock_);
    return isDisplayingPopup_;
}

bool OLInAppManager::isDisplayingBanner() const {
    platform::MutexLock lock(lock_);
    return isDisplayingBanner_;
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// queue.
std::vector<OLCampaign::Ptr> OLInAppManager::popupCampaignStack() const {
    platform::MutexLock lock(lock_);
    return popupCampaignStack_;
}

std::vector<OLCampaign::Ptr> OLInAppManager::bannerCampaignStack() const {
    platform::MutexLock lock(lock_);
    return bannerCampaignStack_;
}

// --- Packages ----------------------------------------------------------------------------------------

std::optional<std::string> OLInAppManager::getStringUrlForCampaignIdentifier(const std::string& identifier) {
    // Reads the stored contents, so a campaign that was never stored has no URL and
    // downloadPackage stops there.
    auto contents = OLCampaignContents::campaignContentsWithId(identifier);
    if (!contents || !contents->url() || contents->url()->empty()) return std::nullopt;
    // Density and language in the query come from the same calls that name the template folder, so
    // the package asked for fits the folder it is unpacked into.
    auto general = OLGeneralManager::sharedGeneralManager();
    platform::Dictionary args{
        {kOLAPIKeyOLId, Value(general->OLId().value_or(""))},
        {kOLAPIKeyDeviceId, Value(general->deviceId())},
        {OLSessionInfoKeyAppBundleId, Value(platform::Bundle::main().bundleIdentifier())},
        {OLSessionInfoKeyLanguage, Value(OLPreferredLang::getPreferredLang())},
        {OLSessionInfoKeySDKPlatform, Value(OLPlatformIOS)},
        {OLSessionInfoKeyDpi, Value(OLDeviceResolution::getOptimalResolution())},
        {OLSessionInfoKeySDKVersion, Value(OLSDKVersion)},
        {OLSessionInfoKeyInAppAPIVersion, Value(OLAPIInAppVersion)},
    };
    // The content URL is used as it is: one that has a query gets a second "?".
    return *contents->url() + OLFormat("?%@", OLAPIManager::queryStringWithArgs(args));
}

void OLInAppManager::downloadCampaignZipWithIdentifier(const std::string& identifier) {
    downloadPackage(identifier, false);
}

void OLInAppManager::downloadAndDisplayInappWithIdentifier(const std::string& identifier) {
    downloadPackage(identifier, true);
}

void OLInAppManager::downloadPackage(const std::string& identifier, bool display) {
    auto url = getStringUrlForCampaignIdentifier(identifier);
    if (!url) {
        OL_LOG_DEV("template package of %@ not downloaded: no content URL", identifier);
        return;
    }
    // zipManager_ is set only in sharedInAppManager, so downloads need the shared instance.
    zipManager_->setDelegate(self());
    if (display)
        zipManager_->getZipAtUrl(*url, identifier);
    else
        zipManager_->downloadZipAtUrlString(*url, identifier);
}

void OLInAppManager::handleSuccesDownloadZipForCampaignIdentifier(const std::string& identifier,
                                                                  const std::string& location, bool forceDisplay) {
    storeUnZipAtUrl(location, std::nullopt, identifier, forceDisplay);
}

// The map's mutex is held just for the lookup, so a long unpacking of one campaign does not block
// another. Entries are never erased: all callers with the same identifier must get the same mutex,
// or unpacking and removal could overlap.
std::shared_ptr<platform::Mutex> OLInAppManager::folderLock(const std::string& identifier) {
    platform::MutexLock lock(folderLocksMutex_);
    auto& m = folderLocks_[identifier];
    if (!m) m = std::make_shared<platform::Mutex>();
    return m;
}

void OLInAppManager::storeUnZipAtUrl(const std::string& location, const std::optional<std::string>&,
                                     const std::string& identifier, bool forceDisplay) {
    const std::string folder = getPathTemplateUrlWithIdentifier(identifier);
    // Carries the error out of the locked block, so the log is saved after the folder lock is
    // released.
    std::optional<platform::Error> failure;
    {
        // Declared before the lock guard, so the mutex outlives the guard that unlocks it.
        auto serial = folderLock(identifier);
        platform::MutexLock lock(*serial);
        platform::Error error;
        // The storage folder of an earlier version may be open to others.
        platform::Sandbox::createDirectories(getPathStorage());
        auto entries = platform::zip::entries(location, &error);
        if (!entries) {
            failure = error;
        } else if (std::none_of(entries->begin(), entries->end(), [](const platform::zip::Entry& e) {
                       // The page must be a file at the root of the package; "site/index.html"
                       // does not count, since showCampaign looks only directly in the folder.
                       return !e.isDirectory && e.path == "index.html";
                   })) {
            // A package without its page would replace a folder that can be shown.
            failure = platform::Error{platform::zip::kZipErrorDomain, platform::zip::zip_error::NotAZipFile,
                                      "the package has no index.html", {}};
        } else if (!platform::zip::extractReplacing(location, folder, platform::zip::Limits{}, &error)) {
            failure = error;
        }
    }
    if (failure) {
        OLCampaignManager::saveCampaignLog(OLLogNameErrorZip, Value(failure->description()));
        return;
    }
    // Reported only once the new folder is in place, and before the campaign is shown.
    zipManager_->packageUnpacked(identifier);
    if (!forceDisplay) return;
    // A campaign deleted from the store meanwhile is not shown.
    if (auto campaign = OLCampaign::campaignWithId(identifier)) showCampaign(campaign);
}

void OLInAppManager::removeTemplateFolderForCampaignIdentifier(const std::string& identifier) {
    // The same lock as in storeUnZipAtUrl, so a folder is not removed while a package is being
    // swapped in.
    auto serial = folderLock(identifier);
    platform::MutexLock lock(*serial);
    std::error_code ec;
    // The error code keeps remove_all from throwing; a failed removal is not reported.
    fs::remove_all(getPathTemplateUrlWithIdentifier(identifier), ec);
}

OLInappTemplate::Ptr OLInAppManager::embeddedToDisplayWithCategory(const std::optional<std::string>& category) {
    return OLInappTemplate::embeddedCampaignContentsWithCategory(category);
}

// Base of every campaign presenter and of the trigger engine: routing of a due
// campaign to the presenter for its type, the display gates and hold lists,
// the list of shown campaigns and the end-of-display rule, rich pages through
// the pop-up controller, and the parameters and deep link of an opened
// notification.
//
// Every instance carries the gates and hold lists, but the library uses those
// of the base class's own shared instance (`OLCampaignManager::manager()`)
// only. Presenters are subclasses with shared instances of their own, reached
// from routing through the presenter registry (one slot per kind, in routing
// order); a presenter registers its shared instance from its own source file
// with OL_REGISTER_CAMPAIGN_PRESENTER.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Model/OLCampaign.h"
#include "Platform/Mutex.h"
#include "Platform/OneShotTimer.h"
#include "Platform/Value.h"

class OLInAppViewController;

// User-defaults key of the shown list: identifiers appended, never removed.
extern const char* const OLShownCampaignsKey;  // "OLShownCampaignsKey"

// The presenters, in routing order.
enum class OLCampaignPresenterKind {
    Classic,            // type ending with "classic": native alert
    Evaluation,         // "evaluation": rating prompt
    Rich,               // "rich": web page
    LocalNotification,  // "local_notif"
    InAppTemplate,      // "oliatemplate": HTML template (the in-app manager)
};

class OLCampaignManager : public std::enable_shared_from_this<OLCampaignManager> {
public:
    using Ptr = std::shared_ptr<OLCampaignManager>;

    // The base instance: the gates and hold lists the whole library reads.
    static Ptr manager();
    OLCampaignManager();
    virtual ~OLCampaignManager() = default;

    // --- Overridable: the base does nothing (and showCampaign answers false).
    virtual bool showCampaign(const OLCampaign::Ptr& campaign);
    virtual void handleStandardCampaign(const OLCampaign::Ptr& campaign);
    virtual void handleCustomCampaign(const OLCampaign::Ptr& campaign);
    // Hooks of the in-app manager (template packages, pop-up and banner gates).
    virtual void downloadCampaignZipWithIdentifier(const std::string& identifier);
    virtual void canDisplayPopup(bool canDisplay);
    virtual void canDisplayBanner(bool canDisplay);

    // --- Presenter registry.
    static void registerPresenter(OLCampaignPresenterKind kind, std::function<Ptr()> sharedInstance);
    // The registered presenter of a kind; nullptr when none is registered.
    static Ptr presenter(OLCampaignPresenterKind kind);
    // The presenter kind of a campaign type (exact, case-sensitive tests in routing order).
    static std::optional<OLCampaignPresenterKind> presenterKindForType(const std::optional<std::string>& type);

    // --- Routing (any thread).
    void manageCampaign(const OLCampaign::Ptr& campaign);
    // Whether the current time lies strictly inside the campaign's window.
    static bool campaignIsInsideWindow(const OLCampaign& campaign);

    // --- Pause gate (any thread; the gate and its hold set change together).
    bool canDisplayCampaigns() const;
    void setCanDisplayCampaigns(bool canDisplay);
    std::vector<OLCampaign::Ptr> campaignsOnHold() const;

    // --- Rich pages (main thread).
    bool canDisplayRichCampaigns() const { return canDisplayRichCampaigns_; }
    void setCanDisplayRichCampaigns(bool canDisplay);
    void addRichCampaignOrURL(const OLCampaign::Ptr& campaign);
    const std::vector<OLCampaign::Ptr>& richCampaignsOnHold() const { return richCampaignsOnHold_; }
    void displayRichCampaigns();
    // The URL of a rich page: a text unchanged when it is a web page's URL
    // (http or https with a host), or a campaign's contents'
    // "inapp_content_url" so; none otherwise (any other scheme is refused).
    static std::optional<std::string> urlFromObject(const platform::Value& object);
    static std::optional<std::string> urlFromObject(const OLCampaign::Ptr& campaign);

    // --- Pop-up controller's queue and flags (main thread; driven by the pop-up controller).
    std::vector<std::shared_ptr<OLInAppViewController>>& inAppControllersOnHold() { return inAppControllersOnHold_; }
    bool inAppControllerIsDisplayed() const { return inAppControllerIsDisplayed_; }
    void setInAppControllerIsDisplayed(bool b) { inAppControllerIsDisplayed_ = b; }
    bool inAppControllerIsLoading() const { return inAppControllerIsLoading_; }
    void setInAppControllerIsLoading(bool b) { inAppControllerIsLoading_ = b; }

    // --- Native-alert gate (main thread), shared by the native presenters.
    // Claims the gate for `campaign`: true when it may show its alert now; false
    // when it was queued behind the alert on screen (or dropped as a repeat).
    bool claimNativeDisplay(const OLCampaign::Ptr& campaign);
    // Releases the gate and starts the next queued native campaign.
    void nativeCampaignGetDismiss();
    bool canDisplayNativeCampaigns() const { return canDisplayNativeCampaigns_; }
    const std::vector<OLCampaign::Ptr>& campaignsNativeOnHold() const { return campaignsNativeOnHold_; }
    OLCampaign::Ptr campaignNativeDisplaying() const { return campaignNativeDisplaying_; }

    // --- The shown list.
    void markCampaignAsShownIfNotRecurrent(const OLCampaign::Ptr& campaign);
    void markCampaignAsShown(const OLCampaign::Ptr& campaign);
    bool campaignHasAlreadyBeenShown(const std::optional<std::string>& identifier);

    // --- End of display: re-arms a recurrent campaign, else adds it to the shown list.
    static void manageEndCampaign(const OLCampaign::Ptr& campaign);
    // Whether the campaign's type is "rich".
    static bool isCustomUrlCampaign(const OLCampaign::Ptr& campaign);
    static bool isRecurrent(const OLCampaign::Ptr& campaign);
    // A copy of the whole campaign graph, sharing no record with the source.
    static OLCampaign::Ptr copyOfCampaign(const OLCampaign::Ptr& campaign);

    // --- Opened notification of the library: its custom parameters and deep link.
    // The completion reaches the system exactly once.
    void handleOLDictParams(const platform::Value& olDictionary, const std::optional<std::string>& actionIdentifier,
                            const std::optional<std::string>& actionTitle, std::function<void()> completionHandler);
    bool handleCustomParamsFromOLDictionary(const platform::Value& olDictionary,
                                            const std::optional<std::string>& actionIdentifier,
                                            const std::optional<std::string>& actionTitle,
                                            std::function<void()> completionHandler);

    // Offers a displayed campaign to the in-app inbox.
    static void offerToInbox(const OLCampaign::Ptr& campaign);

    // Saves one of the library's own logs (type 3) about a campaign.
    static void saveCampaignLog(const char* name, const platform::Value& details);
    // Stores a campaign: updated when stored, else inserted. A campaign the
    // store did not hold is a received one, and its receipt is logged
    // ("OLLogNameDidReceiveTheCampaign"). The store's error, or none.
    static std::optional<platform::DatabaseError> saveCampaign(const OLCampaign::Ptr& campaign);

    // A display delayed by the campaign's delay: a one-shot main-queue timer
    // carrying a copy of the campaign calls `fired`; the timer is entered in the
    // engine's table before the campaign is saved as scheduled (saved only while
    // it is stored).
    static void scheduleDelayedDisplay(const OLCampaign::Ptr& campaign, platform::OneShotTimer::Callback fired);
    // handleStandardCampaign of this presenter, asynchronously on the main queue.
    void handleStandardCampaignOnMain(const OLCampaign::Ptr& campaign);
    // Main queue: a delay timer of scheduleDelayedDisplay fired; its campaign is shown.
    void handleTimerCampaign(platform::OneShotTimer& timer);

private:
    mutable platform::Mutex pauseMutex_;
    bool canDisplayCampaigns_ OL_GUARDED_BY(pauseMutex_) = true;
    std::vector<OLCampaign::Ptr> campaignsOnHold_ OL_GUARDED_BY(pauseMutex_);

    bool canDisplayRichCampaigns_ = true;
    std::vector<std::shared_ptr<OLInAppViewController>> inAppControllersOnHold_;
    bool inAppControllerIsDisplayed_ = false;
    bool inAppControllerIsLoading_ = false;
    std::vector<OLCampaign::Ptr> richCampaignsOnHold_;
    bool canDisplayNativeCampaigns_ = true;
    std::vector<OLCampaign::Ptr> campaignsNativeOnHold_;
    OLCampaign::Ptr campaignNativeDisplaying_;
};

// Registers a presenter's shared instance for its routing slot; place it in the
// presenter's own source file, next to its `manager()`.
#define OL_REGISTER_CAMPAIGN_PRESENTER(kind, Class)                                                      \
    namespace {                                                                                         \
    const bool kOLPresenterRegistered_##Class = (OLCampaignManager::registerPresenter(                  \
                                                     kind, [] { return OLCampaignManager::Ptr(Class::manager()); }), \
                                                 true);                                                 \
    }

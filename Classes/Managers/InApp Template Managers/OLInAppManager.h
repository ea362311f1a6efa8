// The presenter of template campaigns ("oliatemplate"): makes sure a
// campaign's package is on the device (downloading and unpacking it when it
// is missing), honours its delay, and queues it as a pop-up or a banner. At
// most one template message is on screen at a time, and each kind can be
// paused by the host. It also owns the template folders (one per campaign,
// screen density and language, under Documents/InappTemplate) and the
// package download URL.
//
// Queues and flags are guarded by the manager's lock, taken once by each
// public member; UI work is only dispatched to the main queue under it, never
// waited for. The views it keeps (the banner, the pop-up controller) belong
// to the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Managers/InApp Template Managers/OLDownloadZipManager.h"
#include "Managers/OLCampaignManager.h"
#include "Platform/Mutex.h"
#include "Platform/OneShotTimer.h"
#include "Platform/ViewController.h"
#include "Views/OLWebViewInApp.h"

// Exported in-app request keys; nothing in the library reads them.
extern const char* const OLInAppDensityDevice;  // "density"
extern const char* const OLInAppApiVersion;     // "api_version_in_app"
extern const char* const OLInAppCampaignId;     // "campaign_id"
// Query keys of the package URL beside the session-information ones.
extern const char* const OLSessionInfoKeyDpi;              // "dpi"
extern const char* const OLSessionInfoKeyInAppAPIVersion;  // "inapp_api_version"
// Name of the log saved when a package cannot be unpacked.
extern const char* const OLLogNameErrorZip;  // "Error Zip"

// What a pop-up controller tells the in-app manager.
class OLPopupDelegate {
public:
    virtual ~OLPopupDelegate() = default;
    // After the pop-up was dismissed and its view disappeared (main thread).
    virtual void popupControllerBeSeen() = 0;
    virtual void popupUserActionWithIdentifier(const std::optional<std::string>& identifier,
                                               const platform::Value& parameter) = 0;
    // The pop-up will not be shown (its page failed, no host controller to
    // present from, the presentation was refused); told once, before it goes.
    virtual void popupEndedWithoutDisplay(const OLCampaign::Ptr& campaign) = 0;
};

class OLInAppManager : public OLCampaignManager,
                       public OLDownloadZipDelegate,
                       public OLPopupDelegate,
                       public OLBannerDelegate {
public:
    using Ptr = std::shared_ptr<OLInAppManager>;
    static Ptr sharedInAppManager();
    OLInAppManager();

    // --- Template folders.
    // Documents/InappTemplate.
    static std::string getPathStorage();
    // The campaign's folder: "%@_%@_%@" of its identifier, the screen density
    // ("normal", "retina", "hdpi") and the first preferred language, in the
    // storage folder; no trailing separator. Density and language are read
    // each time.
    static std::string getPathTemplateUrlWithIdentifier(const std::string& identifier);
    // The identifier as it appears in a folder name: "/", "\", "%", NUL and a
    // leading "." are percent-escaped, every other byte stays, so no
    // identifier names a folder outside the storage folder.
    static std::string folderNameComponent(const std::string& identifier);
    // A file URL of a local path, each path component percent-encoded.
    static std::string fileURLForPath(const std::string& path);

    // --- Routing (any thread). Always false: the router ignores the answer.
    bool showCampaign(const OLCampaign::Ptr& campaign) override;
    // The delay timer's action (main queue); its user information is the campaign.
    void timerFired(platform::OneShotTimer& timer);

    // --- Queues (any thread).
    bool shouldDisplayNextPopup();
    bool shouldDisplayNextBanner();
    void shouldDisplayNextInapp();
    // Each starts its display on the main queue.
    void showInAppPopup(const OLCampaign::Ptr& campaign);
    void showInAppBanner(const OLCampaign::Ptr& campaign);
    // End of a display: the dismissal log, the end-of-display rule, and every
    // equal campaign taken out of its queue.
    using OLCampaignManager::manageEndCampaign;
    void manageEndCampaign(const OLCampaign::Ptr& campaign, bool isBanner);
    // A display that ended without being shown (no top controller, no view, a
    // page that did not load): its slot is freed, the campaign leaves its
    // queue without entering the shown list, and the next one starts. Main thread.
    void displayEndedWithoutShowing(const OLCampaign::Ptr& campaign, bool isBanner);

    // --- Delegates (main thread).
    void popupControllerBeSeen() override;
    void popupUserActionWithIdentifier(const std::optional<std::string>&, const platform::Value&) override {}
    void popupEndedWithoutDisplay(const OLCampaign::Ptr& campaign) override;
    void bannerViewBeSeen() override;
    void bannerUserActionWithIdentifier(const std::optional<std::string>&, const platform::Value&) override {}
    void screenChangedForInapp(const OLCampaign::Ptr& campaign) override;
    void bannerViewDidFail(const OLCampaign::Ptr& campaign) override;

    // --- The host's pause and resume (any thread).
    void canDisplayPopup(bool canDisplay) override;
    void canDisplayBanner(bool canDisplay) override;
    bool canDisplayPopup() const;
    bool canDisplayBanner() const;
    // The plain flags, without starting anything.
    void setCanDisplayPopup(bool canDisplay);
    void setCanDisplayBanner(bool canDisplay);
    bool isDisplayingPopup() const;
    bool isDisplayingBanner() const;
    std::vector<OLCampaign::Ptr> popupCampaignStack() const;
    std::vector<OLCampaign::Ptr> bannerCampaignStack() const;
    // Main thread.
    OLWebViewInApp::Ptr webViewInapp() const { return webViewInapp_; }
    platform::ViewControllerPtr popupController() const { return popupController_; }

    // --- Packages.
    // A prefetch, shown later (any thread).
    void downloadCampaignZipWithIdentifier(const std::string& identifier) override;
    // A foreground download; the campaign is shown once unpacked.
    void downloadAndDisplayInappWithIdentifier(const std::string& identifier);
    // The stored content URL with "?" and the query appended; none without a content URL.
    std::optional<std::string> getStringUrlForCampaignIdentifier(const std::string& identifier);
    void handleSuccesDownloadZipForCampaignIdentifier(const std::string& identifier, const std::string& location,
                                                      bool forceDisplay) override;
    // Unpacks into the campaign's folder (the destination is always that
    // folder): into a new folder swapped in only when the whole package
    // unpacked and holds "index.html"; on failure the earlier folder stays
    // and the "Error Zip" log is saved. Serialised per campaign with removal.
    void storeUnZipAtUrl(const std::string& location, const std::optional<std::string>& destination,
                         const std::string& identifier, bool forceDisplay);
    // Removes the campaign's folder; a missing one is no error.
    void removeTemplateFolderForCampaignIdentifier(const std::string& identifier);
    // The stored embedded template of the category (any embedded one without a category).
    OLInappTemplate::Ptr embeddedToDisplayWithCategory(const std::optional<std::string>& category);

private:
    Ptr self();
    // Queues a due campaign by its template type, with the template read back from the store.
    void enqueue(const OLCampaign::Ptr& campaign);
    void scheduleDelayedDisplay(const OLCampaign::Ptr& campaign);
    // Starts the head of the banner or the pop-up queue when allowed.
    bool startHead(bool banner) OL_EXCLUDES(lock_);
    bool startHeadLocked(bool banner) OL_REQUIRES(lock_);
    // A foreground download (shown once unpacked) or a prefetch.
    void downloadPackage(const std::string& identifier, bool display);
    // After a display was seen: keep or remove its folder.
    void decideTemplateFolder(const std::optional<std::string>& identifier);
    std::shared_ptr<platform::Mutex> folderLock(const std::string& identifier);

    // The shared downloader, set once when the shared instance is made.
    std::shared_ptr<OLDownloadZipManager> zipManager_;
    mutable platform::Mutex lock_;
    bool isDisplayingPopup_ OL_GUARDED_BY(lock_) = false;
    bool isDisplayingBanner_ OL_GUARDED_BY(lock_) = false;
    bool canDisplayPopup_ OL_GUARDED_BY(lock_) = true;
    bool canDisplayBanner_ OL_GUARDED_BY(lock_) = true;
    std::vector<OLCampaign::Ptr> popupCampaignStack_ OL_GUARDED_BY(lock_);
    std::vector<OLCampaign::Ptr> bannerCampaignStack_ OL_GUARDED_BY(lock_);

    // Main thread.
    platform::ViewControllerPtr popupController_;
    OLCampaign::Ptr popupCampaign_;
    OLWebViewInApp::Ptr webViewInapp_;

    platform::Mutex folderLocksMutex_;
    std::map<std::string, std::shared_ptr<platform::Mutex>> folderLocks_ OL_GUARDED_BY(folderLocksMutex_);
};

// Local notification campaigns ("local_notif"): the campaign's notification
// is built from its contents (texts, sound, badge, category, the library's
// own dictionary, a media attachment downloaded first) and scheduled after
// the campaign's delay; the end of display is applied when it is scheduled.
// From system version 10.0 it goes to the notification center, below that it
// is an older local notification of the application.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Managers/OLCampaignManager.h"
#include "Platform/Mutex.h"
#include "Platform/UrlSession.h"
#include "Platform/UserNotifications.h"

class OLLocalNotifCampaignManager : public OLCampaignManager {
public:
    using Ptr = std::shared_ptr<OLLocalNotifCampaignManager>;
    static Ptr manager();

    // Routing thread. Ends the display, then schedules the notification (after
    // the attachment's download when there is one). Below 10.0 the older path's
    // answer, else true.
    bool showCampaign(const OLCampaign::Ptr& campaign) override;
    // Below 10.0: an older local notification at `fireDate`; false only when none could be made.
    bool prepareLocalNotification(const OLCampaign::Ptr& campaign, platform::Date fireDate,
                                  const platform::Dictionary& olUserInfo);
    // Downloads the attachment at `urlString`, then schedules `content` with it
    // when the system takes the file, and without it on any failure.
    void downloadAttachmentForCampaign(const OLCampaign::Ptr& campaign, platform::NotificationRequest content,
                                       double triggerSeconds, const std::string& urlString);
    // Hands the request to the notification center and records the scheduling.
    void scheduleTheLocalNotification(const OLCampaign::Ptr& campaign, platform::NotificationRequest request);
    // The library's dictionary of the campaign's notification.
    platform::Dictionary olUserInfo(const OLCampaign::Ptr& campaign);
    // The attachment's type hint for a downloaded file's MIME type (none for no type).
    static std::optional<std::string> typeHintForMIMEType(const std::string& MIMEType);

private:
    std::shared_ptr<platform::net::URLSession> attachmentSession();
    platform::Mutex sessionMutex_;
    std::shared_ptr<platform::net::URLSession> session_ OL_GUARDED_BY(sessionMutex_);
};

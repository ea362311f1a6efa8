/*
 * Turns a campaign into one local notification and tells the trigger engine that it was scheduled.
 * showCampaign gathers the library's dictionary, ends the display, then either hands over to
 * prepareLocalNotification on older systems or fills a request itself, with texts from the
 * campaign's contents first and from its "aps" second. That request reaches
 * scheduleTheLocalNotification directly, or through the download callback when an attachment is
 * named. Both routes cancel a recurrent campaign first, then schedule, then record, and that order
 * must hold. The only state kept between calls is the lazily made download session, guarded by its
 * own mutex.
 */
#include "Managers/OLLocalNotifCampaignManager.h"

#include <algorithm>

#include "App/OLBadge.h"
#include "App/OLNotificationPayload.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Device.h"
#include "Platform/UniformTypeIdentifiers.h"
#include "Platform/UrlLoading.h"
#include "Platform/UserDefaults.h"

using platform::Dictionary;
using platform::Value;

OL_REGISTER_CAMPAIGN_PRESENTER(OLCampaignPresenterKind::LocalNotification, OLLocalNotifCampaignManager)

namespace {

const char* const kAttachmentIdentifier = "OLAttachment";

std::shared_ptr<OLAutomaticCampaignManager> engine() { return OLAutomaticCampaignManager::manager(); }

// The library's part of the campaign's "aps": "other", then "OL".
const Value& libraryPartOf(const Value& aps) { return aps["other"][OLServerKeyOstrelAppNotificationDict]; }

// A value of another type, or a missing one, gives nullopt, so a malformed payload entry leaves
// the caller's earlier choice in place.
std::optional<std::string> textAt(const Value& v) {
    if (auto s = v.string()) return *s;
    return std::nullopt;
}

// A negative delay counts as none.
double delayOf(const OLCampaign& campaign) { return static_cast<double>(std::max<std::int64_t>(campaign.delay(), 0)); }

// The message is the notification's body only when it is a text.
std::string bodyOf(const OLCampaignContents& contents) { return contents.message().stringOr(); }

// Nests the dictionary under the library's own key, which keeps its entries apart from anything
// else in the notification's user info.
Value userInfoOf(const Dictionary& olUserInfo) {
    return Value(Dictionary{{OLServerKeyOstrelAppNotificationDict, Value(olUserInfo)}});
}

// A recurrent campaign starts over before its new notification goes in.
void restartIfRecurrent(const OLCampaign::Ptr& campaign) {
    if (!OLCampaignManager::isRecurrent(campaign)) return;
    OL_LOG_DEV("canceling everytime campaign to start it over again");
    engine()->cancelCampaign(campaign);
}

}  // namespace

// The pointer is allocated once and never freed, so a download callback that finishes late still
// finds a live instance.
OLLocalNotifCampaignManager::Ptr OLLocalNotifCampaignManager::manager() {
    static auto* instance = new Ptr(std::make_shared<OLLocalNotifCampaignManager>());
    return *instance;
}

// Entries without a value are left out rather than stored as null; only the show-alert flag is
// written in every case, as false when the campaign has no trigger configuration.
Dictionary OLLocalNotifCampaignManager::olUserInfo(const OLCampaign::Ptr& campaign) {
    Dictionary info;
    auto contents = campaign->contents();
    if (contents && contents->customParams())
        info[OLServerKeyOstrelAppNotificationCustomParams] = Value(*contents->customParams());
    if (campaign->identifier()) info[OLServerKeyOstrelAppNotificationId] = Value(*campaign->identifier());
    auto conf = campaign->triggersConf();
    info[OLServerKeyOstrelAppNotificationShowAlert] = Value(conf ? conf->forceDisplay() : false);
    Value aps = contents && contents->apsIos() ? Value(*contents->apsIos()) : Value();
    // The link sits deep in "aps" (under "other", then the library's key) and is lifted to the top
    // level of this dictionary.
    if (auto link = textAt(libraryPartOf(aps)[OLServerKeyOstrelAppNotificationURL]))
        info[OLServerKeyOstrelAppNotificationURL] = Value(*link);
    // Of "aps" only the alert is carried over; its sound and badge entries are not copied into the
    // user info.
    if (aps.contains(OLServerKeyOstrelAppNotificationAlertKey))
        info[OLServerKeyOstrelAppNotificationApsKey] = Value(
            Dictionary{{OLServerKeyOstrelAppNotificationAlertKey, aps[OLServerKeyOstrelAppNotificationAlertKey]}});
    return info;
}

std::optional<std::string> OLLocalNotifCampaignManager::typeHintForMIMEType(const std::string& type) {
    namespace uti = platform::uti;
    static const std::pair<const char*, const char*> table[] = {
        {"image/png", uti::kUTTypePNG},   {"image/jpeg", uti::kUTTypeJPEG}, {"image/gif", uti::kUTTypeGIF},
        {"video/mp4", uti::kUTTypeMPEG4}, {"video/mpeg", uti::kUTTypeMPEG}, {"audio/mpeg", uti::kUTTypeMP3},
        {"audio/mp4", uti::kUTTypeMPEG4Audio},
    };
    if (type.empty()) return std::nullopt;
    for (const auto& [mime, hint] : table)
        if (type == mime) return std::string(hint);
    // An unlisted type is passed on unchanged: "image/png" becomes the PNG identifier, while
    // "image/webp" comes back as "image/webp".
    return type;
}

bool OLLocalNotifCampaignManager::showCampaign(const OLCampaign::Ptr& campaign) {
    // With nothing to show the answer is still true, and the display is neither ended nor
    // recorded.
    if (!campaign || !campaign->contents()) return true;
    auto contents = campaign->contents();
    double delay = delayOf(*campaign);
    // Used by the older path only; the notification center gets a number of seconds instead.
    platform::Date fireDate = platform::Clock::now().addingTimeInterval(delay);
    Dictionary info = olUserInfo(campaign);

    // Ended when scheduled, not when seen.
    manageEndCampaign(campaign);

    if (!platform::UserNotificationCenter::isSupported()) return prepareLocalNotification(campaign, fireDate, info);

    platform::NotificationRequest content;
    content.body = bodyOf(*contents);
    content.title = contents->messageTitle().value_or("");
    if (!contents->sound()) content.sound = platform::NotificationSound::defaultSound();
    if (contents->category()) content.categoryIdentifier = *contents->category();
    content.userInfo = userInfoOf(info);
    if (!contents->apsIos()) return true;
    Value aps(*contents->apsIos());

    if (auto sound = textAt(aps["sound"])) content.sound = platform::NotificationSound::soundNamed(*sound);
    // Each text of the alert replaces its counterpart on its own: an alert holding just a title
    // changes the title and keeps the campaign's message as body. An alert that is plain text
    // changes nothing here.
    if (aps[OLServerKeyOstrelAppNotificationAlertKey].isDictionary()) {
        const Value& alert = aps[OLServerKeyOstrelAppNotificationAlertKey];
        if (auto t = textAt(alert["title"])) content.title = *t;
        if (auto t = textAt(alert["subtitle"])) content.subtitle = *t;
        if (auto t = textAt(alert["body"])) content.body = *t;
    }

    const Value& delta = libraryPartOf(aps)["badge_delta"];
    auto group = OLGeneralManager::sharedGeneralManager()->appGroup();
    if (delta.isNumber() && group) {
        if (auto suite = platform::UserDefaults::suite(*group)) {
            // The delta is added to the icon's badge as it stands now, not when the notification
            // fires. With 3 on the icon and a delta of 2, both the shared defaults and the request
            // get 5; with 1 and -4 the sum is -3, so the defaults get 0 and the request -1.
            // Without an app group or its defaults, the request's badge stays untouched.
            long badge = static_cast<long>(delta.intOr(0)) + platform::Application::shared().applicationIconBadgeNumber();
            suite->setObject(Value(static_cast<std::int64_t>(badge > 0 ? badge : 0)), OLBadgeKey);
            suite->synchronize();
            content.badge = badge > 0 ? badge : -1;
        }
    }

    // A time-interval trigger must be greater than zero, so a campaign without delay fires after
    // 0.1 seconds, and one with a delay of 30 after 30.1.
    double trigger = delay + 0.1;
    auto attachment = textAt(libraryPartOf(aps)["attachment"]);
    // The custom parameter is consulted only when the library's part of "aps" names no attachment.
    if (!attachment)
        attachment = textAt(libraryPartOf(aps)[OLServerKeyOstrelAppNotificationCustomParams]["ol_attachment"]);
    if (attachment) {
        // The call returns before the download ends, so the true below says nothing about its
        // outcome.
        downloadAttachmentForCampaign(campaign, std::move(content), trigger, *attachment);
        return true;
    }
    // A request with the identifier of a pending one replaces it, so a campaign shown again does
    // not pile up notifications.
    content.identifier = campaign->identifier().value_or("");
    content.triggerSeconds = trigger;
    scheduleTheLocalNotification(campaign, std::move(content));
    return true;
}

std::shared_ptr<platform::net::URLSession> OLLocalNotifCampaignManager::attachmentSession() {
    // The session is made on first use and shared by later downloads; the lock keeps two threads
    // from making one each.
    platform::MutexLock lock(sessionMutex_);
    if (!session_)
        session_ = platform::net::URLSession::make(platform::net::URLSessionConfiguration::defaultSessionConfiguration());
    return session_;
}

void OLLocalNotifCampaignManager::downloadAttachmentForCampaign(const OLCampaign::Ptr& campaign,
                                                               platform::NotificationRequest content,
                                                               double triggerSeconds, const std::string& urlString) {
    // Set before the address is checked, so that the early exit and the callback both schedule a
    // complete request. The seconds count from scheduling: a download of 4 seconds with a trigger
    // of 30.1 fires about 34 seconds after the display.
    content.identifier = campaign->identifier().value_or("");
    content.triggerSeconds = triggerSeconds;
    // Only web addresses are fetched; anything else goes out without the attachment.
    auto url = platform::net::Url::parse(urlString);
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
        scheduleTheLocalNotification(campaign, std::move(content));
        return;
    }
    auto self = manager();
    auto task = attachmentSession()->downloadTaskWithURL(
        urlString, [self, campaign, content](const std::optional<std::string>& location,
                                             const std::optional<platform::net::URLResponse>& response,
                                             const std::optional<platform::Error>& error) mutable {
            // A download that failed in any way still schedules the notification:
            // the campaign's display has been ended already.
            bool answered = response && response->statusCode >= 200 && response->statusCode < 300;
            // An HTTP failure is not a transport error: a 404 arrives with a file and no error,
            // and the status check keeps that error page from being attached. The attachment is
            // made inside the callback because the downloaded temporary file does not outlast it.
            if (!error && location && answered) {
                Dictionary options;
                if (auto hint = typeHintForMIMEType(response->MIMEType))
                    options[platform::kNotificationAttachmentOptionsTypeHintKey] = Value(*hint);
                platform::Error refused;
                if (auto attachment = platform::NotificationAttachment::attachmentWithIdentifier(
                        kAttachmentIdentifier, *location, options, &refused))
                    content.attachments = {*attachment};
                else
                    OL_LOG_DEV("attachment refused: %@", refused.localizedDescription);
            }
            self->scheduleTheLocalNotification(campaign, std::move(content));
        });
    // Tasks are created suspended; without this call neither the download nor the notification
    // would happen.
    task->resume();
}

void OLLocalNotifCampaignManager::scheduleTheLocalNotification(const OLCampaign::Ptr& campaign,
                                                              platform::NotificationRequest request) {
    // The old notification of a recurrent campaign goes before the new one comes.
    restartIfRecurrent(campaign);
    platform::UserNotificationCenter::current().addNotificationRequest(std::move(request));
    // Recorded as soon as the request is handed over, without waiting for the center's answer.
    engine()->recordScheduledMessage(campaign);
}

bool OLLocalNotifCampaignManager::prepareLocalNotification(const OLCampaign::Ptr& campaign, platform::Date fireDate,
                                                           const Dictionary& olUserInfo) {
    auto contents = campaign->contents();
    if (!contents) return false;
    platform::LocalNotification notification;
    notification.fireDate = fireDate;
    // Measured against a second reading of the clock, so it comes out slightly below the
    // campaign's delay, and at or just below zero when there is none.
    notification.fireSeconds = fireDate.timeIntervalSince(platform::Clock::now());
    notification.timeZone = platform::Device::current().timeZoneName();
    notification.alertAction = "OK";
    notification.soundName = contents->sound().value_or(platform::kLocalNotificationDefaultSoundName);
    // Here the badge is the absolute number from the contents; the delta in "aps" is not read on
    // this path.
    notification.applicationIconBadgeNumber = static_cast<long>(contents->badge());
    notification.alertBody = bodyOf(*contents);
    // The alert's body takes precedence over the campaign's message; its title and subtitle are
    // not used for the older notification.
    if (contents->apsIos())
        if (auto body = textAt(Value(*contents->apsIos())[OLServerKeyOstrelAppNotificationAlertKey]["body"]))
            notification.alertBody = *body;
    notification.userInfo = userInfoOf(olUserInfo);
    // Cancelling comes before scheduling, as on the newer path, so that it clears the previous
    // round and not the notification about to be added.
    restartIfRecurrent(campaign);
    platform::ScheduledLocalNotifications::shared().schedule(std::move(notification));
    engine()->recordScheduledMessage(campaign);
    return true;
}

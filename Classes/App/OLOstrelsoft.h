// The public entry class: configuration, custom events and errors, settings.
// Every operation may be called from the host's thread and never throws; those
// that can refuse their input return false and say why in the console log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "App/OLNotificationPayload.h"
#include "App/OLOstrelsoftDelegate.h"
#include "App/OLOstrelsoftVersion.h"
#include "Platform/Application.h"
#include "Platform/KeyValueObserving.h"
#include "Platform/Mutex.h"
#include "Platform/UserNotifications.h"
#include "Platform/Value.h"
#include "Platform/WatchConnectivity.h"

namespace platform {
class TextField;
}

extern const char* const OLSDKVersion;  // OSTRELSOFT_VERSION_STRING, "5.3.0"

// User-defaults keys read or written here.
extern const char* const OLLocationActivated;
extern const char* const OLCampaignParamsContentKey;

// The web domain of developer links: the host's Info.plist "OLDeveloperLinkDomain", else the default.
std::string kOLDeveloperLinkDomain();
extern const char* const kOLDeveloperLinkDomainDefault;  // "ostrelsoft.com"

class OLOstrelsoft : public OLOstrelsoftDelegate,
                     public platform::UserNotificationCenterDelegate,
                     public platform::WatchSessionDelegate,
                     public platform::KeyValueObserver,
                     public std::enable_shared_from_this<OLOstrelsoft> {
public:
    // The shared instance: made once, never released. It also stands in front of
    // the host's application delegate when configured with automatic integration.
    static std::shared_ptr<OLOstrelsoft> sharedOL();
    // The host's application delegate as it was before configuration took it over.
    static std::shared_ptr<platform::ApplicationDelegate> applicationDelegate();

    static bool configureWithId(const std::optional<std::string>& apiKey, const std::optional<std::string>& appGroup,
                                bool automatise, bool debugStateOn, const platform::Value& options,
                                bool disableCrashReporting);
    static bool configureWithId(const std::optional<std::string>& apiKey, const std::optional<std::string>& appGroup,
                                bool automatise, bool debugStateOn, const platform::Value& options);

    static void storeMessagesPush(bool push, bool inApp);
    // Turns geofencing on for good (kept in the user defaults) and starts location monitoring.
    static void enableGeoffencing();
    // When the device supports Watch sessions, the shared instance stands in
    // front of the default Watch session's delegate and relays the logs of
    // the companion Watch app; otherwise nothing happens.
    static void enableWatchWithOstrel();
    static void setMaxBackgroundTimeWithinSession(double seconds);
    // Before the host ends its process: waits until what the library was
    // handed so far is in its files, every log (the terminated and
    // end-of-session logs of a termination among them) in the request file
    // and the user attributes in their archives. Exchanges in flight are not
    // waited for: the host then ends the process with std::_Exit (see
    // "Ending the process" in docs/architecture.md). From the main thread or
    // a thread of the host's own; false when a wait was refused (a call from
    // the log or the attribute queue).
    static bool waitForPendingWrites();
    // Custom events (type 2) and errors (type 1). `name` should be a text and
    // `details` null, a text or a dictionary.
    static bool logEventWithName(const platform::Value& name, const platform::Value& details);
    static bool logErrorWithName(const platform::Value& name, const platform::Value& details);

    static platform::Value lastPushCampaignParams();
    // The device identifier as UUID text (upper case); nullopt when it is not a UUID.
    static std::optional<std::string> deviceUUID();

    // Other analytics libraries linked into the host: the keys of those found
    // ("LL", "UA", "MP", "GA", "TU", "SE"), and the start of mirroring the
    // tracking calls of those whose keys `keys` (an array of texts) holds.
    static std::vector<std::string> detectedSDKs();
    static void fetchTagsFromSDKs(const platform::Value& keys);

    // The API client's URL and environment. The environment can change only
    // before configuration; it then changes the environment part of the URL.
    static std::string APIURL();
    static std::string environment();
    static void setEnvironment(const std::optional<std::string>& environment);

    static std::string sdkVersion();
    // The version as a decimal number: "5.3.0" gives 5.3.
    static double sdkVersionNumber();
    static bool debugState();
    static void setDebugState(bool debug);

    static void sendAllPossibleLogs();
    // Shows a built-in native alert campaign through the alert presenter,
    // bypassing routing; the presenter's answer.
    static bool testClassicCampaign();
    // The same with a built-in rating prompt; the presenter's answer (always false).
    static bool testEvaluationBooster();

    // Display gates. The general and the rich pair act on the one pause gate
    // of the base campaign manager; pop-ups and banners are the in-app manager's.
    static void pauseCampaignDisplay();
    static void resumeCampaignDisplay();
    static void pauseRichCampaignDisplay();
    static void resumeRichCampaignDisplay();
    static void pausePopupCampaignDisplay();
    static void resumePopupCampaignDisplay();
    static void pauseBannerCampaignDisplay();
    static void resumeBannerCampaignDisplay();

    // The host's delegate for the library's own questions (the library never sets it).
    std::shared_ptr<OLOstrelsoftDelegate> ostrelsoftDelegate() const;
    void setOstrelsoftDelegate(std::shared_ptr<OLOstrelsoftDelegate> delegate);
    // Who answers a host operation: the proxy when the host's application
    // delegate implements it (the call is forwarded there), else
    // `ostrelsoftDelegate` when it does, else nobody.
    std::shared_ptr<OLOstrelsoftDelegate> getRespondDelegate(OLOstrelsoftDelegate::HostOperation operation) const;

    // --- User identity and attributes (forwarded to the user manager). Keys
    // are non-empty texts; sets are arrays whose distinct elements make the set.
    static std::optional<std::string> currentUserIdentifier();
    static bool unsetCurrentUserIdentifier();
    // None or a text of spaces only unsets (false); another text is kept as given (true).
    static bool setUserId(const platform::Value& userId);
    // Texts, or none to clear.
    static bool setUserFirstName(const platform::Value& value);
    static bool setUserLastName(const platform::Value& value);
    static bool setUserEmail(const platform::Value& value);
    static bool setUserCountry(const platform::Value& value);
    static bool setUserCity(const platform::Value& value);
    static bool setUserRegion(const platform::Value& value);
    static bool setUserProfilePictureUrl(const platform::Value& value);
    // A date, or none to clear.
    static bool setUserDateBirth(const platform::Value& value);
    // 1 male, 2 female, 3 other, 0 clears.
    static bool setUserGender(std::int64_t gender);
    static bool setInt(std::int64_t value, const platform::Value& key);
    static bool setDouble(double value, const platform::Value& key);
    static bool setBoolean(bool value, const platform::Value& key);
    // A date sent as "yyyy-MM-dd", and as "yyyy-MM-dd'T'HH:mm:ssZZZZZ".
    static bool setDate(const platform::Value& value, const platform::Value& key);
    static bool setDateTime(const platform::Value& value, const platform::Value& key);
    // A text, or a date as stored records write dates.
    static bool setString(const platform::Value& value, const platform::Value& key);
    // With a data type: 0 as setString, 1 as setDate, 2 as setDateTime.
    static void addCustomUserAttribute(const platform::Value& value, const platform::Value& key, std::int64_t dataType);
    // Adds each text element of the set to the set under the key.
    static void addCustomUserAttributeSet(const platform::Value& set, const platform::Value& key);
    // Removes the elements of the set from the set under the key.
    static void removeCustomUserAttributeSet(const platform::Value& set, const platform::Value& key);
    // As addCustomUserAttributeSet, answering: false only for an invalid key.
    static bool addCustomUserAttributeSetToSetWithKey(const platform::Value& set, const platform::Value& key);
    // Adds one value to the set under the key.
    static bool addCustomUserAttribute(const platform::Value& value, const platform::Value& key);
    static bool removeCustomUserAttributeForKey(const platform::Value& key);
    // Removes one text value from the set under the key.
    static bool removeCustomUserAttribute(const platform::Value& value, const platform::Value& key);
    // As removeCustomUserAttributeSet, answering: false when an element is not text (nothing queued).
    static bool removeCustomUserAtributeSet(const platform::Value& set, const platform::Value& key);
    static bool deleteCustomUserAttributeSetForKey(const platform::Value& key);

    // --- Push registration.
    // On the main queue: registers unless a device token was ever received.
    static void registerForPush();
    // Registers badge, sound and alert, logs the attempt, then lets the host
    // register its notification categories.
    static void forceRegisterForPush();
    static bool isRegisteredForPushNotifications();
    // The host's settings (with its categories), handed to the application.
    static void registerNotificationSettings(const platform::UserNotificationSettings& settings);

    // ===== The proxy. Configured with automatic integration, the shared
    // instance stands in front of the host's application delegate and, from
    // system version 10.0, of the notification center's delegate. For the
    // callbacks the library cares about it does its own work first and then
    // gives the host's delegate the same call when that implements it; every
    // other callback goes to the host's delegate unchanged. Callbacks run on
    // the thread the system calls them on (the main thread).
    using AppOperation = platform::ApplicationDelegate::Operation;
    using CenterOperation = platform::UserNotificationCenterDelegate::Operation;
    using WatchOperation = platform::WatchSessionDelegate::Operation;

    // Identity: to the system the proxy is the host's application delegate.
    // It answers the callbacks it always claims, and whatever the host's
    // delegate implements.
    bool respondsTo(AppOperation op) const override;
    bool respondsTo(CenterOperation op) const override;
    bool respondsTo(WatchOperation op) const override;
    // Host operations implemented on the host's application delegate.
    bool respondsToHost(HostOperation op) const override;
    // The dynamic type of the host's application delegate; nullopt without one.
    std::optional<std::type_index> delegateClass() const;
    template <class T>
    bool isKindOfClass() const {
        auto host = appDelegate();
        if (dynamic_cast<const T*>(host.get())) return true;
        if constexpr (std::is_base_of_v<T, OLOstrelsoft>) return true;
        else return false;
    }
    // The proxy's own protocols, then the host's application delegate's, then
    // those of the Watch session's previous delegate.
    template <class Protocol>
    bool conformsToProtocol() const {
        if constexpr (std::is_base_of_v<Protocol, OLOstrelsoft>) return true;
        if (auto host = appDelegate(); dynamic_cast<const Protocol*>(host.get())) return true;
        auto watch = sessionWatchDelegate();
        return dynamic_cast<const Protocol*>(watch.get()) != nullptr;
    }
    std::shared_ptr<platform::ApplicationDelegate> nextResponder() const { return appDelegate(); }
    // The host's window: the system and the library's top-controller lookup
    // ask the application's delegate, which is the proxy.
    std::shared_ptr<platform::Window> window() const override;

    std::shared_ptr<platform::ApplicationDelegate> appDelegate() const;
    // The notification center's previous delegate, target of its forwarding.
    std::shared_ptr<platform::UserNotificationCenterDelegate> userNotificationDelegate() const;

    // The notification center's delegate becomes the proxy; a host that sets
    // another delegate later is wrapped again at once.
    void configureNotificationCenterDelegate();
    // The default Watch session's delegate becomes the proxy (kept in front
    // of any delegate set later) and the session is activated.
    void configureWatchdelegate();
    // The Watch session's previous delegate, target of its forwarding.
    std::shared_ptr<platform::WatchSessionDelegate> sessionWatchDelegate() const;
    void observeValueForKeyPath(const std::string& keyPath, platform::KeyValueObservable& object,
                                const platform::Dictionary& change, void* context) override;
    // The icon badge number into "OLBadge" of the app group.
    void synchroniseBadgeNumber();

    // Life cycle.
    void applicationDidFinishLaunching(platform::Application& app) override;
    void applicationDidBecomeActive(platform::Application& app) override;
    void applicationWillResignActive(platform::Application& app) override;
    void applicationDidEnterBackground(platform::Application& app) override;
    void applicationWillEnterForeground(platform::Application& app) override;
    void applicationWillTerminate(platform::Application& app) override;
    void applicationDidReceiveMemoryWarning(platform::Application& app) override;
    // Termination: the terminated log, then the end of the session.
    void applicationWillTerminate();

    // Background work: the host's completion reaches the system, then a
    // session opened for the work is closed.
    void applicationPerformFetchWithCompletionHandler(platform::Application& app,
                                                      platform::FetchCompletionHandler completion) override;
    void applicationHandleEventsForBackgroundURLSessionCompletionHandler(platform::Application& app,
                                                                        const std::string& identifier,
                                                                        std::function<void()> completion) override;
    // Ends the session when the application is not active, a session was
    // started and no background stay is waiting to be settled.
    void closeSessionIfNeeded();

    // URLs: the library's link handling, then the host's answer (falling
    // back to the host's other forms), false when the host has none.
    bool applicationHandleOpenURL(platform::Application& app, const std::string& url) override;
    bool applicationOpenURLSourceApplicationAnnotation(platform::Application& app, const std::string& url,
                                                       const std::string& sourceApplication,
                                                       const platform::Value& annotation) override;
    bool applicationOpenURLOptions(platform::Application& app, const std::string& url,
                                   const platform::Dictionary& options) override;

    // --- Notifications. The library's own (with an "OL" dictionary) are
    // handled and not passed on; every other goes to the host.
    bool isOLNotification(const platform::Value& payload) const;
    // The arrival handling; true when the notification is the library's.
    bool didReceiveNotification(const platform::Value& payload, const std::optional<std::string>& actionIdentifier,
                                std::function<void()> completionHandler);
    bool didReceiveNotification(const platform::Value& payload);
    // The alert of a notification arriving while active below 10.0.
    void displayAlertFromNotificationDictionary(const platform::Value& payload);
    // A notification that launched the application (below 10.0).
    bool shouldHandleLaunchOptions(const platform::Value& options);
    void registerForNotificationWithDeviceToken(const platform::Data& token);

    void applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::Application& app,
                                                                     const platform::Data& deviceToken) override;
    void applicationDidFailToRegisterForRemoteNotificationsWithError(platform::Application& app,
                                                                     const platform::Error& error) override;
    void applicationDidRegisterUserNotificationSettings(platform::Application& app,
                                                        const platform::UserNotificationSettings& settings) override;
    void applicationDidReceiveRemoteNotification(platform::Application& app, const platform::Value& userInfo) override;
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        platform::Application& app, const platform::Value& userInfo,
        platform::FetchCompletionHandler completion) override;
    void applicationDidReceiveLocalNotification(platform::Application& app,
                                                const platform::LocalNotification& notification) override;
    void applicationHandleActionWithIdentifierForRemoteNotificationCompletionHandler(
        platform::Application& app, const std::string& identifier, const platform::Value& userInfo,
        std::function<void()> completion) override;
    void applicationHandleActionWithIdentifierForLocalNotificationCompletionHandler(
        platform::Application& app, const std::string& identifier, const platform::LocalNotification& notification,
        std::function<void()> completion) override;
    void userNotificationCenterWillPresentNotificationWithCompletionHandler(
        platform::UserNotificationCenter& center, const platform::UserNotification& notification,
        std::function<void(int)> completion) override;
    void userNotificationCenterDidReceiveNotificationResponseWithCompletionHandler(
        platform::UserNotificationCenter& center, const platform::UserNotificationResponse& response,
        std::function<void()> completion) override;

    // Host operations reached through the proxy go to the host's application delegate.
    void ostrelsoftShouldHandleParameters(const platform::Value& parameters,
                                          const std::optional<std::string>& actionIdentifier,
                                          const std::optional<std::string>& actionTitle,
                                          std::function<void()> completionHandler) override;
    void ostrelsoftShouldHandleWebViewUrl(const std::string& url, const std::optional<std::string>& title,
                                          const platform::Value& customParameters) override;
    void ostrelsoftShouldHandleWebViewUrlWithTitle(const std::string& url,
                                                   const std::optional<std::string>& title) override;
    void ostrelsoftRegisterNotificationCategories() override;
    void ostrelsoftNotificationHandleOpenURLWithCompletion(std::function<void()> completion) override;

    // --- The Watch session's delegate. Relay messages (with a value under
    // "OLWatchKitRequestsKey") are answered before the call returns; every
    // other call goes to the session's previous delegate when it implements it.
    void sessionDidReceiveMessageReplyHandler(platform::WatchSession& session, const platform::Dictionary& message,
                                              platform::WatchReplyHandler replyHandler) override;
    void sessionActivationDidCompleteWithState(platform::WatchSession& session,
                                               platform::WatchSessionActivationState state,
                                               const std::optional<platform::Error>& error) override;
    void sessionDidBecomeInactive(platform::WatchSession& session) override;
    void sessionDidDeactivate(platform::WatchSession& session) override;
    void sessionDidReceiveUserInfo(platform::WatchSession& session, const platform::Dictionary& userInfo) override;

    // --- Developer links. Every URL opened in the application comes here
    // first; a link of the developer-link domain shows the validator, the
    // device identifier or the offer to register the device as a test device.
    // Never claims the URL (always false). Main thread.
    bool handleOpenURL(const std::string& url);
    // Registers the device as a test device under the token's account and
    // shows the outcome (main thread; the answer comes on the main queue).
    void registerDeviceIdWithToken(const std::string& token);

private:
    void offerRegistration(const std::string& token);
    // The session's previous delegate when it implements `op`.
    std::shared_ptr<platform::WatchSessionDelegate> watchDelegateFor(WatchOperation op) const;
    void forward_applicationDidFinishLaunching(platform::Application& app);
    void forward_applicationDidBecomeActive(platform::Application& app);
    void forward_applicationWillResignActive(platform::Application& app);
    void forward_applicationDidEnterBackground(platform::Application& app);
    void forward_applicationWillEnterForeground(platform::Application& app);
    void forward_applicationWillTerminate(platform::Application& app);
    void forward_applicationDidReceiveMemoryWarning(platform::Application& app);

    // The host's application delegate when it implements `op`.
    std::shared_ptr<platform::ApplicationDelegate> hostFor(AppOperation op) const;
    // The host's application delegate as a host delegate when it implements `op`.
    std::shared_ptr<OLOstrelsoftDelegate> hostFor(HostOperation op) const;
    // The URL callbacks: the host's forms from `first` on, in the platform's order.
    bool openURLWithHost(platform::Application& app, AppOperation first, const std::string& url,
                         const std::string& sourceApplication, const platform::Value& annotation,
                         const platform::Dictionary& options);

    // The proxy stands in front of `subject`'s delegate, keeping the one there
    // in `previous`, and watches "delegate" to stay in front. A subject whose
    // delegate already is the proxy is left alone (the proxy never becomes
    // its own previous delegate).
    template <class Subject, class Delegate>
    void takeOverDelegate(Subject& subject, std::shared_ptr<Delegate> OLOstrelsoft::*previous) {
        auto self = std::static_pointer_cast<Delegate>(shared_from_this());
        auto current = subject.delegate();
        if (current == self) return;
        {
            platform::MutexLock lock(mutex_);
            this->*previous = current;
        }
        subject.setDelegate(self);
        subject.addObserver(shared_from_this(), "delegate");
    }
    // After someone set `subject`'s delegate: keeps the new one in `previous`
    // and puts the proxy back, unobserved meanwhile so that this setting
    // notifies nobody. Setting the proxy itself changes nothing.
    template <class Subject, class Delegate>
    void rewrapDelegate(Subject& subject, std::shared_ptr<Delegate> OLOstrelsoft::*previous) {
        auto self = std::static_pointer_cast<Delegate>(shared_from_this());
        auto current = subject.delegate();
        if (current == self) return;
        subject.removeObserver(this, "delegate");
        {
            platform::MutexLock lock(mutex_);
            this->*previous = current;
        }
        subject.setDelegate(self);
        subject.addObserver(shared_from_this(), "delegate");
    }

    // The fields below change at configuration, by re-wrapping (on whatever
    // thread set a delegate) and by the host: every read and write holds mutex_.
    mutable platform::Mutex mutex_;
    std::shared_ptr<platform::ApplicationDelegate> appDelegate_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<platform::ApplicationDelegate> applicationDelegate_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<OLOstrelsoftDelegate> ostrelsoftDelegate_ OL_GUARDED_BY(mutex_);
    platform::UserNotificationCenter* notificationCenter_ OL_GUARDED_BY(mutex_) = nullptr;
    std::shared_ptr<platform::UserNotificationCenterDelegate> userNotificationDelegate_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<platform::WatchSessionDelegate> sessionWatchDelegate_ OL_GUARDED_BY(mutex_);
    // The e-mail field of the registration failure dialog while it is shown.
    std::shared_ptr<platform::TextField> emailTextField_ OL_GUARDED_BY(mutex_);
};

// The public entry class: configuration, custom events and errors, settings.
// Every operation may be called from the host's thread and never throws; those
// that can refuse their input return false and say why in the console log.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/OLOstrelsoftDelegate.h"
#include "Platform/Application.h"
#include "Platform/Value.h"

extern const char* const OLSDKVersion;  // "5.3.0"

// User-defaults keys read or written here.
extern const char* const OLLocationActivated;
extern const char* const OLCampaignParamsContentKey;

class OLOstrelsoft : public platform::ApplicationDelegate, public std::enable_shared_from_this<OLOstrelsoft> {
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
    static void setMaxBackgroundTimeWithinSession(double seconds);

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
    // Who answers a host operation: the host's application delegate when it
    // implements it, else `ostrelsoftDelegate` when it does, else nobody.
    std::shared_ptr<OLOstrelsoftDelegate> getRespondDelegate(OLOstrelsoftDelegate::HostOperation operation) const;

    // --- User identity and attributes (forwarded to the user manager). Keys
    // are non-empty texts; sets are arrays whose distinct elements make the set.
    static std::optional<std::string> currentUserIdentifier();
    static bool unsetCurrentUserIdentifier();
    // nil or a text of spaces only unsets (NO); another text is kept as given (YES).
    static bool setUserId(const platform::Value& userId);
    // Texts, or nil to clear.
    static bool setUserFirstName(const platform::Value& value);
    static bool setUserLastName(const platform::Value& value);
    static bool setUserEmail(const platform::Value& value);
    static bool setUserCountry(const platform::Value& value);
    static bool setUserCity(const platform::Value& value);
    static bool setUserRegion(const platform::Value& value);
    static bool setUserProfilePictureUrl(const platform::Value& value);
    // A date, or nil to clear.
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
    // addCustomUserAttribute:forKey:withDataType: (0 as setString, 1 as setDate, 2 as setDateTime).
    static void addCustomUserAttribute(const platform::Value& value, const platform::Value& key, std::int64_t dataType);
    // addCustomUserAttributeSet:forKey:
    static void addCustomUserAttributeSet(const platform::Value& set, const platform::Value& key);
    // removeCustomUserAttributeSet:forKey:
    static void removeCustomUserAttributeSet(const platform::Value& set, const platform::Value& key);
    // addCustomUserAttributeSet:toSetWithKey: — each text element; NO only for an invalid key.
    static bool addCustomUserAttributeSetToSetWithKey(const platform::Value& set, const platform::Value& key);
    // addCustomUserAttribute:toSetWithKey:
    static bool addCustomUserAttribute(const platform::Value& value, const platform::Value& key);
    static bool removeCustomUserAttributeForKey(const platform::Value& key);
    // removeCustomUserAttribute:fromSetWithkey: — one text value.
    static bool removeCustomUserAttribute(const platform::Value& value, const platform::Value& key);
    // removeCustomUserAtributeSet:fromSetWithKey: — NO when an element is not text (nothing queued).
    static bool removeCustomUserAtributeSet(const platform::Value& set, const platform::Value& key);
    static bool deleteCustomUserAttributeSetForKey(const platform::Value& key);

    // Application-delegate proxy: the library's life-cycle work, then the host's
    // delegate gets the same call when it implements it.
    bool respondsTo(Operation op) const override;
    void applicationDidFinishLaunching(platform::Application& app) override;
    void applicationDidBecomeActive(platform::Application& app) override;
    void applicationWillResignActive(platform::Application& app) override;
    void applicationDidEnterBackground(platform::Application& app) override;
    void applicationWillEnterForeground(platform::Application& app) override;
    void applicationWillTerminate(platform::Application& app) override;
    void applicationDidReceiveMemoryWarning(platform::Application& app) override;

    std::shared_ptr<platform::ApplicationDelegate> appDelegate() const;
    // Termination: the terminated log, then the end of the session.
    void applicationWillTerminate();

private:
    void forward_applicationDidFinishLaunching(platform::Application& app);
    void forward_applicationDidBecomeActive(platform::Application& app);
    void forward_applicationWillResignActive(platform::Application& app);
    void forward_applicationDidEnterBackground(platform::Application& app);
    void forward_applicationWillEnterForeground(platform::Application& app);
    void forward_applicationWillTerminate(platform::Application& app);
    void forward_applicationDidReceiveMemoryWarning(platform::Application& app);

    mutable std::mutex mutex_;
    std::shared_ptr<platform::ApplicationDelegate> appDelegate_;
    std::shared_ptr<platform::ApplicationDelegate> applicationDelegate_;
    std::shared_ptr<OLOstrelsoftDelegate> ostrelsoftDelegate_;
};

// The integration validator: in debug mode (or when forced through the user
// defaults) it waits briefly for the backend to confirm the API key, then
// shows an alert listing the state of the host's set-up, with buttons that run
// test campaigns, call the host's custom-parameter method and mail the device
// identifier.
#pragma once

#include <string>

// Exported constants.
extern const long long OLIndexForForcedCrash;  // 94242429, no use in the dialog
// User-defaults keys (standard suite).
extern const char* const OLValidatorForceDisplayKey;                      // "OLVAlidatorForceDisplay"
extern const char* const OLUserDefaultsTestedAutoRichCampaignsKey;        // "OLUserDefaultsTestedAutoRichCampaignsKey"
extern const char* const OLUserDefaultsTestedManualRichCampaignsKey;      // "OLUserDefaultsTestedManualRichCampaignsKey"
extern const char* const OLUserDefaultsTestedCustomParamsKey;             // "OLUserDefaultsTestedCustomParamsKey"
extern const char* const OLUserDefaultsImplementedCustomParamsKey;        // "OLUserDefaultsImplementedCustomParamsKey"
extern const char* const OLUserDefaultsImplementedManualRichCampaignsKey;  // "OLUserDefaultsImplementedManualRichCampaignsKey"

// The page the rich-campaign tests show; the host may set Info.plist "OLValidatorTestPageURL".
std::string kOLValidatorTestPageURL();

class OLValidator {
public:
    // Called by every configuration: runs the check on "OLValidatorAuthQueue"
    // when debug mode is on or the force-display key is present, unless disabled.
    static void validateSetup();
    // Builds and shows the alert (on the main queue; a call from elsewhere goes there).
    static void displayValidator();
    static void disableValidator();

    // Status texts of the rows.
    static std::string APIKeyStatus();
    static std::string URLSchemeStatus();
    static std::string customParamsStatus();
    static std::string manualRichStatus();
    static std::string remoteNotificationAvailable();
    static std::string backgroundFetchAvailable();

    // Appends the row "<name>: <status>" (after a line break unless the
    // message is empty); whether the status is exactly "👍".
    static bool updateMessage(std::string& message, const std::string& status, const std::string& key);
    // "<title>  ✅" when tested, "<title>  ❔" otherwise.
    static std::string buttonTitle(const std::string& title, bool tested);

    // Button actions.
    static void testAutoRich();
    static void testManualRich();
    static void testCustomParams();
    static void sendDeviceIdMail();

    // The device identifier as UUID text, or the identifier's own text when it is not a UUID.
    static std::string deviceIdentifierText();

private:
    static void displayValidatorOnMain();
    static void testRich(bool autoDisplay, const char* testedKey);
};

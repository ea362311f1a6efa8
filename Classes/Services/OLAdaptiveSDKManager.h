// Other analytics libraries linked into the host: which of them are there
// (found by class and operation names only), and, when the host asks for it,
// the mirroring of their tracking calls as custom events named with the
// library's key. The library's own operation still runs afterwards with the
// same arguments.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime.h"
#include "Platform/Value.h"

extern const char* const OLSDKLocalyticsKey;       // "LL"
extern const char* const OLSDKUrbanAirshipKey;     // "UA"
extern const char* const OLSDKMixpanelKey;         // "MP"
extern const char* const OLSDKGoogleAnalyticsKey;  // "GA"
extern const char* const OLSDKTuneKey;             // "TU"
extern const char* const OLSDKSegmentKey;          // "SE"
extern const char* const OLSDKOmnitureKey;         // "OMN"
extern const char* const OLSDKFlurryKey;           // "FL"
extern const char* const OLSDKSwrveKey;            // "SW"
extern const char* const OLSDKKahunaKey;           // "KHN"
extern const char* const OLSDKAppboyKey;           // "AB"
extern const char* const OLSDKAmplitudeKey;        // "AMP"
extern const char* const TUSessionId;              // "_TUNE_session_id"
// User-defaults key where the Tune library keeps its user identifier.
extern const char* const TUUserId;                 // "_TUNE_user_id"

// The pattern "%@_%@" with the prefix and the text: ("LL", "purchase") gives "LL_purchase".
std::string prefixedWithString(const std::string& text, const std::string& prefix);

class OLAdaptiveSDKManager {
public:
    static std::shared_ptr<OLAdaptiveSDKManager> manager();

    // Keys of the libraries found, in the order "LL", "UA", "MP", "GA", "TU", "SE".
    std::vector<std::string> detectedSDKs();
    // Starts mirroring each of "LL", "UA", "MP", "GA", "SE" that `keys` (an
    // array of texts) holds, in that order; other keys are ignored.
    void fetchTagsFromSDKs(const platform::Value& keys);

    bool localyticsIsInstalled();
    bool urbanAirshipIsInstalled();
    bool mixpanelIsInstalled();
    bool googleAnalyticsIsInstalled();
    bool tuneIsInstalled();
    bool segmentIsInstalled();

    bool methodWithName(const std::string& selector, const std::string& className);
    // Puts `imp` in front of the class's operation: added under the side name
    // "__OLAdaptiveSDK_" and the operation's name, then the two implementations exchanged, so
    // the side name runs the library's own one.
    void replaceMethodWithName(const std::string& selector, platform::runtime::Implementation imp,
                               const std::string& types, const std::string& className);

    // Tune keeps a user identifier in the user defaults (re-read from disk) ...
    bool tuneIsConfigured();
    // ... equal to the device identifier's upper-case text.
    bool tuneIsCorrectlyConfigured();

    // Each once per process, whether the library is there or not.
    void trackLocalytics();
    void trackUrbanAirship();
    void trackMixpanel();
    void trackGoogleAnalytics();
    void trackSegment();

private:
    // Mirrors an operation whose first argument is the event name and second the details.
    void mirrorNamedEvents(const char* key, const std::string& selector, const char* types, const char* className);
};

// Logs sent by a companion Watch app, filed into Watch sessions (context 1).
#pragma once

#include "Platform/Value.h"

extern const char* const OLWatchKitRequestsKey;            // "OLWatchKitRequestsKey"
extern const char* const OLAskParentVersion;               // "OLAskParentVersion"
extern const char* const OLWatchKitDeviceSDKInstalledKey;  // "OLWatchKitDeviceSDKInstalledKey"
extern const double OLMaxWatchTimeInBackground;            // 45 s

class OLWatchManager {
public:
    // Makes and saves the log of a relay message: "name", "details", "type"
    // (0 to 3; a message of another type makes no log), "date" (the log's
    // date when it is a date, else now) and "context" (the Watch's session
    // information). Refusals are written to the console.
    static void parseOLWatchKitSDKRequest(const platform::Value& message);
    // "type" read as a signed 32-bit integer, from a number or a text.
    static std::int32_t logTypeOf(const platform::Value& type);
};

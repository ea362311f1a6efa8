// Device context: device identifier (kept in the keychain), API context,
// hardware model, interface idiom and the debug flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Mutex.h"

extern const char* const OLKeychainDeviceIdIdentifier;  // "OLKeychainDeviceIdIdentifier"
extern const char* const OLUserInterfaceIdiomPad;       // "pad"
extern const char* const OLUserInterfaceIdiomPhone;     // "phone"

class OLContextManager {
public:
    static std::shared_ptr<OLContextManager> manager();

    bool isDebug() const { return isDebug_.load(); }
    void setIsDebug(bool debug) { isDebug_.store(debug); }

    // The device identifier: from the keychain, or made and stored there on the
    // first launch; one per process, whatever the thread.
    std::string deviceId();
    // The identifier for a session of a context: the application's (0) is
    // deviceId(); another context's is the stored one, or nullopt when none is stored.
    std::optional<std::string> deviceIdForContext(std::int64_t context);
    // "DEV" or "PROD", fixed at the first call.
    std::string APIContext();
    // The hardware model name ("hw.machine").
    std::string platform();
    // "pad" on a tablet, "phone" otherwise.
    std::string userInterfaceIdiom();

private:
    std::atomic<bool> isDebug_{false};
    platform::Mutex mutex_;
    std::optional<std::string> deviceId_ OL_GUARDED_BY(mutex_);
    std::optional<std::string> apiContext_ OL_GUARDED_BY(mutex_);
};

// Device context: device identifier, API context, hardware model, idiom and the debug flag.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class OLContextManager {
public:
    static std::shared_ptr<OLContextManager> manager();

    bool isDebug() const { return isDebug_.load(); }
    void setIsDebug(bool debug) { isDebug_.store(debug); }

    // "DEV" in debug mode, else "PROD".
    std::string APIContext() const { return isDebug() ? "DEV" : "PROD"; }
    // The device identifier; not known before the keychain is wired in.
    std::optional<std::string> deviceId() const { return std::nullopt; }

private:
    std::atomic<bool> isDebug_{false};
};

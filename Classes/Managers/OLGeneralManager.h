// Process-wide state of the library: API key, switches, background flag.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

extern const double OLDefaultMaxBackgroundTimeWithinSession;

class OLGeneralManager {
public:
    static std::shared_ptr<OLGeneralManager> sharedGeneralManager();

    // The host's API key; nullopt until configured.
    std::optional<std::string> OLId();
    void setOLId(const std::optional<std::string>& key);

    std::optional<std::string> appGroup();
    void setAppGroup(const std::optional<std::string>& group);

    bool isInBackground() const { return isInBackground_.load(); }
    void setIsInBackground(bool b) { isInBackground_.store(b); }

    bool isPushInboxAvailable() const { return pushInbox_.load(); }
    void setIsPushInboxAvailable(bool b) { pushInbox_.store(b); }
    bool isInAppInboxAvailable() const { return inAppInbox_.load(); }
    void setIsInAppInboxAvailable(bool b) { inAppInbox_.store(b); }
    bool geoffencingActive() const { return geofencing_.load(); }
    void setGeoffencingActive(bool b) { geofencing_.store(b); }

    double maxBackgroundTimeWithinSession() const { return maxBackground_.load(); }
    void setMaxBackgroundTimeWithinSession(double seconds) { maxBackground_.store(seconds); }

    // Pass-through to the context manager.
    bool isDebug();
    void setIsDebug(bool debug);

    // The current customer identifier; nullopt when none is set.
    std::optional<std::string> currentUserId();

private:
    std::mutex mutex_;
    std::optional<std::string> olId_;
    std::optional<std::string> appGroup_;
    std::atomic<bool> isInBackground_{true};
    std::atomic<bool> pushInbox_{false};
    std::atomic<bool> inAppInbox_{false};
    std::atomic<bool> geofencing_{false};
    std::atomic<double> maxBackground_{120};
};

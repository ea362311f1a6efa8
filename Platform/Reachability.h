// Network reachability of one host, simulated: the device's network is a
// setting that tests and the demo change (Platform/testing/Reachability.h).
// It starts reachable over Wi-Fi.
// Every change calls each monitor's change handler and posts the change
// notification to its observers, on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class NetworkStatus { NotReachable, ReachableViaWiFi, ReachableViaWWAN };

// Name of the change notification.
inline constexpr const char* kOLNetworkReachabilityChangedNotification = "kOLNetworkReachabilityChangedNotification";

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    using Handler = std::function<void(Reachability&)>;
    using ObserverToken = long;

    // A monitor for one host name; monitors live for the process.
    static std::shared_ptr<Reachability> forHost(const std::string& hostName);

    const std::string& hostName() const { return host_; }
    NetworkStatus currentStatus() const;
    bool isReachable() const;
    // Reachable over the cellular network only.
    bool isCellularOnly() const;

    // Called on the main queue after every change.
    void setChangeHandler(Handler handler);

    // Observers of kOLNetworkReachabilityChangedNotification (main queue,
    // with the monitor that changed).
    static ObserverToken addObserver(Handler observer);
    static void removeObserver(ObserverToken token);

    // The device's network now.
    static NetworkStatus networkStatus();

    explicit Reachability(std::string host) : host_(std::move(host)) {}

private:
    std::string host_;
};

}  // namespace platform

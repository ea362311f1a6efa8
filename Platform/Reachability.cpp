/*
 * Simulates one network status shared by all monitors, whatever their host name. A status change
 * queues one main-queue block per monitor, which runs that monitor's change handler and then the
 * observers. All shared state sits behind one lock, which is released before callbacks run so that
 * they can query the status or change registrations.
 */
#include "Platform/Reachability.h"

#include <map>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/testing/Reachability.h"

namespace platform {

namespace {

struct Network {
    platform::Mutex m;
    NetworkStatus status OL_GUARDED_BY(m) = NetworkStatus::ReachableViaWiFi;
    std::vector<std::shared_ptr<Reachability>> monitors OL_GUARDED_BY(m);
    // Keyed by address; monitors from forHost stay in the list above, so their addresses aren't
    // reused.
    std::map<const Reachability*, Reachability::Handler> handlers OL_GUARDED_BY(m);
    std::map<Reachability::ObserverToken, Reachability::Handler> observers OL_GUARDED_BY(m);
    Reachability::ObserverToken nextToken OL_GUARDED_BY(m) = 1;
};

Network& N() {
    static Network* n = new Network;
    return *n;
}

}  // namespace

// Each call makes a new monitor, even for a repeated host name.
std::shared_ptr<Reachability> Reachability::forHost(const std::string& hostName) {
    auto monitor = std::make_shared<Reachability>(hostName);
    platform::MutexLock lock(N().m);
    N().monitors.push_back(monitor);
    return monitor;
}

NetworkStatus Reachability::currentStatus() const { return networkStatus(); }
bool Reachability::isReachable() const { return currentStatus() != NetworkStatus::NotReachable; }
bool Reachability::isCellularOnly() const { return currentStatus() == NetworkStatus::ReachableViaWWAN; }

void Reachability::setChangeHandler(Handler handler) {
    platform::MutexLock lock(N().m);
    N().handlers[this] = std::move(handler);
}

Reachability::ObserverToken Reachability::addObserver(Handler observer) {
    platform::MutexLock lock(N().m);
    auto token = N().nextToken++;
    N().observers[token] = std::move(observer);
    return token;
}

void Reachability::removeObserver(ObserverToken token) {
    platform::MutexLock lock(N().m);
    N().observers.erase(token);
}

NetworkStatus Reachability::networkStatus() {
    platform::MutexLock lock(N().m);
    return N().status;
}

namespace testing {

void setNetworkStatus(NetworkStatus status) {
    std::vector<std::shared_ptr<Reachability>> monitors;
    {
        platform::MutexLock lock(N().m);
        // Setting the current status again notifies nobody.
        if (N().status == status) return;
        N().status = status;
        monitors = N().monitors;
    }
    // Observers run once per monitor: two monitors and three observers give six calls, and with no
    // monitors none are called.
    for (auto& monitor : monitors) {
        dispatch::Queue::main().async([monitor] {
            Reachability::Handler handler;
            {
                platform::MutexLock lock(N().m);
                // Looked up when the block runs, so a handler replaced after the change was queued
                // is the one called. It also reads the status current at that time, which a later
                // change may have altered.
                if (auto it = N().handlers.find(monitor.get()); it != N().handlers.end()) handler = it->second;
            }
            if (handler) handler(*monitor);
            std::vector<Reachability::Handler> observers;
            {
                platform::MutexLock lock(N().m);
                // Copied after the change handler returns, so observers it adds or removes already
                // count here.
                for (auto& [token, o] : N().observers) observers.push_back(o);
            }
            for (auto& o : observers) o(*monitor);
        });
    }
}

}  // namespace testing

}  // namespace platform

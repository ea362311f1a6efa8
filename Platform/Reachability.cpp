/*
 * Simulates one network status that all monitors share, whatever their host name. A change stores
 * the new status and queues one main-queue block per registered monitor, which calls that
 * monitor's change handler first and the observers after it. Handlers are fetched when the block
 * runs and called outside the lock, so they may use this class freely.
 */
#include "Platform/Reachability.h"

#include <map>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/testing/Reachability.h"

namespace platform {

namespace {

struct Network {
    std::mutex m;
    NetworkStatus status = NetworkStatus::ReachableViaWiFi;
    // Filled by forHost; a Reachability constructed directly is not listed, so changes queue no
    // block for it. These references also keep the addresses used as keys in handlers valid.
    std::vector<std::shared_ptr<Reachability>> monitors;
    std::map<const Reachability*, Reachability::Handler> handlers;
    std::map<Reachability::ObserverToken, Reachability::Handler> observers;
    Reachability::ObserverToken nextToken = 1;
};

Network& N() {
    static Network* n = new Network;
    return *n;
}

}  // namespace

std::shared_ptr<Reachability> Reachability::forHost(const std::string& hostName) {
    auto monitor = std::make_shared<Reachability>(hostName);
    std::lock_guard lock(N().m);
    N().monitors.push_back(monitor);
    return monitor;
}

NetworkStatus Reachability::currentStatus() const { return networkStatus(); }
bool Reachability::isReachable() const { return currentStatus() != NetworkStatus::NotReachable; }
bool Reachability::isCellularOnly() const { return currentStatus() == NetworkStatus::ReachableViaWWAN; }

void Reachability::setChangeHandler(Handler handler) {
    std::lock_guard lock(N().m);
    // Replaces the earlier handler; an empty one turns the calls off, since the block tests it
    // first.
    N().handlers[this] = std::move(handler);
}

Reachability::ObserverToken Reachability::addObserver(Handler observer) {
    std::lock_guard lock(N().m);
    auto token = N().nextToken++;
    N().observers[token] = std::move(observer);
    return token;
}

void Reachability::removeObserver(ObserverToken token) {
    std::lock_guard lock(N().m);
    N().observers.erase(token);
}

NetworkStatus Reachability::networkStatus() {
    std::lock_guard lock(N().m);
    return N().status;
}

namespace testing {

void setNetworkStatus(NetworkStatus status) {
    std::vector<std::shared_ptr<Reachability>> monitors;
    {
        std::lock_guard lock(N().m);
        // Setting the same status again queues nothing.
        if (N().status == status) return;
        N().status = status;
        monitors = N().monitors;
    }
    for (auto& monitor : monitors) {
        // Observers are called once per monitor: with two monitors and one observer, a single
        // change calls the observer twice. The block holds no status, so after two quick changes
        // both blocks may read the latest one.
        dispatch::Queue::main().async([monitor] {
            Reachability::Handler handler;
            {
                std::lock_guard lock(N().m);
                if (auto it = N().handlers.find(monitor.get()); it != N().handlers.end()) handler = it->second;
            }
            if (handler) handler(*monitor);
            std::vector<Reachability::Handler> observers;
            {
                std::lock_guard lock(N().m);
                // Token order, which is the order of adding. An observer removed by an earlier one
                // in this round is still called from the copy.
                for (auto& [token, o] : N().observers) observers.push_back(o);
            }
            for (auto& o : observers) o(*monitor);
        });
    }
}

}  // namespace testing

}  // namespace platform

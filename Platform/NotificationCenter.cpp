/*
 * Keeps one list of observer entries behind a lock and calls the matching ones on the posting
 * thread. Adding appends, so the list order is the calling order. Posting copies the matching
 * handlers under the lock, then runs them with the lock released, so a handler may itself add,
 * remove or post.
 */
#include "Platform/NotificationCenter.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Mutex.h"

namespace platform {

struct NotificationCenter::Impl {
    struct Entry {
        long token;
        const void* observer;
        std::string name;
        // Shared with a running post, so a handler that removes its own entry isn't destroyed
        // while it executes.
        std::shared_ptr<Handler> handler;
    };
    mutable platform::Mutex mutex;
    std::vector<Entry> entries;
    long next = 1;
};

NotificationCenter::NotificationCenter() : impl_(new Impl) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never deleted, so it stays usable while static objects are destroyed at exit.
    static auto* c = new NotificationCenter;
    return *c;
}

long NotificationCenter::addObserver(const void* observer, const std::string& name, Handler handler) {
    platform::MutexLock lock(impl_->mutex);
    // Tokens only count up: an observer removed and added again gets a new one, and a post already
    // under way skips it.
    long token = impl_->next++;
    impl_->entries.push_back({token, observer, name, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    platform::MutexLock lock(impl_->mutex);
    auto& e = impl_->entries;
    e.erase(std::remove_if(e.begin(), e.end(),
                           [&](const Impl::Entry& x) { return x.observer == observer && (name.empty() || x.name == name); }),
            e.end());
}

void NotificationCenter::removeObserverToken(long token) {
    platform::MutexLock lock(impl_->mutex);
    auto& e = impl_->entries;
    e.erase(std::remove_if(e.begin(), e.end(), [&](const Impl::Entry& x) { return x.token == token; }), e.end());
}

bool NotificationCenter::isObserving(const void* observer, const std::string& name) const {
    platform::MutexLock lock(impl_->mutex);
    return std::any_of(impl_->entries.begin(), impl_->entries.end(),
                       [&](const Impl::Entry& x) { return x.observer == observer && x.name == name; });
}

// Handlers added during the post wait for the next one, as the list is copied first. With A and B
// registered, if A removes B, B's token is gone at its turn and B is skipped.
void NotificationCenter::post(const std::string& name, const void* object, Dictionary userInfo) {
    std::vector<std::pair<long, std::shared_ptr<Handler>>> handlers;
    {
        platform::MutexLock lock(impl_->mutex);
        for (auto& x : impl_->entries)
            if (x.name == name) handlers.emplace_back(x.token, x.handler);
    }
    Notification n{name, object, std::move(userInfo)};
    for (auto& entry : handlers) {
        auto token = entry.first;
        auto& h = entry.second;
        // An observer removed by an earlier handler of this post is not called.
        bool still;
        {
            platform::MutexLock lock(impl_->mutex);
            still = std::any_of(impl_->entries.begin(), impl_->entries.end(),
                                [&](const Impl::Entry& x) { return x.token == token; });
        }
        // An empty handler is skipped, since calling an empty std::function throws.
        if (still && *h) (*h)(n);
    }
}

}  // namespace platform

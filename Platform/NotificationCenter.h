// The default notification centre: observers by name, called on the posting
// thread in the order they were added. Safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "Platform/Value.h"

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, if any
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    static NotificationCenter& defaultCenter();

    // Adds `handler` for `name` on behalf of `observer` (any address that
    // identifies the observer). Returns a token for removeObserver.
    long addObserver(const void* observer, const std::string& name, Handler handler);
    // Removes the observer's handlers for `name`, or for every name when empty.
    // Removing an observer that never registered does nothing.
    void removeObserver(const void* observer, const std::string& name = {});
    void removeObserverToken(long token);
    bool isObserving(const void* observer, const std::string& name) const;
    void post(const std::string& name, const void* object = nullptr, Dictionary userInfo = {});

    struct Impl;

private:
    NotificationCenter();
    Impl* impl_;
};

}  // namespace platform

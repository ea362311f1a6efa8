// Device context: device identifier, API context, hardware model, idiom and the debug flag.
#pragma once

#include <atomic>
#include <memory>

class OLContextManager {
public:
    static std::shared_ptr<OLContextManager> manager();

    bool isDebug() const { return isDebug_.load(); }
    void setIsDebug(bool debug) { isDebug_.store(debug); }

private:
    std::atomic<bool> isDebug_{false};
};

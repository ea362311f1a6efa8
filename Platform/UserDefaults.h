// User defaults: the standard suite and named suites (app groups), each a
// JSON file in Library/Preferences. Values are the platform value type; dates
// and data survive a round trip, records cannot be stored.
#pragma once

#include <memory>
#include <string>

#include "Platform/Mutex.h"
#include "Platform/Value.h"

namespace platform {

class UserDefaults {
public:
    static std::shared_ptr<UserDefaults> standard();
    // A named suite; nullptr for an empty name. The same name gives the same object.
    static std::shared_ptr<UserDefaults> suite(const std::string& name);

    Value objectForKey(const std::string& key);
    // A null value removes the key. Every change is written through to the file.
    void setObject(const Value& value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    bool boolForKey(const std::string& key);
    std::int64_t integerForKey(const std::string& key);
    double doubleForKey(const std::string& key);
    std::string stringForKey(const std::string& key);

    // Writes pending changes and reads again what others (the Settings app, an
    // extension) wrote to the file meanwhile.
    bool synchronize();

    explicit UserDefaults(std::string fileName);

private:
    void loadLocked() OL_REQUIRES(mutex_);
    bool storeLocked(const std::string& key, const Value* value) OL_REQUIRES(mutex_);

    std::string fileName_;
    platform::Mutex mutex_;
    Dictionary values_ OL_GUARDED_BY(mutex_);
};

}  // namespace platform

/*
 * Keeps the bundle's facts in one process-wide object: an info dictionary seeded with defaults,
 * and named localisation tables that callers fill. The identifier accessors go through the general
 * key lookup and setter, which take the mutex themselves.
 */
#include "Platform/Bundle.h"

#include <utility>

namespace platform {

Bundle& Bundle::main() {
    // Never deleted, so code that runs during static destruction can still use it.
    static Bundle* b = new Bundle;
    return *b;
}

Bundle::Bundle() {
    info_ = Dictionary{{"CFBundleIdentifier", "com.example.host"},
                       {"CFBundleShortVersionString", "1.0"},
                       {"CFBundleVersion", "1"},
                       {"CFBundleName", "Host"}};
}

std::string Bundle::bundleIdentifier() { return objectForInfoDictionaryKey("CFBundleIdentifier").stringOr(); }

void Bundle::setBundleIdentifier(const std::string& id) { setInfoValue(id, "CFBundleIdentifier"); }

Value Bundle::infoDictionary() {
    platform::MutexLock lock(mutex_);
    return info_;
}

void Bundle::setInfoDictionary(const Value& info) {
    platform::MutexLock lock(mutex_);
    // Anything but a dictionary becomes an empty one, so later keyed access has a dictionary to
    // work on.
    info_ = info.isDictionary() ? info : Value(Dictionary{});
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) {
    platform::MutexLock lock(mutex_);
    return std::as_const(info_)[key];
}

void Bundle::setInfoValue(const Value& value, const std::string& key) {
    platform::MutexLock lock(mutex_);
    // Null removes the key instead of storing a null under it.
    if (value.isNull())
        info_.erase(key);
    else
        info_[key] = value;
}

std::string Bundle::localizedString(const std::string& key, const std::string& defaultValue,
                                    const std::string& table) {
    platform::MutexLock lock(mutex_);
    auto t = tables_.find(table);
    if (t != tables_.end()) {
        const Value& v = std::as_const(t->second)[key];
        // An entry that is not text falls through to the default, as a missing key does.
        if (auto s = v.string()) return *s;
    }
    return defaultValue.empty() ? key : defaultValue;
}

void Bundle::setLocalizationTable(const std::string& table, const Dictionary& entries) {
    platform::MutexLock lock(mutex_);
    // Replaces the whole table; earlier entries are not merged in.
    tables_[table] = entries;
}

}  // namespace platform

// Facts of the host's main bundle: identifier, versions, Info.plist and the
// localisation table "InfoPlist". The simulated host sets them at start.
#pragma once

#include <string>

#include "Platform/Mutex.h"
#include "Platform/Value.h"

namespace platform {

class Bundle {
public:
    static Bundle& main();

    std::string bundleIdentifier();
    void setBundleIdentifier(const std::string& id);

    // The Info.plist dictionary. "CFBundleIdentifier", "CFBundleShortVersionString"
    // and "CFBundleVersion" live in it.
    Value infoDictionary();
    void setInfoDictionary(const Value& info);
    Value objectForInfoDictionaryKey(const std::string& key);
    void setInfoValue(const Value& value, const std::string& key);

    std::string shortVersion() { return objectForInfoDictionaryKey("CFBundleShortVersionString").stringOr(); }
    std::string buildVersion() { return objectForInfoDictionaryKey("CFBundleVersion").stringOr(); }

    // Localised text of `key` in `table`; a missing key (with an empty default) gives the key.
    std::string localizedString(const std::string& key, const std::string& defaultValue, const std::string& table);
    void setLocalizationTable(const std::string& table, const Dictionary& entries);

private:
    Bundle();
    platform::Mutex mutex_;
    Value info_ OL_GUARDED_BY(mutex_);
    Dictionary tables_ OL_GUARDED_BY(mutex_);
};

}  // namespace platform

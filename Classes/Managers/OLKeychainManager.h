// Thin layer over the device keychain for the library's generic-password item.
#pragma once

#include <optional>
#include <string>

#include "Platform/Keychain.h"
#include "Platform/Value.h"

// The keychain service of the library's items (a setting; reverse-DNS text).
extern const char* const OLKeychainServiceName;

class OLKeychainManager {
public:
    // Class, account, generic attribute and service of an identifier's item.
    static platform::KeychainAttributes newSearchDictionary(const std::string& identifier);
    // The item's value, or nullopt; a failing lookup writes its status at developer level.
    static std::optional<platform::Data> searchKeychainCopyMatching(const std::string& identifier,
                                                                    platform::KeychainStatus* status = nullptr);
    // The same lookup with the identifier's attributes and no accessibility attribute.
    static std::optional<platform::Data> searchOldStyleKeychainCopyMatching(const std::string& identifier,
                                                                            platform::KeychainStatus* status = nullptr);
    static std::optional<platform::Data> searchKeychainCopyMatchingWithSearchDict(
        const platform::KeychainAttributes& search, platform::KeychainStatus* status = nullptr);
    // Adds the item with the value as UTF-8 bytes, accessible always.
    static bool createKeychainValue(const std::string& value, const std::string& identifier);
    // Makes the identifier's item accessible always; the stored value is kept (the argument is not used).
    static bool updateKeychainValue(const std::string& value, const std::string& identifier);
    // Deletes the identifier's item; true also when there was none.
    static bool deleteOldStyleKeychainValueWithIdentifier(const std::string& identifier);
};

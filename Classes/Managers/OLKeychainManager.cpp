/*
 * Reads, adds and removes generic-password items in the system keychain, each addressed by a text
 * identifier. Every operation builds its query from the same attribute set, so an item added under
 * an identifier is found and removed under it too. The code keeps no state of its own, and
 * keychain failures come back as a status, an empty result or false.
 */
#include "Managers/OLKeychainManager.h"

#include "Managers/OLConsoleLogManager.h"

using platform::Keychain;
using platform::KeychainAttributes;
using platform::KeychainStatus;

const char* const OLKeychainServiceName = "com.ostrelsoft.sdk.keychain";

namespace {
platform::Data bytes(const std::string& s) { return platform::Data(s.begin(), s.end()); }
}  // namespace

KeychainAttributes OLKeychainManager::newSearchDictionary(const std::string& identifier) {
    KeychainAttributes a;
    a.itemClass = platform::kKeychainClassGenericPassword;
    // Account and generic both carry the identifier's bytes, and the service name is fixed.
    // Changing any of these would leave items stored earlier out of reach.
    a.account = bytes(identifier);
    a.generic = bytes(identifier);
    a.service = OLKeychainServiceName;
    return a;
}

std::optional<platform::Data> OLKeychainManager::searchKeychainCopyMatchingWithSearchDict(
    const KeychainAttributes& search, KeychainStatus* status) {
    platform::Data value;
    KeychainStatus st = Keychain::copyMatching(search, &value);
    // The status is handed out before the success test, so a caller can tell a missing item from
    // another failure; both answer nullopt.
    if (status) *status = st;
    if (st != KeychainStatus::Success) {
        OL_LOG_DEV("OSStatus from SecItemCopyMatching != 0 : %ld", static_cast<long>(st));
        return std::nullopt;
    }
    return value;
}

std::optional<platform::Data> OLKeychainManager::searchKeychainCopyMatching(const std::string& identifier,
                                                                            KeychainStatus* status) {
    return searchKeychainCopyMatchingWithSearchDict(newSearchDictionary(identifier), status);
}

std::optional<platform::Data> OLKeychainManager::searchOldStyleKeychainCopyMatching(const std::string& identifier,
                                                                                    KeychainStatus* status) {
    return searchKeychainCopyMatchingWithSearchDict(newSearchDictionary(identifier), status);
}

bool OLKeychainManager::createKeychainValue(const std::string& value, const std::string& identifier) {
    auto attributes = newSearchDictionary(identifier);
    // Set only on the attributes being added. The search dictionary leaves it out, so lookups do
    // not name an accessibility.
    attributes.accessibility = platform::keychain_access::kAlways;
    return Keychain::add(attributes, bytes(value)) == KeychainStatus::Success;
}

bool OLKeychainManager::updateKeychainValue(const std::string& /*value*/, const std::string& identifier) {
    return Keychain::update(newSearchDictionary(identifier), std::string(platform::keychain_access::kAlways)) ==
           KeychainStatus::Success;
}

bool OLKeychainManager::deleteOldStyleKeychainValueWithIdentifier(const std::string& identifier) {
    auto st = Keychain::remove(newSearchDictionary(identifier));
    // An item that was not there counts as deleted, so the call can be repeated.
    return st == KeychainStatus::Success || st == KeychainStatus::ItemNotFound;
}

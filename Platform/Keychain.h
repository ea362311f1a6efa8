// The device keychain: generic-password items kept in a file of the sandbox
// (outside Documents and Library, so that a reinstall of the host keeps them)
// with owner-only permissions. Tests pre-seed items, lock the device and make
// additions fail through Platform/testing/Keychain.h.
#pragma once

#include <optional>
#include <string>

#include "Platform/Value.h"

namespace platform {

// The statuses the library reads, with the device's numeric values.
enum class KeychainStatus : long {
    Success = 0,
    ItemNotFound = -25300,
    DuplicateItem = -25299,
    InteractionNotAllowed = -25308,
    Param = -50,
};

// Accessibility classes of an item.
namespace keychain_access {
inline constexpr const char* kAlways = "dk";                 // also while the device is locked
inline constexpr const char* kWhenUnlocked = "ak";           // only while unlocked
inline constexpr const char* kAfterFirstUnlock = "ck";       // after the first unlock since boot
}  // namespace keychain_access

inline constexpr const char* kKeychainClassGenericPassword = "genp";

// The attributes of an item, or a query over them: an attribute left unset in
// a query matches any value.
struct KeychainAttributes {
    std::string itemClass = kKeychainClassGenericPassword;
    std::optional<Data> account;
    std::optional<Data> generic;
    std::optional<std::string> service;
    std::optional<std::string> accessibility;
};

struct KeychainItem {
    KeychainAttributes attributes;
    Data value;
};

class Keychain {
public:
    // One match, its value returned.
    static KeychainStatus copyMatching(const KeychainAttributes& query, Data* value);
    // Adds an item; the class, account and service identify it (DuplicateItem when taken).
    // An item without accessibility gets "when unlocked".
    static KeychainStatus add(const KeychainAttributes& attributes, const Data& value);
    // Changes the accessibility (when given) and the value (when given) of every match.
    static KeychainStatus update(const KeychainAttributes& query, const std::optional<std::string>& accessibility,
                                 const std::optional<Data>& value = std::nullopt);
    // Deletes every match.
    static KeychainStatus remove(const KeychainAttributes& query);
};

}  // namespace platform

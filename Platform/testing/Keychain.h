// Keychain controls: lock the device, make additions fail, pre-seed and read
// the stored items.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Keychain.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// A locked device refuses (InteractionNotAllowed) every access to an item that
// is not always accessible, and additions that are not "always".
void setKeychainLocked(bool locked);
bool keychainLocked();
// While set, every add answers this status and stores nothing.
void setKeychainAddFailure(std::optional<KeychainStatus> status);
// Stores an item as it is, replacing an item with the same identity.
void seedKeychainItem(const KeychainItem& item);
std::vector<KeychainItem> keychainItems();
void removeAllKeychainItems();
// The file that holds the items.
std::string keychainFilePath();

}  // namespace platform::testing

// The simulated keychain: statuses, matching, the locked device, failing
// additions and the owner-only file that keeps the items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Keychain.h"
#include "support/Fixture.h"
#include "Platform/testing/Keychain.h"

using platform::Keychain;
using platform::KeychainAttributes;
using platform::KeychainStatus;

namespace {

// Exercises the simulated keychain through its four operations, add, copyMatching, update and
// remove, and checks the status each one answers. Helpers build the attributes, which serve both
// as the description of a new item and as the query that finds it. The testing hooks look at the
// stored items directly, lock the device, force additions to fail and seed an item. Lock and
// forced failure are switches that stay on until a test turns them off.
class KeychainTest : public oltest::SandboxTest {};

// Takes the text up to its first zero byte, because the argument is built from a C string.
platform::Data bytes(const std::string& s) { return platform::Data(s.begin(), s.end()); }

// Account and generic get the same bytes and the service is fixed, so two items differ by account.
// With no accessibility given the attribute stays unset, which as a query means that any
// accessibility matches.
KeychainAttributes item(const char* account, const char* accessibility = nullptr) {
    KeychainAttributes a;
    a.account = bytes(account);
    a.generic = bytes(account);
    a.service = "com.example.service";
    if (accessibility) a.accessibility = accessibility;
    return a;
}

TEST_F(KeychainTest, StatusesOfAddCopyUpdateAndDelete) {
    platform::Data out;
    EXPECT_EQ(Keychain::copyMatching(item("a"), &out), KeychainStatus::ItemNotFound);
    EXPECT_EQ(Keychain::add(item("a", platform::keychain_access::kAlways), bytes("one")), KeychainStatus::Success);
    // The clash is found although this call names no accessibility, and the first value, "one",
    // stays in place.
    EXPECT_EQ(Keychain::add(item("a"), bytes("two")), KeychainStatus::DuplicateItem);
    EXPECT_EQ(Keychain::copyMatching(item("a"), &out), KeychainStatus::Success);
    EXPECT_EQ(out, bytes("one"));
    // A query attribute must match; one left out matches anything.
    EXPECT_EQ(Keychain::copyMatching(item("a", platform::keychain_access::kWhenUnlocked), &out),
              KeychainStatus::ItemNotFound);
    // Only the service is set, so the query finds item "a" without naming its account.
    KeychainAttributes anyAccount;
    anyAccount.service = "com.example.service";
    EXPECT_EQ(Keychain::copyMatching(anyAccount, &out), KeychainStatus::Success);

    EXPECT_EQ(Keychain::update(item("b"), std::string(platform::keychain_access::kAlways)),
              KeychainStatus::ItemNotFound);
    // The first argument selects the item and the second is its new accessibility; the value is
    // left as it was.
    EXPECT_EQ(Keychain::update(item("a"), std::string(platform::keychain_access::kAfterFirstUnlock)),
              KeychainStatus::Success);
    EXPECT_EQ(platform::testing::keychainItems().at(0).attributes.accessibility,
              std::string(platform::keychain_access::kAfterFirstUnlock));
    EXPECT_EQ(platform::testing::keychainItems().at(0).value, bytes("one"));

    EXPECT_EQ(Keychain::remove(item("a")), KeychainStatus::Success);
    EXPECT_EQ(Keychain::remove(item("a")), KeychainStatus::ItemNotFound);
    EXPECT_TRUE(platform::testing::keychainItems().empty());
}

TEST_F(KeychainTest, LockedDeviceRefusesItemsThatAreNotAlwaysAccessible) {
    // Both items go in before the lock, because a locked device refuses the addition of "new"
    // further down.
    Keychain::add(item("locked", platform::keychain_access::kWhenUnlocked), bytes("x"));
    Keychain::add(item("always", platform::keychain_access::kAlways), bytes("y"));
    platform::testing::setKeychainLocked(true);
    platform::Data out;
    // The query names no accessibility, so the refusal comes from the stored item's own setting.
    // The item is reported as locked, not as missing.
    EXPECT_EQ(Keychain::copyMatching(item("locked"), &out), KeychainStatus::InteractionNotAllowed);
    EXPECT_EQ(Keychain::update(item("locked"), std::string(platform::keychain_access::kAlways)),
              KeychainStatus::InteractionNotAllowed);
    EXPECT_EQ(Keychain::copyMatching(item("always"), &out), KeychainStatus::Success);
    EXPECT_EQ(out, bytes("y"));
    EXPECT_EQ(Keychain::add(item("new"), bytes("z")), KeychainStatus::InteractionNotAllowed);
    platform::testing::setKeychainLocked(false);
    EXPECT_EQ(Keychain::copyMatching(item("locked"), &out), KeychainStatus::Success);
}

TEST_F(KeychainTest, FailingAddStoresNothing) {
    // The given status is what add answers until the hook is reset with nullopt.
    platform::testing::setKeychainAddFailure(KeychainStatus::Param);
    EXPECT_EQ(Keychain::add(item("a"), bytes("x")), KeychainStatus::Param);
    EXPECT_TRUE(platform::testing::keychainItems().empty());
    platform::testing::setKeychainAddFailure(std::nullopt);
    EXPECT_EQ(Keychain::add(item("a"), bytes("x")), KeychainStatus::Success);
}

TEST_F(KeychainTest, ItemsLiveInAnOwnerOnlyFileOutsideTheAppFolders) {
    // The space after \x02 ends the hexadecimal escape, so the value is two control bytes followed
    // by plain text.
    platform::KeychainItem seeded{item("seeded", platform::keychain_access::kAlways), bytes("\x01\x02 value")};
    platform::testing::seedKeychainItem(seeded);
    struct stat st {};
    ASSERT_EQ(stat(platform::testing::keychainFilePath().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(platform::testing::keychainFilePath().find(platform::Sandbox::library().string()), std::string::npos);
    // A reinstall empties Documents and Library; the keychain stays.
    platform::Sandbox::removeItem(platform::Sandbox::library());
    platform::Data out;
    EXPECT_EQ(Keychain::copyMatching(item("seeded"), &out), KeychainStatus::Success);
    EXPECT_EQ(out, seeded.value);
}

}  // namespace

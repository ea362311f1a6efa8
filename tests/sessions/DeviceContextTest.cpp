// Device identity in the keychain, the API context, the interface idiom and
// the session information.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Bundle.h"
#include "Platform/Carrier.h"
#include "Platform/Device.h"
#include "Platform/Keychain.h"
#include "Managers/OLContextManager.h"
#include "Managers/OLKeychainManager.h"
#include "SessionsSupport.h"
#include "support/CaseName.h"
#include "Platform/UserDefaults.h"
#include "Platform/Uuid.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Keychain.h"

using namespace sessiontest;
using platform::Keychain;
using platform::KeychainStatus;

namespace {

// The fixture holds no state of its own. Each case arranges the simulated keychain or device
// before its first call to the shared managers, because the identifier and the API context are
// both kept from their first answer on.
class DeviceContextTest : public oltest::SandboxTest {};

// Keychain values, accounts and generic attributes are compared as raw data, one byte per
// character with no terminator: "ab" becomes two bytes.
platform::Data bytes(const std::string& s) { return platform::Data(s.begin(), s.end()); }

// An item as an earlier install would have left it. Its attributes start from the manager's own
// search dictionary so that the manager's lookup finds it; the accessibility is then replaced and
// the identifier becomes the value.
platform::KeychainItem storedItem(const std::string& id, const char* accessibility) {
    platform::KeychainItem item;
    item.attributes = OLKeychainManager::newSearchDictionary(OLKeychainDeviceIdIdentifier);
    item.attributes.accessibility = accessibility;
    item.value = bytes(id);
    return item;
}

TEST_F(DeviceContextTest, FirstLaunchMakesAndStoresTheIdentifier) {
    auto cm = OLContextManager::manager();
    // The Watch has none before the application made one.
    EXPECT_FALSE(cm->deviceIdForContext(1));
    // This call makes the identifier. Context 1 has to be asked before it, since afterwards there
    // is an identifier to find.
    std::string id = cm->deviceId();
    // The parser must return the very same text, so the identifier is a valid UUID already in the
    // parser's own form.
    EXPECT_EQ(platform::parseUUID(id), id);
    auto items = platform::testing::keychainItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value, bytes(id));
    EXPECT_EQ(items[0].attributes.accessibility, std::string(platform::keychain_access::kAlways));
    EXPECT_EQ(items[0].attributes.account, bytes("OLKeychainDeviceIdIdentifier"));
    EXPECT_EQ(items[0].attributes.generic, bytes("OLKeychainDeviceIdIdentifier"));
    EXPECT_EQ(items[0].attributes.service, std::string(OLKeychainServiceName));
    // Cached: the keychain is not asked again.
    platform::testing::removeAllKeychainItems();
    EXPECT_EQ(cm->deviceId(), id);
    EXPECT_EQ(cm->deviceIdForContext(0), id);
}

TEST_F(DeviceContextTest, ReinstallKeepsTheIdentifierAndMakesItAlwaysReadable) {
    // The seeded item is readable only while the device is unlocked, so the accessibility check at
    // the end can pass only if the item was changed.
    platform::testing::seedKeychainItem(storedItem("11111111-2222-3333-4444-555555555555", platform::keychain_access::kWhenUnlocked));
    EXPECT_EQ(OLContextManager::manager()->deviceIdForContext(1), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(OLContextManager::manager()->deviceId(), "11111111-2222-3333-4444-555555555555");
    auto items = platform::testing::keychainItems();
    // Still one item: the accessibility was changed without leaving a second entry beside the old
    // one.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attributes.accessibility, std::string(platform::keychain_access::kAlways));
}

TEST_F(DeviceContextTest, LockedKeychainGivesATemporaryIdentityAndStoresNothing) {
    platform::testing::seedKeychainItem(storedItem("11111111-2222-3333-4444-555555555555", platform::keychain_access::kWhenUnlocked));
    // Locked after seeding: an identifier exists but cannot be read, which differs from a first
    // launch with an empty keychain.
    platform::testing::setKeychainLocked(true);
    auto cm = OLContextManager::manager();
    std::string id = cm->deviceId();
    EXPECT_NE(id, "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(platform::parseUUID(id), id);
    // One identity for the whole process, the context-0 path included.
    EXPECT_EQ(cm->deviceIdForContext(0), id);
    platform::testing::setKeychainLocked(false);
    auto items = platform::testing::keychainItems();
    ASSERT_EQ(items.size(), 1u);
    // The seeded value is intact, so the temporary identifier did not overwrite the one that later
    // launches should find.
    EXPECT_EQ(items[0].value, bytes("11111111-2222-3333-4444-555555555555"));
}

TEST_F(DeviceContextTest, FailedAddStillGivesOneIdentityToEveryThread) {
    // With every add refused, the keychain cannot be what makes the threads agree; the identity
    // has to be shared in memory.
    platform::testing::setKeychainAddFailure(KeychainStatus::Param);
    auto cm = OLContextManager::manager();
    // Sized before the threads start, so each thread writes only its own element and needs no
    // lock. Growing it while they run would move the elements under them.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = i % 2 ? cm->deviceId() : cm->deviceIdForContext(0).value_or(""); });
    // All threads are joined before the results are read. Odd ones used deviceId(), even ones the
    // context-0 path, where a missing identifier becomes "" and fails the comparison.
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_TRUE(platform::testing::keychainItems().empty());
    platform::testing::setKeychainAddFailure(std::nullopt);
}

TEST_F(DeviceContextTest, APIContextIsFixedAtTheFirstCall) {
    platform::testing::setHardwareModel("x86_64");
    EXPECT_EQ(OLContextManager::manager()->APIContext(), "DEV");
    platform::testing::setHardwareModel("iPhone9,3");
    EXPECT_EQ(OLContextManager::manager()->APIContext(), "DEV");
    // The platform follows the new model, which shows that the unchanged "DEV" was kept from the
    // first call.
    EXPECT_EQ(OLContextManager::manager()->platform(), "iPhone9,3");
}

// The context is fixed at its first call, so each case runs in a process of its own.
struct APIContextCase {
    const char* what;
    // Set before the first APIContext() call and inverted after it.
    bool debugAtFirstCall;
    const char* context;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type.
void PrintTo(const APIContextCase& c, std::ostream* os) { *os << c.what; }

class DeviceAPIContextTest : public oltest::SandboxTest, public ::testing::WithParamInterface<APIContextCase> {};

TEST_P(DeviceAPIContextTest, DeviceAPIContextIsProdUnlessDebug) {
    auto cm = OLContextManager::manager();
    // On a simulator model the context can be "DEV" without the debug flag, so the "off" case
    // would prove nothing there.
    ASSERT_EQ(cm->platform(), "iPhone9,3");  // a device, not a simulator
    cm->setIsDebug(GetParam().debugAtFirstCall);
    EXPECT_EQ(cm->APIContext(), GetParam().context);
    // A later change of the flag changes nothing.
    cm->setIsDebug(!GetParam().debugAtFirstCall);
    // For "off", the flag goes from false to true and the answer stays "PROD"; for "on", it goes
    // from true to false and stays "DEV".
    EXPECT_EQ(cm->APIContext(), GetParam().context);
}

INSTANTIATE_TEST_SUITE_P(Debug, DeviceAPIContextTest,
                         ::testing::Values(APIContextCase{"off", false, "PROD"}, APIContextCase{"on", true, "DEV"}),
                         oltest::CaseName());

TEST_F(DeviceContextTest, InterfaceIdiom) {
    // The first pair fixes the element type for the braced ones after it. The "tv" idiom is
    // reported as "phone".
    for (auto [idiom, expected] : {std::pair{"pad", "pad"}, {"phone", "phone"}, {"tv", "phone"}}) {
        platform::testing::setInterfaceIdiom(idiom);
        EXPECT_EQ(OLContextManager::manager()->userInterfaceIdiom(), expected) << idiom;
    }
}

TEST_F(DeviceContextTest, SessionInformation) {
    platform::testing::setTimeZone("Europe/Paris", 3600);
    platform::testing::setPreferredLanguages({"fr-FR", "en"});
    platform::Bundle::main().setBundleIdentifier("com.example.app");
    platform::Bundle::main().setInfoValue("2.1", "CFBundleShortVersionString");
    platform::Bundle::main().setInfoValue("210", "CFBundleVersion");
    auto general = OLGeneralManager::sharedGeneralManager();
    auto semaphore = general->sessionInfoSemaphore();
    ASSERT_TRUE(semaphore);
    // A zero timeout only polls: nothing has been signalled before the information is first built.
    EXPECT_FALSE(semaphore->wait(0));

    Value info = general->sessionInfo();
    // This wait takes the signal given by sessionInfo(), so the last check of the test can tell
    // whether the context variant added another.
    EXPECT_TRUE(semaphore->wait(0));
    EXPECT_EQ(info["deviceId"], Value(general->deviceId()));
    EXPECT_EQ(info["deviceType"], Value("iPhone9,3"));
    EXPECT_EQ(info["OS"], Value(platform::Device::current().systemVersion()));
    EXPECT_EQ(info["lang"], Value("fr-FR"));
    EXPECT_EQ(info["jailbroken"], Value(false));
    EXPECT_EQ(info["deviceModel"], Value("iPhone9,3"));
    EXPECT_EQ(info["timezone"], Value(3600));
    EXPECT_EQ(info["timezoneName"], Value("Europe/Paris"));
    EXPECT_EQ(info["bundleId"], Value("com.example.app"));
    EXPECT_EQ(info["bundleVersion"], Value("2.1"));
    EXPECT_EQ(info["buildNumber"], Value("210"));
    EXPECT_EQ(info["interfaceIdiom"], Value("phone"));
    EXPECT_EQ(info["sessionTimeout"], Value(120.0));
    EXPECT_EQ(info["sdkVersion"], Value("5.3.0"));
    EXPECT_EQ(info["sdkPlatform"], Value("iOS"));
    // No SIM card: no carrier codes.
    EXPECT_FALSE(info.contains("MCC"));
    EXPECT_FALSE(info.contains("MNC"));

    // Set after the first dictionary was built; the codes appear in the next one, so they are not
    // kept from the earlier call.
    platform::testing::setCarrier(platform::CarrierCodes{"208", "01"});
    Value watch = general->sessionInfoForContext(1);
    EXPECT_EQ(watch["MCC"], Value("208"));
    EXPECT_EQ(watch["MNC"], Value("01"));
    EXPECT_FALSE(watch.contains("timezoneName"));
    // The context variant signals nothing.
    EXPECT_FALSE(semaphore->wait(0));
}

TEST_F(DeviceContextTest, WrongKeyFlagBelongsToTheKey) {
    auto general = OLGeneralManager::sharedGeneralManager();
    general->setOLId("A");
    EXPECT_FALSE(general->APIKeySeemsWrong());
    general->setAPIKeySeemsWrong();
    EXPECT_TRUE(general->APIKeySeemsWrong());
    // The flag is stored under a key that ends in the current id, here "A". With "B" set, another
    // key is looked up and the flag reads false.
    EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey("OLUserDefaultsWrongAPIKeyKeyA"));
    general->setOLId("B");
    EXPECT_FALSE(general->APIKeySeemsWrong());
}

}  // namespace

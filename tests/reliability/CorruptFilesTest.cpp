// Launches on a sandbox whose stored files were damaged after an earlier
// launch (a child process) wrote them: each file truncated at a seeded offset,
// overwritten with seeded garbage, or replaced by JSON of the wrong shape.
// The library starts, says in the console what it dropped, keeps what still
// parses, sets a damaged store aside for a new one, delivers a new event and
// keeps a new inbox message.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "App/OLInbox.h"
#include "App/OLOstrelsoft.h"
#include "Managers/OLInBoxManager.h"
#include "Model/OLCampaign.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/SystemLog.h"
#include "InboxSeed.h"
#include "ReliabilitySupport.h"
#include "delivery/DeliveryFixture.h"
#include "support/CaseName.h"
#include "support/Spawn.h"

using namespace platform;
using reliabilitytest::inboxCampaign;
using reliabilitytest::inboxPush;
using reliabilitytest::integrity;
using reliabilitytest::storedCampaign;
namespace fs = std::filesystem;

namespace {

enum class Damage { Truncated, Garbage, WrongShape };

struct CorruptCase {
    const char* name;
    const char* file;  // below the sandbox root
    Damage damage;
    unsigned seed;
    // A console line that must name the loss ("" when nothing need be dropped:
    // SQLite itself ignores a damaged write-ahead log).
    const char* console;
    bool seedLogsKept;  // the earlier launch's queued logs are still delivered
    bool attributesKept = true;  // and its queued user attribute
};
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

const char* const kRequestFile = "Library/Caches/.OLData.json";
const char* const kStore = "Library/ostrelsoft.sqlite";
const char* const kStoreWal = "Library/ostrelsoft.sqlite-wal";
const char* const kAttributes = "Library/Caches/OLUserAttributeArchivePath";
const char* const kKeychain = "Keychain/keychain.json";
const char* const kInboxInApp = "Library/OLInBoxInAppPath";
const char* const kInboxPush = "Library/OLInBoxPushPath";
const char* const kDefaults = "@defaults";  // the standard suite's file, found at run time

class CorruptFilesTest : public oltest::BackendTest, public ::testing::WithParamInterface<CorruptCase> {
protected:
    fs::path fileOf(const CorruptCase& c) const {
        if (std::string(c.file) != kDefaults) return sandbox_ / c.file;
        for (auto& entry : fs::directory_iterator(sandbox_ / "Library" / "Preferences"))
            if (entry.path().extension() == ".json") return entry.path();
        return {};
    }

    // The earlier launch: logs refused, so they stay queued.
    void seedSandbox() {
        backend_->setCampaigns(Value(Dictionary{{"camp-1", storedCampaign()}}));
        backend_->setStandingReply("logs", olbackend::reply(500));
        auto run = oltest::runChild({oltest::siblingProgram("ol-reliability-host"), "seed", sandbox_.string(), domain()});
        ASSERT_EQ(run.exitCode(), 0) << run.description();
        backend_->clearReplies();
        backend_->clearRecords();
    }

    static void damage(const fs::path& path, const CorruptCase& c) {
        auto bytes = Sandbox::readFile(path);
        ASSERT_TRUE(bytes && !bytes->empty()) << path << " was not written by the earlier launch";
        std::mt19937 random(c.seed);
        std::string out;
        switch (c.damage) {
            case Damage::Truncated:
                out = bytes->substr(0, std::uniform_int_distribution<std::size_t>(1, bytes->size() - 1)(random));
                break;
            case Damage::Garbage: {
                out.resize(std::uniform_int_distribution<std::size_t>(1, 8192)(random));
                for (auto& ch : out) ch = static_cast<char>(random());
                break;
            }
            case Damage::WrongShape: {
                // Arrays get elements of every wrong kind in front of what they held;
                // anything else becomes such an array.
                auto parsed = json::parse(*bytes);
                Array list{Value(42), Value("text"), Value(Array{}), Value(Dictionary{{"requests", 7}, {"logs", "x"}})};
                if (parsed && parsed->isArray())
                    for (auto& e : *parsed->array()) list.push_back(e);
                out = *json::write(Value(std::move(list)));
                break;
            }
        }
        std::error_code ec;
        fs::remove(path, ec);
        ASSERT_TRUE(Sandbox::writeFileAtomically(path, out));
    }

    static std::vector<std::string> identifiersOf(const std::optional<std::vector<OLMessagePtr>>& messages) {
        std::vector<std::string> out;
        for (auto& m : messages.value_or(std::vector<OLMessagePtr>{})) out.push_back(m->identifier.value_or("?"));
        return out;
    }

    std::vector<std::string> receivedEvents() const {
        std::vector<std::string> out;
        for (auto& log : backend_->receivedLogs())
            if (log["logType"].intOr(-1) == 2) out.push_back(log["logName"].stringOr());
        return out;
    }
};

TEST_P(CorruptFilesTest, StartsKeepsWhatParsesAndStillDelivers) {
    const auto& c = GetParam();
    seedSandbox();
    if (HasFatalFailure()) return;
    auto path = fileOf(c);
    damage(path, c);
    if (HasFatalFailure()) return;
    backend_->setCampaigns(Value(Dictionary{{"camp-1", storedCampaign()}}));

    // With the delegate proxy, as the attribute cycle starts on becoming active.
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, true, false, Value()));
    OLOstrelsoft::storeMessagesPush(true, true);
    platform::testing::launchApplication();
    settle();
    ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("after"), Value()));
    for (int i = 0; i < 30; ++i) advance(61);
    settle();

    auto events = receivedEvents();
    auto has = [&](const std::string& name) { return std::count(events.begin(), events.end(), name); };
    EXPECT_EQ(has("after"), 1) << "a new event is delivered once";
    for (const char* seedLog : {"seed-1", "seed-2", "seed-3"})
        EXPECT_EQ(has(seedLog), c.seedLogsKept ? 1 : 0) << seedLog;
    bool attributeSent = false;
    for (auto& r : backend_->requests("attribute_values"))
        if (r.body.find("\"tier\"") != std::string::npos) attributeSent = true;
    EXPECT_EQ(attributeSent, c.attributesKept) << "the earlier launch's attribute";
    // The inbox keeps the earlier launch's messages unless their file no
    // longer parses (then it is set aside, not overwritten), and keeps new ones.
    using Ids = std::vector<std::string>;
    auto lost = [&](const char* file) { return std::string(c.file) == file && c.damage != Damage::WrongShape; };
    Ids inApp = lost(kInboxInApp) ? Ids{} : Ids{"inbox-1"};
    Ids push = lost(kInboxPush) ? Ids{} : Ids{"push-1"};
    EXPECT_EQ(identifiersOf(OLInApp::all()), inApp);
    EXPECT_EQ(identifiersOf(OLPush::all()), push);
    EXPECT_TRUE(OLInBoxManager::shouldSaveInAppWithId(inboxCampaign("inbox-2")));
    EXPECT_TRUE(OLInBoxManager::shouldSavePushWithNotification(inboxPush("push-2")));
    inApp.push_back("inbox-2");
    push.push_back("push-2");
    EXPECT_EQ(identifiersOf(OLInApp::all()), inApp);
    EXPECT_EQ(identifiersOf(OLPush::all()), push);
    auto inbox = OLInBoxManager::sharedInBoxManager();
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->allInAppData().value_or(Array{}).size(), inApp.size()) << "the in-app archive holds them";
    EXPECT_EQ(inbox->allPushData().value_or(Array{}).size(), push.size()) << "the push archive holds them";
    for (const char* file : {kInboxInApp, kInboxPush})
        EXPECT_EQ(fs::exists(sandbox_ / (std::string(file) + ".unreadable")), lost(file)) << file;

    // Said once the damaged file was read (the inbox reads its files when first used).
    if (*c.console) {
        auto lines = oltest::logLinesContaining(c.console);
        EXPECT_FALSE(lines.empty()) << "no console line with \"" << c.console << "\"";
    }
    // The store in use passes its check and holds the campaign again.
    EXPECT_EQ(integrity(sandbox_ / kStore), "ok");
    EXPECT_NE(OLCampaign::campaignWithId("camp-1"), nullptr);
}

constexpr auto T = Damage::Truncated;
constexpr auto G = Damage::Garbage;
constexpr auto W = Damage::WrongShape;

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFilesTest,
    ::testing::Values(
        CorruptCase{"RequestFileTruncated", kRequestFile, T, 1801, "request file unreadable", false},
        CorruptCase{"RequestFileGarbage", kRequestFile, G, 1802, "request file unreadable", false},
        CorruptCase{"RequestFileWrongShape", kRequestFile, W, 1803, "request file: dropped 4", true},
        CorruptCase{"StoreTruncated", kStore, T, 1804, "campaign store failed its check", true},
        CorruptCase{"StoreGarbage", kStore, G, 1805, "campaign store failed its check", true},
        CorruptCase{"StoreWrongShape", kStore, W, 1806, "campaign store failed its check", true},
        CorruptCase{"StoreWalTruncated", kStoreWal, T, 1807, "", true},
        CorruptCase{"StoreWalGarbage", kStoreWal, G, 1808, "", true},
        CorruptCase{"StoreWalWrongShape", kStoreWal, W, 1809, "", true},
        CorruptCase{"AttributesTruncated", kAttributes, T, 1810, "user attribute archive unreadable", true, false},
        CorruptCase{"AttributesGarbage", kAttributes, G, 1811, "user attribute archive unreadable", true, false},
        CorruptCase{"AttributesWrongShape", kAttributes, W, 1812, "user attribute archive: dropped 4", true},
        CorruptCase{"KeychainTruncated", kKeychain, T, 1813, "keychain file unreadable", true},
        CorruptCase{"KeychainGarbage", kKeychain, G, 1814, "keychain file unreadable", true},
        CorruptCase{"KeychainWrongShape", kKeychain, W, 1815, "keychain file: dropped 4", true},
        CorruptCase{"DefaultsTruncated", kDefaults, T, 1816, "user defaults file unreadable", true},
        CorruptCase{"DefaultsGarbage", kDefaults, G, 1817, "user defaults file unreadable", true},
        CorruptCase{"DefaultsWrongShape", kDefaults, W, 1818, "user defaults file unreadable", true},
        CorruptCase{"InboxInAppTruncated", kInboxInApp, T, 1819, "inbox archive unreadable", true},
        CorruptCase{"InboxInAppGarbage", kInboxInApp, G, 1820, "inbox archive unreadable", true},
        CorruptCase{"InboxInAppWrongShape", kInboxInApp, W, 1821, "inbox archive: dropped 4", true},
        CorruptCase{"InboxPushTruncated", kInboxPush, T, 1822, "inbox archive unreadable", true},
        CorruptCase{"InboxPushGarbage", kInboxPush, G, 1823, "inbox archive unreadable", true},
        CorruptCase{"InboxPushWrongShape", kInboxPush, W, 1824, "inbox archive: dropped 4", true}),
    oltest::CaseName());

}  // namespace

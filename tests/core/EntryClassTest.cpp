/*
 * Drives the SDK's public entry class as a host app would and checks what comes of it: return
 * values, lines in the system log, logs accepted for sending, and the request file. Log calls are
 * queued, so a test calls settle() before it reads the accepted logs or the file. Configuration is
 * the turning point in several cases: some settings work only before it, others only after, and it
 * may put the SDK's own object in place of the application's delegate. Log lines are counted, not
 * just looked for, so a message given twice fails as well.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "App/OLOstrelsoft.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Services/OLRequestManager.h"
#include "Platform/UserDefaults.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/SystemLog.h"
#include "support/DeepValue.h"
#include "support/Fixture.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/SystemLog.h"
#include "Platform/testing/UserDefaults.h"
#include "support/RequestManagerView.h"

using platform::Date;
using platform::Dictionary;
using platform::Value;

class EntryClassTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        oltest::SandboxTest::SetUp();
        // Debug output is on from the start because many expected lines are debug lines; a test
        // about quiet output turns it off itself.
        OLOstrelsoft::setDebugState(true);
    }
};

TEST_F(EntryClassTest, EventAndErrorRefusals) {
    // Details of exactly the size that makes the event's wire form 60000 bytes.
    auto probe = OLLog::logWithType(2, "big", "");
    // The probe has the same name and type but empty details, so its size is the fixed part of the
    // wire form. Each "x" then adds one byte: if the probe took 100 bytes, 59900 of them would
    // reach 60000, which is still accepted, and one more is refused.
    std::size_t exact = 60000 - probe->JSONDataSize();
    struct Case {
        const char* what;
        Value name;
        Value details;
        bool event;
        bool error;
        // Null means that no line is checked, not that the call succeeds: a name that is nil or a
        // number is refused too.
        const char* message;  // the debug line that explains a refusal
    } cases[] = {
        {"text details", "n", "d", true, true, nullptr},
        {"dictionary details", "n", Value(Dictionary{{"k", 1}}), true, true, nullptr},
        {"nil details", "n", Value(), true, true, nullptr},
        {"number details", "n", 3, false, false, "not of required type"},
        {"array details", "n", Value(platform::Array{1}), false, false, "not of required type"},
        {"nil name", Value(), "d", false, false, nullptr},
        {"number name", 7, "d", false, false, nullptr},
        {"wire form of 60000 bytes", "big", std::string(exact, 'x'), true, true, nullptr},
        {"wire form of 60001 bytes", "big", std::string(exact + 1, 'x'), false, false, "exceed allowed size"},
    };
    for (const auto& c : cases) {
        platform::testing::clearSystemLog();
        EXPECT_EQ(OLOstrelsoft::logEventWithName(c.name, c.details), c.event) << c.what;
        EXPECT_EQ(OLOstrelsoft::logErrorWithName(c.name, c.details), c.error) << c.what;
        if (c.message) {
            // The log is cleared for each case, so two lines mean one from the event call and one
            // from the error call.
            EXPECT_EQ(oltest::logLinesContaining(c.message).size(), 2u) << c.what;
        }
    }
    settle();
    // Only the accepted ones reached intake, each as one event and one error.
    auto logs = OLRequestManagerTestView::acceptedLogs();
    // Four of the nine cases are accepted, each as an event followed by an error. Index 4 is thus
    // the event of the third accepted case, whose nil details were stored as an empty string.
    ASSERT_EQ(logs.size(), 8u);
    EXPECT_EQ(logs[0]->type(), 2);
    EXPECT_EQ(logs[1]->type(), 1);
    EXPECT_EQ(logs[4]->details(), Value(""));
}

TEST_F(EntryClassTest, DeeplyNestedDetailsAreOfNoRequiredType) {
    OLOstrelsoft::configureWithId("KEY", std::nullopt, false, true, Value(), true);
    settle();
    platform::testing::clearSystemLog();
    {
        // Deep enough to overflow any recursive copy: refused before it is copied.
        oltest::NestedValue deep(10000);
        EXPECT_FALSE(OLOstrelsoft::logEventWithName("deep", deep.value));
        EXPECT_FALSE(OLOstrelsoft::logErrorWithName("deep", deep.value));
        // One level past the limit, to pin the exact border; the limit itself is accepted further
        // down.
        oltest::NestedValue justTooDeep(OLMaxLogDetailsDepth + 1);
        EXPECT_FALSE(OLOstrelsoft::logEventWithName("deep", justTooDeep.value));
        EXPECT_FALSE(OLLog::detailsHaveRequiredType(justTooDeep.value));
    }
    // Two event calls and one error call were refused. The direct check of the details only
    // answers and adds no line of its own.
    EXPECT_EQ(oltest::logLinesContaining("ERROR: Log details are not of required type").size(), 2u);
    EXPECT_EQ(oltest::logLinesContaining("Error details are not of required type").size(), 1u);
    settle();
    for (const auto& log : OLRequestManagerTestView::acceptedLogs())
        EXPECT_NE(log->name(), "deep");

    // The deepest details taken in fit in the request file with its own levels, and read back.
    oltest::NestedValue deepest(OLMaxLogDetailsDepth);
    ASSERT_TRUE(OLOstrelsoft::logEventWithName("deepest", deepest.value));
    settle();
    auto text = platform::Sandbox::readFile(OLGeneralManager::sharedGeneralManager()->serializationFileName());
    ASSERT_TRUE(text);
    auto file = platform::json::parse(*text);
    ASSERT_TRUE(file);
    // The file is an array of sessions with the current one last, and the newest log is at the end
    // of that session's queue. Other logs may come before it, so both are taken from the end.
    const Value& queue = (*file)[file->size() - 1]["requests"]["OLRequestTypeSendLog"];
    Value details = queue[queue.size() - 1]["data"]["OLRequestDataKeyLog"]["details"];
    // An equal depth shows that nothing was cut off on the way to the file.
    EXPECT_EQ(platform::json::depth(details), OLMaxLogDetailsDepth);
    oltest::dismantle(details);
}

TEST_F(EntryClassTest, SuccessMessagesShowCutAndGivenNames) {
    // The name has 256 characters. The event line shows the 255 that are kept, with the closing
    // quote right after a single "b", while the error line shows the name as it was given.
    std::string longName = std::string(254, 'a') + "bb";
    EXPECT_TRUE(OLOstrelsoft::logEventWithName(longName, Value()));
    EXPECT_TRUE(OLOstrelsoft::logErrorWithName(longName, Value()));
    EXPECT_EQ(oltest::logLinesContaining("logged custom event \"" + std::string(254, 'a') + "b\" with").size(), 1u);
    EXPECT_EQ(oltest::logLinesContaining("logged custom error \"" + longName + "\"").size(), 1u);
}

class HostDelegate : public platform::ApplicationDelegate {
public:
    // Answers for one operation only, so the test can tell what the proxy passes on for the host
    // from what it handles itself.
    bool respondsTo(Operation op) const override { return op == Operation::DidEnterBackground; }
    void applicationDidEnterBackground(platform::Application&) override { backgrounds++; }
    int backgrounds = 0;
};

TEST_F(EntryClassTest, ConfigurationTakesOverTheDelegateOnce) {
    // Without an identifier, configuration is refused and leaves nothing behind; the count of
    // "configured" lines at the end relies on that.
    EXPECT_FALSE(OLOstrelsoft::configureWithId(std::nullopt, std::nullopt, true, false, Value()));
    EXPECT_FALSE(OLGeneralManager::sharedGeneralManager()->OLId());

    auto host = std::make_shared<HostDelegate>();
    auto& app = platform::Application::shared();
    app.setDelegate(host);
    ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", "", true, false, Value()));
    EXPECT_EQ(OLOstrelsoft::applicationDelegate(), host);
    EXPECT_EQ(app.delegate(), OLOstrelsoft::sharedOL());
    // A second configuration keeps the host's delegate, never the proxy itself.
    ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", "group.example", true, false, Value()));
    EXPECT_EQ(OLOstrelsoft::applicationDelegate(), host);
    EXPECT_EQ(OLGeneralManager::sharedGeneralManager()->appGroup(), "group.example");
    // The host still gets what it implements, and nothing else.
    platform::testing::enterBackground();
    EXPECT_EQ(host->backgrounds, 1);
    // The host does not implement this one. The proxy still answers yes because the SDK needs the
    // call itself, to queue the logs checked below. Nobody needs WillResignActive, so that is
    // answered no.
    EXPECT_TRUE(OLOstrelsoft::sharedOL()->respondsTo(platform::ApplicationDelegate::Operation::WillTerminate));
    EXPECT_FALSE(OLOstrelsoft::sharedOL()->respondsTo(platform::ApplicationDelegate::Operation::WillResignActive));
    // Termination queues the terminated log before the end of the session.
    platform::testing::enterForeground();
    settle();
    platform::testing::terminateApplication();
    settle();
    auto snapshot = OLRequestManagerTestView::sessionsSnapshot();
    ASSERT_GE(snapshot.size(), 1u);
    const Value& logs = snapshot[snapshot.size() - 1]["requests"]["OLRequestTypeSendLog"];
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2]["data"]["OLRequestDataKeyLog"]["name"], Value(OLLogNameApplicationTerminated));
    EXPECT_EQ(logs[logs.size() - 1]["data"]["OLRequestDataKeyLog"]["name"], Value(OLLogNameEndSession));
    // The line break right after "configured" leaves out the debug form, which goes on with " -
    // DEBUG MODE ON". There are two lines for the two accepted configurations.
    EXPECT_EQ(oltest::logLinesContaining("OL: Ostrelmark SDK version 5.3.0 configured\n").size(), 2u);
}

TEST_F(EntryClassTest, ConfigurationWithoutAutomaticIntegrationLeavesTheDelegate) {
    auto host = std::make_shared<HostDelegate>();
    platform::Application::shared().setDelegate(host);
    ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", std::nullopt, false, true, Value(), true));
    // The campaign store was opened (and created) by configuration.
    EXPECT_TRUE(std::filesystem::exists(sandbox_ / "Library" / "ostrelsoft.sqlite"));
    // With automatic integration off nothing is taken over, so there is no host delegate to report
    // and the application keeps its own.
    EXPECT_EQ(OLOstrelsoft::applicationDelegate(), nullptr);
    EXPECT_EQ(platform::Application::shared().delegate(), host);
    EXPECT_EQ(oltest::logLinesContaining("OL DEBUG: Disabled crash reporting as requested").size(), 1u);
    EXPECT_EQ(oltest::logLinesContaining("OL: Ostrelmark SDK version 5.3.0 configured - DEBUG MODE ON").size(), 1u);
}

TEST_F(EntryClassTest, SettingsAndQueries) {
    auto general = OLGeneralManager::sharedGeneralManager();
    // Each of these is refused and the value stays at 120. NaN needs its own case because every
    // ordered comparison with it is false, so a plain test for negative numbers lets it pass.
    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        OLOstrelsoft::setMaxBackgroundTimeWithinSession(bad);
        EXPECT_EQ(general->maxBackgroundTimeWithinSession(), 120);
    }
    OLOstrelsoft::setMaxBackgroundTimeWithinSession(30);
    EXPECT_EQ(general->maxBackgroundTimeWithinSession(), 30);
    EXPECT_EQ(oltest::logLinesContaining("maximum background time within session set to 30 seconds").size(), 1u);

    // Before configuration this only logs a hint and changes no setting; the same call after
    // configuration takes effect.
    OLOstrelsoft::storeMessagesPush(true, true);
    EXPECT_FALSE(general->isPushInboxAvailable());
    EXPECT_EQ(oltest::logLinesContaining("Please configure Ostrelmark before initialising the campaign storage\n"
                                         "For more information check ")
                  .size(),
              1u);
    OLOstrelsoft::configureWithId("KEY", std::nullopt, false, false, Value());
    OLOstrelsoft::storeMessagesPush(true, false);
    EXPECT_TRUE(general->isPushInboxAvailable());
    EXPECT_FALSE(general->isInAppInboxAvailable());

    platform::testing::writeUserDefaultsExternally("", "OLCampaignParamsContentKey", Value(Dictionary{{"promo", "x"}}));
    EXPECT_EQ(OLOstrelsoft::lastPushCampaignParams(), Value(Dictionary{{"promo", "x"}}));
    // Reading the parameters also removes them, so the second call gets an empty dictionary: a
    // campaign's parameters are handed out once.
    EXPECT_EQ(OLOstrelsoft::lastPushCampaignParams(), Value(Dictionary{}));
    // Whatever else was stored answers a dictionary, and is removed all the same.
    for (const Value& stored : {Value("promo=x"), Value(7), Value(platform::Array{"a"})}) {
        platform::testing::writeUserDefaultsExternally("", "OLCampaignParamsContentKey", stored);
        EXPECT_EQ(OLOstrelsoft::lastPushCampaignParams(), Value(Dictionary{})) << stored.description();
        EXPECT_TRUE(platform::UserDefaults::standard()->objectForKey("OLCampaignParamsContentKey").isNull());
    }

    auto uuid = OLOstrelsoft::deviceUUID();
    ASSERT_TRUE(uuid);
    EXPECT_EQ(*uuid, general->deviceId());
    EXPECT_EQ(OLOstrelsoft::sdkVersion(), "5.3.0");
    // The number holds only major and minor: "5.3.0" becomes 5.3.
    EXPECT_DOUBLE_EQ(OLOstrelsoft::sdkVersionNumber(), 5.3);
    // The version header says the same at compile time.
    EXPECT_EQ(OLOstrelsoft::sdkVersion(), OSTRELSOFT_VERSION_STRING);
    EXPECT_EQ(std::to_string(OSTRELSOFT_VERSION_MAJOR) + "." + std::to_string(OSTRELSOFT_VERSION_MINOR) + "." +
                  std::to_string(OSTRELSOFT_VERSION_PATCH),
              OSTRELSOFT_VERSION_STRING);
    OLOstrelsoft::setDebugState(false);
    EXPECT_FALSE(OLOstrelsoft::debugState());
}

TEST_F(EntryClassTest, EnvironmentChangesOnlyBeforeConfiguration) {
    std::string before = OLOstrelsoft::APIURL();
    OLOstrelsoft::setEnvironment("staging");
    EXPECT_EQ(OLOstrelsoft::environment(), "staging");
    std::string staged = OLOstrelsoft::APIURL();
    EXPECT_NE(staged, before);
    EXPECT_NE(staged.find("staging"), std::string::npos);
    OLOstrelsoft::configureWithId("KEY", std::nullopt, false, false, Value());
    // None would otherwise be a change of environment. After configuration it is ignored, and the
    // name and the URL both stay on staging.
    OLOstrelsoft::setEnvironment(std::nullopt);
    EXPECT_EQ(OLOstrelsoft::environment(), "staging");
    EXPECT_EQ(OLOstrelsoft::APIURL(), staged);
    EXPECT_EQ(oltest::logLinesContaining("OL: setEnvironment cannot be called after configure !").size(), 1u);
}

TEST_F(EntryClassTest, SendAllPossibleLogsSavesEveryKindInOrder) {
    OLOstrelsoft::sendAllPossibleLogs();
    settle();
    auto logs = OLRequestManagerTestView::acceptedLogs();
    // The positions checked below pin the order of the calls, so adding a kind of log in the
    // middle moves the later indexes.
    ASSERT_EQ(logs.size(), 16u);
    EXPECT_EQ(logs[0]->name(), OLLogNameEnterBackground);
    EXPECT_EQ(logs[3]->details(), Value("None"));
    EXPECT_EQ(logs[11]->details(), Value(Dictionary{{"campaignID", "btnID"}}));
    EXPECT_EQ(logs[13]->type(), 1);
    EXPECT_EQ(logs[13]->name(), OLLogNameCrash);
    EXPECT_EQ(logs[14]->name(), "Custom Error by user");
    EXPECT_EQ(logs[15]->name(), "Custom Event by user");
}

TEST_F(EntryClassTest, ConsoleLevelsAndLineFormats) {
    OLOstrelsoft::setDebugState(false);
    OL_LOG_DEBUG("hidden %d", 1);
    OL_LOG_DEV("never in the delivered build");
    // 2.25 is exact in binary and lies halfway between 2.2 and 2.3; printf rounding goes to the
    // even digit, hence 2.2 below.
    OL_LOG("shown %@ %d %.1f", Value("text"), 3, 2.25);
    OL_LOG(nullptr);
    OLOstrelsoft::setDebugState(true);
    OL_LOG_DEBUG("now %s", std::string("visible"));
    // The whole log is compared, which also proves that the hidden debug line, the developer line
    // and the null format left nothing.
    EXPECT_EQ(platform::testing::systemLogEntries(), (std::vector<std::string>{"OL: shown text 3 2.2\n", "OL DEBUG: now visible\n"}));
    EXPECT_EQ(OLConsoleLogManager::lineFor("OL DEV", "m", "/a/b/File.cpp", 12, true), "OL DEV <File.cpp:12>: m\n");
    // A message with a percent sign from outside is never read as a format.
    OL_LOG("%@", Value("100% %@ %d"));
    EXPECT_EQ(platform::testing::systemLogEntries().back(), "OL: 100% %@ %d\n");
}

// The console is echoed to standard error unless the host turns that off, as
// a device shows its system log to the developer.
TEST_F(EntryClassTest, ConsoleIsEchoedToStandardErrorUntilTurnedOff) {
    auto capture = sandbox_ / "stderr.txt";
    // Text still buffered must go to the real standard error first, or it would end up in the
    // captured file and break the exact comparison.
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the redirection, so a failed open ends the test with standard error still in
    // place.
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    EXPECT_TRUE(platform::SystemLog::echo());
    OL_LOG("seen on the terminal");
    platform::SystemLog::setEcho(false);
    OL_LOG("kept in the system log only");
    // Flushed again while the file is still in place, so that the echoed line cannot reach the
    // terminal instead.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    platform::SystemLog::setEcho(true);

    EXPECT_EQ(platform::Sandbox::readFile(capture.string()).value_or(""), "OL: seen on the terminal\n");
    EXPECT_EQ(oltest::logLinesContaining("kept in the system log only").size(), 1u);
}

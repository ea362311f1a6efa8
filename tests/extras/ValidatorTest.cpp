// The integration validator over the loopback backend: its gate, its report
// for a host set up fully and for one missing each item, and its buttons.
#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Reachability.h"
#include "Platform/testing/SystemLog.h"
#include "Platform/testing/UrlOpening.h"
#include "Managers/OLContextManager.h"
#include "Managers/OLKeychainManager.h"
#include "Platform/Keychain.h"
#include "Platform/Runtime.h"
#include "Platform/testing/Keychain.h"
#include "Services/OLAdaptiveSDKManager.h"
#include "Services/OLValidator.h"
#include "delivery/DeliveryFixture.h"
#include "support/CaseName.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using HostOperation = OLOstrelsoftDelegate::HostOperation;

namespace {

// Holds a newline followed by 27 en dashes and no newline at the end, so the text after a
// separator has to bring its own "\n", as expectedMessage and the Tune test do.
const std::string kDashes = [] {
    std::string s = "\n";
    for (int i = 0; i < 27; ++i) s += "\u2013";
    return s;
}();

// The host's application delegate, with the optional methods it is given.
class Host : public OLOstrelsoftDelegate {
public:
    // Reads the two flags at the time of the call, so a test can add or remove a method on the
    // live delegate just by flipping params or rich before the next dialog. Operations other than
    // these two are answered with false.
    bool respondsToHost(HostOperation op) const override {
        return (op == HostOperation::ShouldHandleParameters && params) ||
               (op == HostOperation::ShouldHandleWebViewUrl && rich);
    }
    // The EXPECT and ASSERT checks run inside the callback, so a wrong argument is reported even
    // in tests that never look at calls. The parameters are recorded before the checks, and a
    // failed ASSERT_TRUE leaves just this method.
    void ostrelsoftShouldHandleParameters(const Value& parameters, const std::optional<std::string>& action,
                                          const std::optional<std::string>& title,
                                          std::function<void()> completion) override {
        calls.push_back(parameters);
        EXPECT_FALSE(action);
        EXPECT_FALSE(title);
        // A host may call what it is handed.
        ASSERT_TRUE(completion);
        completion();
    }
    bool params = true;
    bool rich = true;
    // Kept in order of arrival, null parameters included: the button test expects a null entry
    // first and the dictionary second.
    std::vector<Value> calls;
};

// A host whose set-up lacks nothing.
void setUpHost(bool urlScheme = true, bool backgroundModes = true) {
    // The main bundle is shared state. A later call overwrites both keys, which lets the table of
    // missing items switch a feature off in one round and on again in the next.
    auto& bundle = platform::Bundle::main();
    bundle.setBundleIdentifier("com.example.host");
    // The first entry never matches, so a validator that looked at the first URL type alone would
    // fail the complete set-up. Without urlScheme the list is still there but lacks the bundle
    // identifier, which is the case reported as "not set".
    Array schemes{Value(Dictionary{{"CFBundleURLSchemes", Value(Array{"other"})}})};
    if (urlScheme) schemes.push_back(Value(Dictionary{{"CFBundleURLSchemes", Value(Array{"com.example.host"})}}));
    bundle.setInfoValue(Value(schemes), "CFBundleURLTypes");
    // The negative case leaves an array holding "audio", so the modes themselves must be looked
    // for and not merely the key. Both modes come and go together, which is why expectedMessage
    // takes a single text for the two lines.
    bundle.setInfoValue(backgroundModes ? Value(Array{"remote-notification", "fetch"}) : Value(Array{"audio"}),
                        "UIBackgroundModes");
}

// Builds the whole message, so a comparison also covers the order of lines and the separators. The
// identifier is read at the time of the call, so call this after configure. The dialog shows the
// identifier in upper case, so this fits one without lower-case letters; the legacy identifier
// test compares a prefix instead.
std::string expectedMessage(const std::string& connection, bool debug, const std::string& scheme,
                            const std::string& params, const std::string& rich, const std::string& modes) {
    return "Device ID:\n" + OLValidator::deviceIdentifierText() + "\nConnection with server: " + connection +
           (debug ? "\n(currently sending in debug mode)" : "\n(currently sendind in release mode)") +
           "\nURL Scheme: " + scheme + kDashes + "\nOptional delegate methods:\nCustom params: " + params +
           "\nRich campaigns: " + rich + kDashes + "\nCapabilities Project:\nRemote notification: " + modes +
           "\nBackground Fetch: " + modes;
}

// Returns the validator's dialogs among all alerts shown so far, told apart by the start of their
// title. Dismissed ones still count, so a test compares totals: 1 after the first dialog, 2 after
// the next.
std::vector<platform::ShownAlert> validatorAlerts() {
    std::vector<platform::ShownAlert> out;
    for (auto& a : platform::testing::shownAlerts())
        if (a.title.rfind("Ostrelmark setup:\n", 0) == 0) out.push_back(a);
    return out;
}

class ValidatorTest : public oltest::BackendTest {
protected:
    void configure(bool debug, bool automatise = true) {
        // The delegate has to be in place before configuring and launching, because the first
        // dialog can appear during settle() and reports on the delegate's methods.
        platform::Application::shared().setDelegate(host_);
        ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", std::nullopt, automatise, debug, Value(), true));
        platform::testing::launchApplication();
        settle();
    }
    // Shows the dialog again and answers it.
    platform::ShownAlert redisplay() {
        while (platform::testing::alertOnScreen()) platform::testing::tapCancel();
        // Asks for the dialog directly, past the gate: the release mode case gets one with debug
        // off, and no 5 s wait is needed.
        OLValidator::displayValidator();
        settle();
        auto alerts = validatorAlerts();
        EXPECT_FALSE(alerts.empty());
        // A method that returns a value cannot use ASSERT, so an empty list is reported by the
        // EXPECT above and answered with a blank alert, as back() on an empty vector is undefined.
        return alerts.empty() ? platform::ShownAlert{} : alerts.back();
    }
    // Shared with the application as its delegate, so changes made through this pointer are seen
    // by the library at once.
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
};

}  // namespace

TEST_F(ValidatorTest, AHostWithEverythingSetUpInDebugMode) {
    setUpHost();
    // Cleared before configuring, so that the single version line counted below belongs to this
    // configuration.
    platform::testing::clearSystemLog();
    configure(true);
    // Shown once the backend confirmed the key, without waiting out the 5 s.
    auto alerts = validatorAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(backend_->count("deployment"), 1u);
    EXPECT_EQ(alerts[0].title, "Ostrelmark setup:\nlooks OK \U0001F44F");
    EXPECT_EQ(alerts[0].message, expectedMessage("\U0001F44D", true, "\U0001F44D", "implemented \U0001F44D",
                                                 "implemented \U0001F44D", "Activated"));
    EXPECT_EQ(alerts[0].cancelTitle, "dismiss");
    // The order matters beyond this test: pressAlertOther takes the position in this list, so 0 is
    // the automatic rich test, 2 the custom parameters and 3 the e-mail. The question mark stands
    // for a test not yet run and becomes a check mark afterwards.
    EXPECT_EQ(alerts[0].otherTitles,
              (std::vector<std::string>{"test auto rich campaign  \u2754", "test manual rich campaign  \u2754",
                                        "test custom params  \u2754", "Send device ID by e-mail"}));
    // The version line came before the dialog.
    auto lines = oltest::logLinesContaining("configured - DEBUG MODE ON");
    EXPECT_EQ(lines.size(), 1u);
    // The presence of each method is what is recorded.
    auto defaults = platform::UserDefaults::standard();
    EXPECT_TRUE(defaults->boolForKey(OLUserDefaultsImplementedCustomParamsKey));
    EXPECT_TRUE(defaults->boolForKey(OLUserDefaultsImplementedManualRichCampaignsKey));
}

TEST_F(ValidatorTest, AHostMissingEachItem) {
    setUpHost();
    configure(true);
    struct Case {
        const char* what;
        bool scheme, modes, params, rich, debug;
        // Among these items the URL scheme alone makes the title "incomplete". Missing background
        // modes or delegate methods change their own line and leave the title at "looks OK".
        bool complete;
        std::string message;
    } cases[] = {
        {"no URL scheme", false, true, true, true, true, false,
         expectedMessage("\U0001F44D", true, "not set", "implemented \U0001F44D", "implemented \U0001F44D",
                         "Activated")},
        {"no background modes", true, false, true, true, true, true,
         expectedMessage("\U0001F44D", true, "\U0001F44D", "implemented \U0001F44D", "implemented \U0001F44D",
                         "No activated")},
        {"no custom-parameter method", true, true, false, true, true, true,
         expectedMessage("\U0001F44D", true, "\U0001F44D", "not handled", "implemented \U0001F44D", "Activated")},
        {"no rich-page method", true, true, true, false, true, true,
         expectedMessage("\U0001F44D", true, "\U0001F44D", "implemented \U0001F44D", "Automatic only", "Activated")},
        {"release mode", true, true, true, true, false, true,
         expectedMessage("\U0001F44D", false, "\U0001F44D", "implemented \U0001F44D", "implemented \U0001F44D",
                         "Activated")},
    };
    // Each round sets all five inputs anew, so nothing switched off by one case leaks into the
    // next. The key is confirmed once, before the loop.
    for (const auto& c : cases) {
        setUpHost(c.scheme, c.modes);
        host_->params = c.params;
        host_->rich = c.rich;
        OLOstrelsoft::setDebugState(c.debug);
        auto alert = redisplay();
        EXPECT_EQ(alert.message, c.message) << c.what;
        EXPECT_EQ(alert.title, c.complete ? "Ostrelmark setup:\nlooks OK \U0001F44F"
                                          : "Ostrelmark setup:\nincomplete \U0001F615")
            << c.what;
    }
}

TEST_F(ValidatorTest, ARefusedKeyAndNoNetwork) {
    setUpHost();
    // Set before configuring, so that "KEY" is already unknown to the backend when it is first
    // checked.
    backend_->setValidApiKeys({"OTHER"});
    configure(true);
    auto alerts = validatorAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].message.find("\nConnection with server: Wrong API Key\n"), std::string::npos);
    EXPECT_EQ(alerts[0].title, "Ostrelmark setup:\nincomplete \U0001F615");

    // Without a network nothing answers: the dialog still comes, 5 s after it was asked for.
    platform::testing::setNetworkStatus(platform::NetworkStatus::NotReachable);
    // Drops the refusal remembered from the first half, so that the second dialog can report the
    // missing network instead of a wrong key.
    OLGeneralManager::sharedGeneralManager()->clearAPIKeySeemsWrong();
    OLValidator::validateSetup();
    settle();
    advance(4.9);
    // The one dialog counted here is that of the refused key. At 4.9 s the new one is still
    // pending, and the remaining 0.1 s completes the 5 s.
    EXPECT_EQ(validatorAlerts().size(), 1u);
    advance(0.1);
    settle();
    alerts = validatorAlerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_NE(alerts[1].message.find("\nConnection with server: No internet access\n"), std::string::npos);
}

namespace {
// The expected result follows (debug or forced) and not disabled: a forced display makes up for
// release mode, but the switch wins over both.
struct GateCase {
    const char* what;
    bool debug;
    bool forced;
    bool disabled;
    bool shown;
};
class ValidatorGateTest : public ValidatorTest, public ::testing::WithParamInterface<GateCase> {};
}  // namespace

TEST_P(ValidatorGateTest, DebugModeTheForceDisplayKeyAndTheSwitch) {
    const auto& c = GetParam();
    setUpHost();
    auto defaults = platform::UserDefaults::standard();
    // The key and the switch are set before configure, since the gate may be consulted while the
    // library starts.
    if (c.forced) defaults->setObject(1, OLValidatorForceDisplayKey);
    if (c.disabled) OLValidator::disableValidator();
    configure(c.debug, false);
    // Passes the full 5 s wait, so a count of 0 means the dialog was withheld and not merely late.
    advance(5);
    settle();
    EXPECT_EQ(validatorAlerts().size(), c.shown ? 1u : 0u);
    // The key goes with a shown dialog only.
    EXPECT_EQ(defaults->objectForKey(OLValidatorForceDisplayKey).isNull(), !c.forced || c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidatorGateTest,
                         ::testing::Values(GateCase{"debug_on", true, false, false, true},
                                           GateCase{"debug_off", false, false, false, false},
                                           GateCase{"debug_off_forced", false, true, false, true},
                                           GateCase{"debug_on_disabled", true, false, true, false},
                                           GateCase{"forced_disabled", false, true, true, false}),
                         oltest::CaseName());

TEST_F(ValidatorTest, ButtonsRunTheirTestsAndRecordThem) {
    setUpHost();
    configure(true);
    auto alert = validatorAlerts().at(0);

    // Custom parameters: none, then the random ones, each with a completion.
    ASSERT_TRUE(platform::testing::pressAlertOther(alert.id, 2));
    settle();
    ASSERT_EQ(host_->calls.size(), 2u);
    EXPECT_TRUE(host_->calls[0].isNull());
    EXPECT_EQ(host_->calls[1], Value(Dictionary{{"abcdefghi", 42}}));

    // The automatic rich test counts as tested 3 s later.
    alert = redisplay();
    ASSERT_TRUE(platform::testing::pressAlertOther(alert.id, 0));
    settle();
    // 2.9 s is just short of the delay and the next 0.1 s reaches it, which pins the moment the
    // test is recorded.
    advance(2.9);
    EXPECT_FALSE(platform::UserDefaults::standard()->boolForKey(OLUserDefaultsTestedAutoRichCampaignsKey));
    advance(0.1);
    alert = redisplay();
    EXPECT_EQ(alert.otherTitles[0], "test auto rich campaign  \u2705");
    EXPECT_EQ(alert.otherTitles[1], "test manual rich campaign  \u2754");
    EXPECT_EQ(alert.otherTitles[2], "test custom params  \u2705");

    // Removing the custom-parameter method asks for its test again.
    host_->params = false;
    // Displaying the dialog is what notices the removed method: it stores the method as not
    // implemented and takes back the check mark earned above.
    alert = redisplay();
    EXPECT_EQ(alert.otherTitles[2], "test custom params  \u2754");
    EXPECT_FALSE(platform::UserDefaults::standard()->boolForKey(OLUserDefaultsImplementedCustomParamsKey));

    // The device identifier by mail.
    ASSERT_TRUE(platform::testing::pressAlertOther(alert.id, 3));
    settle();
    auto opened = platform::testing::openedURLs();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().url, "mailto:?subject=[Ostrelmark]%20DeviceID&body=" + OLValidator::deviceIdentifierText());
    EXPECT_TRUE(opened.back().opened);
}

TEST_F(ValidatorTest, TuneLinkedIntoTheHost) {
    setUpHost();
    // Registered before configuring, so that the class can be found by name when the first dialog
    // is built.
    platform::runtime::registerClass("Tune");
    configure(true);
    // The first launch only asks for a restart.
    auto alert = validatorAlerts().at(0);
    EXPECT_NE(alert.message.find(kDashes + "\nTune is linked to your project, If you want to check if it is correctly "
                                           "configured with Ostrelmark, please restart your app"),
              std::string::npos);
    EXPECT_EQ(alert.title, "Ostrelmark setup:\nlooks OK \U0001F44F");

    auto defaults = platform::UserDefaults::standard();
    // Makes the next dialogs behave as on a second launch, where the Tune settings are examined
    // instead of a restart being asked for.
    defaults->setObject(2, OLUserDefaultsAppCountKey);
    struct Case {
        const char* what;
        Value stored;
        const char* configured;
        const char* right;
        bool complete;
    } cases[] = {
        {"no user identifier", Value(), "\uE421", "\uE421", false},
        {"another identifier", "SOMEONE", "\uE00E", "\uE421", false},
        {"the device identifier", OLValidator::deviceIdentifierText(), "\uE00E", "\uE00E", true},
    };
    for (const auto& c : cases) {
        defaults->setObject(c.stored, TUUserId);
        alert = redisplay();
        EXPECT_NE(alert.message.find(kDashes + "\nTune is linked to your project:\nTune is  configured:" + c.configured +
                                     "\nTune has the right userId: " + c.right),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(alert.title, c.complete ? "Ostrelmark setup:\nlooks OK \U0001F44F"
                                          : "Ostrelmark setup:\nincomplete \U0001F615")
            << c.what;
    }
}

TEST_F(ValidatorTest, ADeviceIdentifierThatIsNoUUIDIsShownAsItIs) {
    // An identifier kept from an older install, not UUID text.
    platform::KeychainItem item;
    // Uses the library's own search attributes, so its lookup finds this item. It must be seeded
    // before configure, or the library would start without it.
    item.attributes = OLKeychainManager::newSearchDictionary(OLKeychainDeviceIdIdentifier);
    item.attributes.accessibility = platform::keychain_access::kAlways;
    const std::string legacy = "legacy-device-42";
    item.value = platform::Data(legacy.begin(), legacy.end());
    platform::testing::seedKeychainItem(item);
    setUpHost();
    configure(true);
    // The text does not parse as a UUID, so there is no UUID to return, yet the identifier text
    // still gives the stored string.
    EXPECT_FALSE(OLOstrelsoft::deviceUUID());
    EXPECT_EQ(OLValidator::deviceIdentifierText(), legacy);
    auto alert = validatorAlerts().at(0);
    EXPECT_EQ(alert.message.rfind("Device ID:\nLEGACY-DEVICE-42\nConnection with server: ", 0), 0u);
    ASSERT_TRUE(platform::testing::pressAlertOther(alert.id, 3));
    settle();
    ASSERT_FALSE(platform::testing::openedURLs().empty());
    // The mail carries the identifier as stored, in lower case, unlike the dialog.
    EXPECT_EQ(platform::testing::openedURLs().back().url, "mailto:?subject=[Ostrelmark]%20DeviceID&body=" + legacy);
    // The upper-case form is accepted although the stored identifier is lower case, so the Tune
    // check must not depend on the case of the letters here.
    platform::UserDefaults::standard()->setObject("LEGACY-DEVICE-42", TUUserId);
    EXPECT_TRUE(OLAdaptiveSDKManager::manager()->tuneIsCorrectlyConfigured());
}

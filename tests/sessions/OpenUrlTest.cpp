// The general manager opens URLs through the application, in the form the
// system version offers, and always from the main thread.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Bundle.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/UrlOpening.h"
#include "SessionsSupport.h"
#include "support/CaseName.h"

namespace {

using platform::Value;
using platform::testing::OpenedURL;

// One row: a system version and URL going in, and the form and outcome the application should
// record. A refused URL still counts as an attempt, so opened = false means one recorded entry
// with a failed result, not an empty list.
struct OpenCase {
    const char* what;
    const char* systemVersion;
    const char* url;
    bool withOptions;
    bool opened;
};
// GoogleTest finds this by argument lookup and prints the label; without it a failing row would
// show as raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

class OpenUrlTest : public oltest::SandboxTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenUrlTest, GoesThroughTheApplicationInTheFormOfTheSystem) {
    const auto& c = GetParam();
    platform::testing::setSystemVersion(c.systemVersion);
    OLGeneralManager::openUrl(c.url);
    // Read without settle(): called from the test's own thread, openUrl must have recorded the
    // opening by the time it returns.
    auto opened = platform::testing::openedURLs();
    // ASSERT, not EXPECT, because the lines below index opened[0], which does not exist in an
    // empty list.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, c.url);
    EXPECT_EQ(opened[0].withOptions, c.withOptions);
    EXPECT_EQ(opened[0].opened, c.opened);
}

// The versions lie on both sides of 10: "9.3" expects the plain form, "10.0" already the options
// form. Compared as text, "10.0" would sort before "9.3", so the row fails unless versions compare
// by number.
INSTANTIATE_TEST_SUITE_P(
    Forms, OpenUrlTest,
    ::testing::Values(OpenCase{"web_page_from_10", "10.3", "https://example.org/offer?id=7", true, true},
                      OpenCase{"web_page_before_10", "9.3", "https://example.org/offer", false, true},
                      OpenCase{"store_link_from_10_0", "10.0", "itms-apps://itunes.example/app/id1", true, true},
                      OpenCase{"scheme_no_application_handles", "10.3", "partner://deep/link", true, false},
                      OpenCase{"text_that_is_no_url", "10.3", "not a url", true, false}),
    oltest::CaseName());

class OpenUrlThreadTest : public oltest::SandboxTest {};

TEST_F(OpenUrlThreadTest, ACallFromAnotherThreadOpensOnTheMainThread) {
    platform::testing::addURLScheme("Partner");
    std::thread caller([] { OLGeneralManager::openUrl("partner://deep/link"); });
    // After the join openUrl has returned, yet the main queue has not run. The empty list below
    // therefore shows that the call was handed over and not carried out on the calling thread;
    // settle() then lets it through.
    caller.join();
    EXPECT_TRUE(platform::testing::openedURLs().empty());
    settle();
    auto opened = platform::testing::openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].opened);

    // The options form answers its completion on the main queue.
    bool answered = false, result = false;
    // The completion captures two locals by reference, so it has to run before the test body ends;
    // the settle() below sees to that.
    platform::Application::shared().openURL("tel:+33100000000", platform::Dictionary{}, [&](bool ok) {
        answered = true;
        result = ok;
    });
    EXPECT_FALSE(answered);
    settle();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(result);
    // A bare scheme with nothing after the colon is refused, while the same scheme in capitals
    // with an address is accepted.
    EXPECT_FALSE(platform::Application::shared().canOpenURL("mailto:"));
    EXPECT_TRUE(platform::Application::shared().canOpenURL("MAILTO:someone@example.org"));
}

// A URL of one of the application's own schemes (Info.plist "CFBundleURLTypes")
// comes back to the application's delegate, as the system hands it over: on
// the main queue, through the URL callback the delegate implements.
class OwnSchemeHost : public platform::ApplicationDelegate {
public:
    explicit OwnSchemeHost(Operation form) : form_(form) {}
    // All three URL callbacks are overridden, so this answer alone tells the application which one
    // the delegate offers; each row picks one through form_.
    bool respondsTo(Operation op) const override { return op == form_; }
    bool applicationHandleOpenURL(platform::Application&, const std::string& url) override { return take(url, ""); }
    bool applicationOpenURLSourceApplicationAnnotation(platform::Application&, const std::string& url,
                                                       const std::string& source, const Value&) override {
        return take(url, source);
    }
    bool applicationOpenURLOptions(platform::Application&, const std::string& url,
                                   const platform::Dictionary& options) override {
        // at() throws on a missing key, hence the count() first. The "?" equals no row's expected
        // source, so a missing option fails the comparison instead of passing as an empty source.
        return take(url, options.count(platform::kApplicationOpenURLOptionsSourceApplicationKey)
                             ? options.at(platform::kApplicationOpenURLOptionsSourceApplicationKey).stringOr()
                             : "?");
    }
    std::vector<std::pair<std::string, std::string>> received;  // (url, source application)

private:
    bool take(const std::string& url, const std::string& source) {
        received.emplace_back(url, source);
        return true;
    }
    Operation form_;
};

using Form = platform::ApplicationDelegate::Operation;

struct OwnSchemeCase {
    const char* what;
    const char* systemVersion;
    Form form;
    const char* url;
    bool opened;
    bool delivered;
    // Compared only when delivered is true. In the plain-form row "" is a real expectation, as
    // that callback receives no source.
    const char* source;
};

class OwnSchemeTest : public oltest::SandboxTest, public ::testing::WithParamInterface<OwnSchemeCase> {};

TEST_P(OwnSchemeTest, ComesBackToTheApplicationsDelegate) {
    const auto& c = GetParam();
    platform::testing::setSystemVersion(c.systemVersion);
    auto& bundle = platform::Bundle::main();
    bundle.setBundleIdentifier("com.example.host");
    bundle.setInfoValue(Value(platform::Array{Value(platform::Dictionary{
                            {"CFBundleURLSchemes", Value(platform::Array{"HostApp", "host-app.orders"})}})}),
                        "CFBundleURLTypes");
    platform::testing::addURLScheme("partner");
    // The test holds its own shared_ptr, so the received list can still be read after settle().
    auto host = std::make_shared<OwnSchemeHost>(c.form);
    platform::Application::shared().setDelegate(host);

    // Asked before opening; the single entry required below also shows that the question itself
    // records no opening.
    EXPECT_EQ(platform::Application::shared().canOpenURL(c.url), c.opened);
    OLGeneralManager::openUrl(c.url);
    EXPECT_TRUE(host->received.empty());  // the system hands it over later
    settle();
    auto opened = platform::testing::openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].opened, c.opened);
    if (c.delivered) {
        ASSERT_EQ(host->received.size(), 1u);
        EXPECT_EQ(host->received[0].first, c.url);
        EXPECT_EQ(host->received[0].second, c.source);
    } else {
        EXPECT_TRUE(host->received.empty());
    }
}

// "host-app.orders:7" has no slashes, so the scheme must be cut at the colon. "hostapps" is one
// letter longer than the declared "HostApp" and must be refused, which a prefix match would not
// do.
INSTANTIATE_TEST_SUITE_P(
    Schemes, OwnSchemeTest,
    ::testing::Values(
        OwnSchemeCase{"own_scheme_options_form", "10.3", Form::OpenURLOptions, "hostapp://offer/42", true, true,
                      "com.example.host"},
        OwnSchemeCase{"own_scheme_in_other_letter_case", "10.3", Form::OpenURLOptions, "HOSTAPP://offer/42", true, true,
                      "com.example.host"},
        OwnSchemeCase{"second_own_scheme_with_source_form", "10.3", Form::OpenURLSourceApplicationAnnotation,
                      "host-app.orders:7", true, true, "com.example.host"},
        OwnSchemeCase{"own_scheme_plain_form_before_10", "9.3", Form::HandleOpenURL, "hostapp://offer/42", true, true,
                      ""},
        OwnSchemeCase{"another_applications_scheme", "10.3", Form::OpenURLOptions, "partner://deep/link", true, false, ""},
        OwnSchemeCase{"web_page", "10.3", Form::OpenURLOptions, "https://example.org/", true, false, ""},
        OwnSchemeCase{"undeclared_scheme", "10.3", Form::OpenURLOptions, "hostapps://offer/42", false, false, ""}),
    oltest::CaseName());

}  // namespace

// The general manager opens URLs through the application, in the form the
// system version offers, and always from the main thread.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/testing/Device.h"
#include "Platform/testing/UrlOpening.h"
#include "SessionsSupport.h"
#include "support/CaseName.h"

namespace {

using platform::testing::OpenedURL;

// Calls openUrl under a simulated system version and reads back what the application was asked to
// open. Each record tells which form was used and whether the opening succeeded. Work meant for
// the main thread waits in its queue until settle() runs it, which is how a call from another
// thread is told apart from a direct one.
struct OpenCase {
    const char* what;
    const char* systemVersion;
    const char* url;
    bool withOptions;
    bool opened;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

class OpenUrlTest : public oltest::SandboxTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenUrlTest, GoesThroughTheApplicationInTheFormOfTheSystem) {
    const auto& c = GetParam();
    // Has to precede the call, since the version decides between the form with options and the
    // older one.
    platform::testing::setSystemVersion(c.systemVersion);
    OLGeneralManager::openUrl(c.url);
    auto opened = platform::testing::openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].url, c.url);
    EXPECT_EQ(opened[0].withOptions, c.withOptions);
    EXPECT_EQ(opened[0].opened, c.opened);
}

// The options form begins at 10.0 itself, while 9.3 still uses the plain one. The last two cases
// are passed to the application all the same and merely come back as not opened.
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
    // Registered with a capital letter but opened in lower case, so schemes must match regardless
    // of case.
    platform::testing::addURLScheme("Partner");
    std::thread caller([] { OLGeneralManager::openUrl("partner://deep/link"); });
    // The join returns although the main queue has not run, so openUrl does not wait for the main
    // thread.
    caller.join();
    EXPECT_TRUE(platform::testing::openedURLs().empty());
    settle();
    auto opened = platform::testing::openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].opened);

    // The options form answers its completion on the main queue.
    bool answered = false, result = false;
    // The callback captures locals by reference, so settle() must run it before this scope ends.
    platform::Application::shared().openURL("tel:+33100000000", platform::Dictionary{}, [&](bool ok) {
        answered = true;
        result = ok;
    });
    EXPECT_FALSE(answered);
    settle();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(result);
    // A scheme with nothing after it is refused.
    EXPECT_FALSE(platform::Application::shared().canOpenURL("mailto:"));
    EXPECT_TRUE(platform::Application::shared().canOpenURL("MAILTO:someone@example.org"));
}

}  // namespace

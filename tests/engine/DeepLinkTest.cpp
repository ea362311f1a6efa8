// Links the library opens for a campaign or a notification: an opened push's
// "dlu", the "Show" button of the foreground alert, and a native campaign's
// URL button. Links a device opens (web pages, an application's own scheme,
// mailto:, tel:, sms:, hostless or not) are opened; javascript:, file: and
// data: never are, even on a device where some application claims them.
#include "EngineSupport.h"

#include "Managers/OLClassicCampaignManager.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/UrlOpening.h"
#include "support/CaseName.h"

using namespace enginetest;

namespace {

// The ways a link reaches the library. Each value needs its own case in the test's switch and in
// roadName(), and a place in the Values list at the end; a value left out of that list is never
// run.
enum class Road { PushLink, ForegroundAlertShow, CampaignButton };

// `what` becomes part of the test's name, so it may hold only letters, digits and underscores and
// must differ from row to row.
struct LinkCase {
    const char* what;
    std::string link;
    bool opened;
};
// GoogleTest finds this by argument type and prints the short label in a failure instead of the
// bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

// Each row runs once per road: 15 links on 3 roads make 45 tests.
const LinkCase kLinks[] = {
    {"Web", "https://shop.example/deal?id=7", true},
    {"AppScheme", "shop://cart/7", true},
    {"Mail", "mailto:a@example.com", true},
    {"MailWithSubject", "mailto:a@example.com?subject=Hello%20there", true},
    {"Phone", "tel:+33100000000", true},
    {"Message", "sms:+33100000000", true},
    {"Script", "javascript:alert(1)", false},
    {"ScriptWithHost", "javascript://x/%0Aalert(1)", false},
    {"ScriptInCapitals", "JavaScript:alert(1)", false},
    {"LocalFile", "file:///etc/passwd", false},
    {"LocalFileWithHost", "file://localhost/etc/passwd", false},
    {"Data", "data:text/html,<script>alert(1)</script>", false},
    {"LeadingSpace", " javascript:alert(1)", false},
    {"NoScheme", "a@example.com", false},
    {"NotAUrl", "::not a url::", false},
};

class DeepLinkTest : public EngineTest, public ::testing::WithParamInterface<std::tuple<Road, LinkCase>> {
protected:
    // The base fixture is set up first; the schemes and the system version are then put on top of
    // it.
    void SetUp() override {
        EngineTest::SetUp();
        // A device on which some application would take each of these schemes.
        for (const char* scheme : {"shop", "javascript", "file", "data"}) platform::testing::addURLScheme(scheme);
        platform::testing::setSystemVersion("12.0");
    }
    // Unlike the fixture's openedURLs(), this keeps the entries whose `opened` is false, so an
    // empty list says more: the system was not even asked.
    static std::vector<std::string> attempted() {
        std::vector<std::string> out;
        for (auto& u : platform::testing::openedURLs()) out.push_back(u.url);
        return out;
    }
};

TEST_P(DeepLinkTest, DeviceLinksOpenScriptFileAndDataNever) {
    const auto& [road, c] = GetParam();
    // No campaign is served, so an alert that appears later comes from the road under test and not
    // from a trigger.
    start({});
    switch (road) {
        case Road::PushLink:
            // Set before the push is handled, because iOS reports an application as inactive while
            // it delivers a notification the user has tapped.
            platform::testing::setApplicationState(platform::ApplicationState::Inactive);
            base()->handleOLDictParams(Value(Dictionary{{"i", "msg-1"}, {"dlu", c.link}}), std::nullopt, std::nullopt,
                                       nullptr);
            break;
        case Road::ForegroundAlertShow:
            // This road takes the whole notification, with the library's part under "OL" beside
            // "aps"; the push road above passes the inner dictionary alone.
            OLOstrelsoft::sharedOL()->displayAlertFromNotificationDictionary(
                Value(Dictionary{{"OL", Value(Dictionary{{"i", "msg-1"}, {"dlu", c.link}})},
                                 {"aps", Value(Dictionary{{"alert", "Hello"}})}}));
            settle();
            ASSERT_TRUE(onScreen());
            ASSERT_TRUE(platform::testing::tapButton(0));  // "Show"
            break;
        case Road::CampaignButton: {
            // The button's link is changed by copying each level out, editing it and putting it
            // back from the inside outwards: button, buttons, contents, campaign. The button keeps
            // its "url" action, and the other two buttons stay as they were.
            Value campaign = TestCampaign{}.toJSON();
            platform::Array buttons = *campaign["contents"]["buttons"].array();
            Dictionary first = *buttons[0].dictionary();
            first["url"] = c.link;
            buttons[0] = Value(std::move(first));
            Dictionary contents = *campaign["contents"].dictionary();
            contents["buttons"] = Value(std::move(buttons));
            Dictionary whole = *campaign.dictionary();
            whole["contents"] = Value(std::move(contents));
            // Handed straight to the manager, so the campaign needs no event to reach its
            // threshold of 3 first.
            OLClassicCampaignManager::manager()->handleStandardCampaign(OLCampaign::fromDictionary(Value(std::move(whole))));
            settle();
            ASSERT_TRUE(onScreen());
            ASSERT_TRUE(platform::testing::tapButton(0));  // the URL button
            break;
        }
    }
    // Lets the work begun by the push or by the tap finish; the push road has not settled before
    // this point.
    settle();
    // Comparing whole lists checks three things at once: the link was opened, only once, and
    // unchanged. "%20" in the mail subject, for instance, must come out still escaped.
    EXPECT_EQ(openedURLs(), c.opened ? std::vector<std::string>{c.link} : std::vector<std::string>{});
    if (!c.opened) {
        EXPECT_EQ(attempted(), std::vector<std::string>{}) << "not even handed to the system";
    }
}

std::string roadName(Road r) {
    switch (r) {
        case Road::PushLink: return "PushLink";
        case Road::ForegroundAlertShow: return "ForegroundAlertShow";
        case Road::CampaignButton: return "CampaignButton";
    }
    // Reached only by a value outside the enumeration; the test's name would then begin with the
    // underscore.
    return "";
}

INSTANTIATE_TEST_SUITE_P(Links, DeepLinkTest,
                         ::testing::Combine(::testing::Values(Road::PushLink, Road::ForegroundAlertShow,
                                                              Road::CampaignButton),
                                            ::testing::ValuesIn(kLinks)),
                         [](const auto& info) {
                             // Joins both parameters into a unique name, such as "PushLink_Web" or
                             // "CampaignButton_LeadingSpace".
                             return roadName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).what;
                         });

}  // namespace

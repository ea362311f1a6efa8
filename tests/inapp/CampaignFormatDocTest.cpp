// The examples of docs/campaign-format.md, one per kind, fed through the
// loopback backend as a host would serve them: each is received, triggered by
// the event its first condition counts (after its delay) and shown as the page
// says. The pieces the examples point at (a page, a template package) are
// served by the backend, at its own port.
#include <fstream>
#include <sstream>

#include "InAppSupport.h"

#include "Platform/UserNotifications.h"
#include "Platform/testing/AlertPresenter.h"
#include "support/CaseName.h"

using namespace inapptest;

namespace {

struct DocExample {
    std::string what;  // the campaign's type
    std::string text;  // the example as the page has it
};
void PrintTo(const DocExample& e, std::ostream* os) { *os << e.what; }

// Every JSON block that the page marks as an example, in order.
std::vector<DocExample> examplesOfThePage() {
    std::ifstream f(std::string(OL_SOURCE_DIR) + "/docs/campaign-format.md");
    std::stringstream s;
    s << f.rdbuf();
    const std::string page = s.str(), marker = "<!-- example -->\n```json\n", fence = "\n```";
    std::vector<DocExample> out;
    for (auto at = page.find(marker); at != std::string::npos; at = page.find(marker, at)) {
        at += marker.size();
        auto end = page.find(fence, at);
        if (end == std::string::npos) break;
        std::string text = page.substr(at, end - at);
        auto parsed = platform::json::parse(text);
        std::string type = "unreadable";
        if (parsed && parsed->isDictionary() && parsed->dictionary()->size() == 1)
            type = parsed->dictionary()->begin()->second["type"].stringOr("untyped");
        out.push_back({type, text});
    }
    return out;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class CampaignFormatDocTest : public BannerTest, public ::testing::WithParamInterface<DocExample> {
protected:
    // The condition the example's first trigger counts: (event name, threshold).
    static std::pair<std::string, std::int64_t> firstCondition(const Value& campaign) {
        const Value& condition = campaign["triggers_conf"]["triggers"][0]["events_conf"][0];
        return {condition["event"]["name"].stringOr(), condition["threshold"].intOr(0)};
    }
};

TEST(CampaignFormatDoc, HasOneExamplePerKind) {
    std::set<std::string> kinds;
    for (auto& e : examplesOfThePage()) EXPECT_TRUE(kinds.insert(e.what).second) << "two examples of " << e.what;
    EXPECT_EQ(kinds, (std::set<std::string>{"classic", "evaluation", "rich", "local_notif", "oliatemplate"}));
}

TEST_P(CampaignFormatDocTest, TheExampleIsReceivedTriggeredAndShown) {
    // What the example points at lives on this backend's port.
    const std::string at = "127.0.0.1:" + std::to_string(backend_->port());
    std::string text = replaceAll(GetParam().text, "127.0.0.1:8443", at);
    text = replaceAll(text, "cdn.api.localhost:8443", "cdn." + backend_->apiDomain());
    backend_->servePackage("/pages/spring.html", olbackend::Package(solidPage(2000, "#00ff00"), 200, "text/html"));
    backend_->servePackage("/templates/summer.zip", olbackend::Package(package(solidPage(300))));
    auto served = platform::json::parse(text);
    ASSERT_TRUE(served && served->isDictionary()) << text;
    const std::string identifier = served->dictionary()->begin()->first;
    const Value campaign = served->dictionary()->begin()->second;
    const std::string type = campaign["type"].stringOr();

    showHostScreen();
    start(*served);
    EXPECT_EQ(logDetails(OLLogNameDidReceiveTheCampaign), std::vector<Value>{Value(identifier)});
    if (!campaign["triggers_conf"].isNull()) {
        EXPECT_TRUE(displayed().empty()) << "shown before its trigger";
        auto [event, threshold] = firstCondition(campaign);
        ASSERT_FALSE(event.empty());
        for (std::int64_t i = 0; i < threshold; ++i) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value(event), Value()));
        settle();
    }
    std::int64_t delay = campaign["delay"].intOr(0);
    const Value& contents = campaign["contents"];

    if (type == "local_notif") {
        // Scheduled at once, to fire after the delay.
        auto pending = platform::UserNotificationCenter::current().pendingRequests();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].identifier, identifier);
        EXPECT_EQ(pending[0].title, contents["aps"]["alert"]["title"].stringOr());
        EXPECT_EQ(pending[0].body, contents["aps"]["alert"]["body"].stringOr());
        EXPECT_DOUBLE_EQ(pending[0].triggerSeconds, static_cast<double>(delay) + 0.1);
        EXPECT_EQ(pending[0].userInfo["OL"]["dlu"].stringOr(), contents["aps"]["other"]["OL"]["dlu"].stringOr());
        return;
    }
    if (delay > 0) {
        EXPECT_FALSE(onScreen()) << "shown before its delay";
        EXPECT_TRUE(displayed().empty());
        advance(static_cast<double>(delay));
        settle();
    }
    if (type == "classic" || type == "evaluation") {
        auto alert = onScreen();
        ASSERT_TRUE(alert);
        bool classic = type == "classic";
        EXPECT_EQ(alert->title, contents[classic ? "message_title" : "global_title"].stringOr());
        EXPECT_EQ(alert->otherTitles.size(), classic ? contents["buttons"].array()->size() : 2u);
        // The first button does what the page says: a URL opens, a positive answer asks for a rating.
        ASSERT_TRUE(platform::testing::tapButton(0));
        settle();
        if (classic) {
            EXPECT_EQ(openedURLs(), std::vector<std::string>{contents["buttons"][0]["url"].stringOr()});
        } else {
            ASSERT_TRUE(onScreen());
            EXPECT_EQ(onScreen()->title, contents["pos_title"].stringOr());
        }
    } else {
        // A page: the rich one at once, the template once its package is unpacked.
        EXPECT_TRUE(waitFor([&] {
            for (auto& d : displayed())
                if (d.stringOr() == identifier) return true;
            return false;
        })) << type;
        if (type == "oliatemplate") {
            EXPECT_TRUE(hasPage(identifier));
        }
    }
    EXPECT_EQ(displayed(), std::vector<Value>{Value(identifier)});
}

INSTANTIATE_TEST_SUITE_P(Examples, CampaignFormatDocTest, ::testing::ValuesIn(examplesOfThePage()), oltest::CaseName());

}  // namespace

// Developer links opened in the host application: the validator, the
// device-identifier alert and the registration of a test device over
// loopback HTTP, with its three answers.
#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "Platform/Bundle.h"
#include "Platform/Pasteboard.h"
#include "Platform/ViewController.h"
#include "Platform/Window.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Notifications.h"
#include "Platform/testing/UrlOpening.h"
#include "Platform/testing/Views.h"
#include "Services/OLValidator.h"
#include "delivery/DeliveryFixture.h"

using platform::Dictionary;
using platform::Value;

namespace {

// The host's own URL handling, which always runs after the library's.
class Host : public platform::ApplicationDelegate {
public:
    // Claims only the URL operation, the one this delegate implements.
    bool respondsTo(Operation op) const override { return op == Operation::OpenURLOptions; }
    bool applicationOpenURLOptions(platform::Application&, const std::string& url, const Dictionary&) override {
        // Collected in order over the whole test, so one more entry is expected after each
        // opening.
        urls.push_back(url);
        return true;
    }
    std::vector<std::string> urls;
};

class DeveloperLinksTest : public oltest::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        // Set before the library is configured and the application launched, so the domain is in
        // place whenever it is first read.
        platform::Bundle::main().setInfoValue(Value("links.example"), "OLDeveloperLinkDomain");
        window_ = platform::Window::make(platform::Rect{0, 0, 375, 667});
        root_ = platform::ViewController::make();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        platform::Application::shared().setDelegate(host_);
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against an unconfigured library.
        ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", std::nullopt, true, false, Value(), true));
        platform::testing::launchApplication();
        settle();
    }
    bool open(const std::string& url) {
        bool answer = platform::testing::openURLFromApplication(url, "com.example.tester", Value());
        // Settling before returning lets callers check alerts and requests straight away.
        settle();
        return answer;
    }
    std::shared_ptr<platform::AlertController> presented() {
        // Null both when nothing is presented and when the controller is not an alert. The
        // validator and plain identifier alerts do not appear here; they are found through
        // shownAlerts and alertOnScreen.
        return std::dynamic_pointer_cast<platform::AlertController>(root_->presentedViewController());
    }
    // Registers through a "/deviceId" link with `token`, the backend answering `reply`.
    std::shared_ptr<platform::AlertController> registerWith(const std::string& token, const std::string& reply) {
        // The reply has to be queued before the action is picked, since picking it sends the
        // request. An empty reply queues nothing and leaves the caller to arrange the backend's
        // answer.
        if (!reply.empty()) backend_->enqueueReplies("register_device_id", {olbackend::reply(200, reply)});
        // The token goes into the link as given, so a caller must pass it already percent-encoded.
        EXPECT_TRUE(open("hostapp://" + token + "@links.example/deviceId"));
        auto offer = presented();
        EXPECT_TRUE(offer);
        // The function returns a value, so a fatal assertion cannot be used; the failure is
        // recorded above and the null pointer is kept from being used below.
        if (!offer) return nullptr;
        // The offer's transition must end before an action is picked. Afterwards the offer needs
        // time to go, the request to be answered and the next dialog to appear, hence the three
        // steps before looking again.
        advance(platform::kTransitionDuration);
        EXPECT_TRUE(platform::testing::pickAlertAction(*offer, "Register my device Id"));
        advance(platform::kTransitionDuration);
        settle();
        advance(platform::kTransitionDuration);
        return presented();
    }
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<platform::ViewController> root_;
};

std::size_t validatorAlertCount() {
    std::size_t n = 0;
    // rfind from position 0 tests for a leading match, and the result adds 0 or 1. Dismissed
    // alerts are still counted, so the answer is a running total.
    for (auto& a : platform::testing::shownAlerts()) n += a.title.rfind("Ostrelmark setup:\n", 0) == 0;
    return n;
}

}  // namespace

TEST_F(DeveloperLinksTest, OnlyLinksOfTheDomainsHostsCountAndTheHostAlwaysGetsThem) {
    const std::string id = OLValidator::deviceIdentifierText();
    // Both counts are totals over the rows so far. The first three rows bring the validators to 3,
    // and the look-alike hosts leave them there. The link with no marker adds the one identifier
    // alert, and the device link without a user adds nothing. With both markers in the path the
    // validator wins.
    struct Case {
        const char* what;
        std::string url;
        std::size_t validators;  // validator dialogs shown so far
        std::size_t idAlerts;    // device-identifier alerts shown so far
    } cases[] = {
        {"validator link", "hostapp://links.example/validator", 1, 0},
        {"subdomain, both markers", "hostapp://dev.links.example/validator/deviceId", 2, 0},
        {"upper-case host", "hostapp://LINKS.Example/validator", 3, 0},
        {"look-alike host", "hostapp://evillinks.example/validator", 3, 0},
        {"domain as a prefix of another host", "hostapp://links.example.attacker.test/validator", 3, 0},
        {"domain only in the query", "hostapp://attacker.test/validator?next=links.example", 3, 0},
        {"no marker", "hostapp://links.example/anything", 3, 1},
        {"device link without a user", "hostapp://links.example/deviceId", 3, 1},
    };
    std::size_t urls = 0;
    for (const auto& c : cases) {
        EXPECT_TRUE(open(c.url)) << c.what;
        // Each opening must hand the host exactly one URL, including those the library ignores.
        // The macro evaluates its arguments once, so the increment is sound.
        ASSERT_EQ(host_->urls.size(), ++urls) << c.what;
        EXPECT_EQ(host_->urls.back(), c.url);
        EXPECT_EQ(validatorAlertCount(), c.validators) << c.what;
        std::size_t idAlerts = 0;
        for (auto& a : platform::testing::shownAlerts()) idAlerts += a.title == "Ostrelmark Device ID";
        EXPECT_EQ(idAlerts, c.idAlerts) << c.what;
        // Without a user part in the link no registration offer may appear.
        EXPECT_FALSE(presented()) << c.what;
        while (platform::testing::alertOnScreen()) platform::testing::tapCancel();
    }
    // The device-identifier alert copies the identifier.
    open("hostapp://links.example/");
    auto alert = platform::testing::alertOnScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Your Ostrelmark Device ID is " + id);
    EXPECT_EQ(alert->cancelTitle, "Close");
    EXPECT_EQ(alert->otherTitles, std::vector<std::string>{"Copy"});
    // The index counts the other titles, so 0 is "Copy"; the cancel button is tapped through its
    // own function. The pasteboard gets the bare identifier, not the whole message.
    ASSERT_TRUE(platform::testing::tapButton(0));
    EXPECT_EQ(platform::Pasteboard::general().string(), id);
}

TEST_F(DeveloperLinksTest, TheRegistrationOfferAndASuccessfulRegistration) {
    const std::string id = OLValidator::deviceIdentifierText();
    ASSERT_TRUE(open("hostapp://TOKEN%2B1@links.example/deviceId"));
    auto offer = presented();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->title(), "Ostrelmark");
    EXPECT_EQ(offer->message(), "Your Ostrelmark Device ID is " + id);
    std::vector<std::string> titles;
    for (auto& a : offer->actions()) titles.push_back(a.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Register my device Id", "Copy in clipboard", "Dismiss"}));
    advance(platform::kTransitionDuration);
    ASSERT_TRUE(platform::testing::pickAlertAction(*offer, "Copy in clipboard"));
    // Lets the offer close, so the next link can present a new one on the same controller.
    advance(platform::kTransitionDuration);
    EXPECT_EQ(platform::Pasteboard::general().string(), id);

    // Opens the link a second time. The single request expected below therefore also shows that
    // copying sends nothing.
    auto answer = registerWith("TOKEN%2B1", R"({"success": 1, "device": {"name": "Anna's phone"}})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->title(), "\U0001F603");
    EXPECT_EQ(answer->message(), "Your device ID was successfully registered under your name: Anna's phone");
    // The request: the user part of the link as the token, the device identifier.
    auto requests = backend_->requests("register_device_id");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The user part is percent-decoded before it is sent: TOKEN%2B1 in the link becomes TOKEN+1 in
    // the body.
    EXPECT_EQ(requests[0].json(), Value(Dictionary{{"user_test_device", Value(Dictionary{{"token", "TOKEN+1"}, {"dvId", id}})}}));
    // The activity indicator is gone from the window.
    for (auto& v : window_->subviews()) EXPECT_NE(v->className(), "ActivityIndicatorView");
}

TEST_F(DeveloperLinksTest, RefusedAndFailedRegistrations) {
    const std::string id = OLValidator::deviceIdentifierText();
    // The reply still has HTTP status 200, so it is the success field in the body that makes this
    // a refusal. The message is shown word for word and the error number is left out.
    auto refused = registerWith("T", R"({"success": 0, "errorId": 3, "error_message": "This token has expired"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->title(), "\U0001F609");
    EXPECT_EQ(refused->message(), "This token has expired");
    // The dialog has to be dismissed first, or presented() would go on finding it during the next
    // registration.
    ASSERT_TRUE(platform::testing::pickAlertAction(*refused, "ok"));
    advance(platform::kTransitionDuration);

    // Not JSON: the failure dialog, with the mail offer.
    struct Mail {
        const char* typed;
        // Characters that would change the link's structure are escaped in the typed address: ?
        // becomes %3F, = becomes %3D and & becomes %26, while @ stays. Unescaped, the ? would
        // begin the query early and the & would add a field of its own. An empty address still
        // gives a valid link without a recipient.
        std::string link;
    } mails[] = {
        {"dev@example.com", "mailto:dev@example.com?subject=[Ostrelmark]%20DeviceID&body=" + id},
        {"", "mailto:?subject=[Ostrelmark]%20DeviceID&body=" + id},
        {"a@b.c?cc=x@evil.test&body=", "mailto:a@b.c%3Fcc%3Dx@evil.test%26body%3D?subject=[Ostrelmark]%20DeviceID&body=" + id},
    };
    for (const auto& m : mails) {
        // Each row registers anew, because sending the mail closes the dialog.
        auto failed = registerWith("T", "<html>busy</html>");
        ASSERT_TRUE(failed) << m.typed;
        EXPECT_EQ(failed->title(), "\U0001F622");
        EXPECT_EQ(failed->message(), "An error occurred when registering your device id: " + id);
        ASSERT_EQ(failed->textFields().size(), 1u);
        EXPECT_EQ(failed->textFields()[0]->placeholder(), "email for deviceId");
        std::vector<std::pair<std::string, platform::AlertAction::Style>> actions;
        for (auto& a : failed->actions()) actions.emplace_back(a.title, a.style);
        // Style and order are checked along with the titles: the mail action has the Cancel style
        // and the action titled "cancel" the Destructive one.
        EXPECT_EQ(actions, (std::vector<std::pair<std::string, platform::AlertAction::Style>>{
                               {"Send by mail", platform::AlertAction::Style::Cancel},
                               {"cancel", platform::AlertAction::Style::Destructive}}));
        // The text must be in the field before the action is picked, since the link is built from
        // it.
        platform::testing::typeText(*failed->textFields()[0], m.typed);
        ASSERT_TRUE(platform::testing::pickAlertAction(*failed, "Send by mail"));
        advance(platform::kTransitionDuration);
        settle();
        auto opened = platform::testing::openedURLs();
        ASSERT_FALSE(opened.empty());
        // Only the last opened URL belongs to this row.
        EXPECT_EQ(opened.back().url, m.link) << m.typed;
    }

    // No answer at all: no dialog, and the indicator is gone.
    backend_->enqueueReplies("register_device_id", {olbackend::dropped()});
    // The empty reply keeps a second answer from being queued behind the dropped one. A missing
    // offer would also return null, but registerWith reports that as a failure of its own.
    EXPECT_FALSE(registerWith("T", ""));
    for (auto& v : window_->subviews()) EXPECT_NE(v->className(), "ActivityIndicatorView");
}

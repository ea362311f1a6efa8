#include <gtest/gtest.h>

#include <thread>

#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "DeliveryFixture.h"
#include "Platform/Dispatch.h"
#include "Managers/OLContextManager.h"
#include "Services/OLRequestManager.h"
#include "Platform/testing/Reachability.h"
#include "Platform/testing/UrlLoading.h"
#include "support/RequestManagerView.h"

using namespace platform;
using olbackend::reply;

namespace {

// "d" stands for a digit, "+" for a sign; anything else must match as is.
bool matchesShape(const std::string& text, const std::string& shape) {
    // Equal lengths are required first, which also keeps shape[i] within bounds in the loop.
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char s = shape[i], c = text[i];
        // isdigit is undefined for negative values, which a plain char can hold, hence the cast. A
        // "d" in the shape cannot stand for the letter itself.
        if (s == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : s == '+' ? (c != '+' && c != '-') : c != s)
            return false;
    }
    return true;
}

class APIManagerTest : public oltest::BackendTest {
protected:
    // Runs a blocking call on a worker queue, as the send queue does, and
    // drives the manual clock until it is done.
    template <class F>
    auto offMain(F f) {
        auto q = dispatch::Queue::serial("test.sender");
        // The flag is set after the result is stored, so once the test thread sees it as true the
        // result is complete and can be read without a lock.
        std::atomic<bool> done{false};
        // The result is declared before the call runs, so the type f returns must be
        // default-constructible.
        decltype(f()) out{};
        q->async([&] {
            out = f();
            done = true;
        });
        // Each pass moves the manual clock one second, which lets retry waits on the worker run
        // out. The bound of 1000 passes keeps a call that never ends from hanging the test.
        for (int i = 0; i < 1000 && !done; ++i) advance(1);
        EXPECT_TRUE(done.load());
        settle();
        return out;
    }
};

TEST_F(APIManagerTest, ServiceUrlsFollowSubdomainAndEnvironment) {
    auto gm = OLGeneralManager::sharedGeneralManager();
    const std::string d = domain();
    EXPECT_EQ(api()->APIURL(), "http://" + d + "/api");

    gm->setSubdomain(std::nullopt);
    // Without a subdomain an ordinary service has no address, shown by an empty URL. The
    // deployment service has its own "auth" host, and the SOR host simply drops the subdomain
    // part, so both still work.
    EXPECT_EQ(api()->urlForService("logs", std::nullopt), "");
    EXPECT_EQ(api()->urlForService("deployment", std::nullopt), "http://auth." + d + "/api/deployment");
    EXPECT_EQ(api()->SORURL(), "http://sor." + d + "/api/attribute_values");

    gm->setSubdomain("acme");
    EXPECT_EQ(api()->urlForService("logs", std::nullopt), "http://acme." + d + "/api/logs");
    // The query is added after a question mark as given; encoding its values is the job of
    // queryStringWithArgs.
    EXPECT_EQ(api()->urlForService("campaigns", "OLID=k&lang=fr"), "http://acme." + d + "/api/campaigns?OLID=k&lang=fr");
    // The host part is passed in here, so "api" is used even though the subdomain is "acme".
    EXPECT_EQ(api()->apiURLWithSubdomain("api", "user_test_devices/register_device_id", std::nullopt),
              "http://api." + d + "/api/user_test_devices/register_device_id");
    EXPECT_EQ(api()->SORURL(), "http://sor-acme." + d + "/api/attribute_values");

    // A named environment is joined with a hyphen to the first label of the host, so "acme"
    // becomes "acme-staging" and "auth" becomes "auth-staging".
    api()->setAPIEnvironment("staging", d, "http");
    EXPECT_EQ(api()->APIURL(), "http://-staging." + d + "/api");
    EXPECT_EQ(api()->urlForService("logs", std::nullopt), "http://acme-staging." + d + "/api/logs");
    EXPECT_EQ(api()->urlForService("deployment", std::nullopt), "http://auth-staging." + d + "/api/deployment");
    EXPECT_EQ(api()->SORURL(), "http://sor-acme-staging." + d + "/api/attribute_values");
    gm->setSubdomain(std::nullopt);
    EXPECT_EQ(api()->SORURL(), "http://sor-staging." + d + "/api/attribute_values");

    // An environment that makes no valid URL falls back to the default.
    for (const char* bad : {"bad env", "x/y", "a?b"}) {
        api()->setAPIEnvironment(bad, d, "http");
        // The fallback replaces all three settings: the scheme goes back to https, the domain to
        // the built-in one instead of the d passed in, and the environment name to empty.
        EXPECT_EQ(api()->APIURL(), std::string("https://") + kOLAPIURLDomain() + "/api") << bad;
        EXPECT_EQ(api()->apiEnvironment(), "") << bad;
    }
}

TEST_F(APIManagerTest, OnlyADnsLabelBecomesPartOfAHost) {
    auto gm = OLGeneralManager::sharedGeneralManager();
    // The subdomain is placed in front of the domain in the URL, where a slash, dot, @ or colon
    // would change the host, path or port that the URL names.
    for (const char* bad : {"evil.example.com/x?", "a.b", "-acme", "acme-", "ac me", "ac\xc3\xa9me", "a@b", "a:1"}) {
        gm->setSubdomain(std::string(bad));
        EXPECT_EQ(api()->urlForService("logs", std::nullopt), "") << bad;
        // A bad subdomain is treated as if none were set, so the SOR host falls back to its short
        // form.
        EXPECT_EQ(api()->SORURL(), "http://sor." + domain() + "/api/attribute_values") << bad;
    }
    EXPECT_TRUE(OLIsDNSLabel("acme-2"));
    // A DNS label may have at most 63 characters. Inner hyphens and digits, as in "acme-2", are
    // fine.
    EXPECT_FALSE(OLIsDNSLabel(std::string(64, 'a')));
}

TEST_F(APIManagerTest, QueryValuesArePercentEncoded) {
    EXPECT_EQ(OLAPIManager::queryStringWithArgs({{"OLID", "key1"}, {"lang", "fr"}}), "OLID=key1&lang=fr");
    // The & and = inside a value must be encoded, or they would be read as separators. The
    // accented letter is two bytes in UTF-8 and so becomes two escapes, and a space becomes %20,
    // not a plus sign.
    EXPECT_EQ(OLAPIManager::queryStringWithArgs({{"a", "x&y=z"}, {"b", "caf\xc3\xa9 #1"}}),
              "a=x%26y%3Dz&b=caf%C3%A9%20%231");
    EXPECT_EQ(OLAPIManager::queryStringWithArgs({}), "");
}

TEST_F(APIManagerTest, ServerErrorIsRetriedThenSucceeds) {
    OLGeneralManager::sharedGeneralManager()->setSubdomain("acme");
    // Replies are handed out in order, one per request: the first try gets the 503 and the retry
    // gets the 200.
    backend_->enqueueReplies("sessionId", {reply(503), reply(200, R"({"success":true,"result":{"sessionId":"s1"}})")});
    double before = Clock::monotonic();
    auto r = offMain([&] { return api()->getSessionIdWithOLId("key", Dictionary{{"a", 1}}); });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success) << r->description();
    EXPECT_EQ(r->result["sessionId"].stringOr(), "s1");
    // A success sets the count of failed tries back to zero.
    EXPECT_EQ(api()->failedTry(), 0);
    EXPECT_EQ(backend_->count("sessionId"), 2u);
    // The first retry does not wait: the clock was only moved by the driver.
    EXPECT_LE(Clock::monotonic() - before, 1.0 + 1e-9);
}

TEST_F(APIManagerTest, AnswersBecomeResponses) {
    OLGeneralManager::sharedGeneralManager()->setSubdomain("acme");
    // The HTTP status outweighs the body: a 302 or a 600 fails even though its body claims
    // success. With status 200, empty text, an empty object and unreadable text count as no
    // result, and an array as an HTTP error. Only the first case, where the backend itself answers
    // success false, is marked as refused.
    struct Case {
        olbackend::Reply answer;
        bool success;
        std::string message;
        bool refused;
    } cases[] = {
        {reply(200, R"({"success":false,"result":null,"errorCode":42,"errorMessage":"Nope"})"), false, "Nope", true},
        {reply(200, ""), false, "No result", false},
        {reply(200, "{}"), false, "No result", false},
        {reply(200, "[1,2]"), false, "HTTP Error", false},
        {reply(200, "not json"), false, "No result", false},
        {reply(302, R"({"success":true})"), false, "HTTP Error", false},  // no Location: stays a 302
        {reply(600, R"({"success":true})"), false, "HTTP Error", false},
        {reply(200, R"({"success":true,"result":[1]})"), true, "", false},
    };
    for (auto& c : cases) {
        // Earlier records are dropped so that the request count below belongs to this case alone.
        backend_->clearRecords();
        backend_->enqueueReplies("logs", {c.answer});
        auto r = offMain([&] { return api()->sendLogs({}, "s", "key"); });
        EXPECT_EQ(r->success, c.success) << c.answer.body << " " << r->description();
        EXPECT_EQ(r->errorMessage.value_or(""), c.message) << c.answer.body;
        EXPECT_EQ(r->refusedByBackend, c.refused) << c.answer.body;
        // One request for each case: unlike a 503, none of these answers is tried again.
        EXPECT_EQ(backend_->count("logs"), 1u) << c.answer.body;
    }
    backend_->enqueueReplies("logs", {reply(200, R"({"success":false,"errorCode":42,"errorMessage":"Nope"})")});
    auto r = offMain([&] { return api()->sendLogs({}, "s", "key"); });
    // The backend's own error code is handed on to the caller.
    EXPECT_EQ(r->errorCode.intOr(0), 42);
}

TEST_F(APIManagerTest, RetriesAreBoundedAndEachWaitIsCappedDuringAnOutage) {
    OLGeneralManager::sharedGeneralManager()->setSubdomain("acme");
    // A standing reply answers every request, so no try in this test can succeed.
    backend_->setStandingReply("logs", reply(503, R"({"success":false})"));
    // Failed tries add up from one call to the next, so repeating the call shows that even a long
    // outage does not push a wait over the cap.
    for (int call = 1; call <= 12; ++call) {
        backend_->clearRecords();
        double before = Clock::monotonic();
        auto q = dispatch::Queue::serial("test.outage");
        std::atomic<bool> done{false};
        OLAPIResponse::Ptr r;
        q->async([&] {
            r = api()->sendLogs({}, "s", "key");
            done = true;
        });
        // Two waits between three tries, each a minute at most.
        for (int i = 0; i < 130 && !done; ++i) advance(1);
        // The 130 one-second steps leave some room beyond two full waits of 60 seconds each.
        ASSERT_TRUE(done.load()) << "call " << call;
        settle();
        EXPECT_FALSE(r->success);
        // The body says success false, but the status 503 decides, so the message is the HTTP one.
        EXPECT_EQ(r->errorMessage.value_or(""), "HTTP Error");
        EXPECT_EQ(backend_->count("logs"), static_cast<std::size_t>(OLAPIMaxTriesPerRequest));
        // The extra second allows for the one-second steps of the clock.
        EXPECT_LE(Clock::monotonic() - before, 2 * OLAPIMaxRetryWait + 1);
    }
    // The counter counts tries, not calls, and only a success clears it: twelve calls of three
    // tries leave 36.
    EXPECT_EQ(api()->failedTry(), 12 * OLAPIMaxTriesPerRequest);
}

TEST_F(APIManagerTest, NoNetworkSendsNothingAndTransportErrorsAreReported) {
    OLGeneralManager::sharedGeneralManager()->setSubdomain("acme");
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    auto r = offMain([&] { return api()->getSubdomainWithOLId("key"); });
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->errorMessage.value_or(""), "Could not send request - No connection");
    // The missing network is noticed before sending, so the backend has seen nothing.
    EXPECT_TRUE(backend_->requests().empty());
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);

    // No subdomain yet: the call is refused without sending.
    OLGeneralManager::sharedGeneralManager()->setSubdomain(std::nullopt);
    r = offMain([&] { return api()->sendLogs({}, "s", "key"); });
    // With no subdomain the URL for "logs" is empty, so no request can be built.
    EXPECT_EQ(r->errorMessage.value_or(""), "Malformed request or serialization error");
    EXPECT_TRUE(backend_->requests().empty());

    // The count is taken on the sending side, because a stopped backend cannot record what was
    // tried.
    long before = platform::testing::sentRequestCount();
    backend_->stop();
    r = offMain([&] { return api()->getSubdomainWithOLId("key"); });
    EXPECT_FALSE(r->success);
    // An unreachable backend has not refused anything, and the flag lets a caller tell the two
    // apart.
    EXPECT_FALSE(r->refusedByBackend);
    EXPECT_FALSE(r->errorMessage.value_or("").empty());
    EXPECT_EQ(platform::testing::sentRequestCount(), before + 1);  // a transport error is not retried
}

TEST_F(APIManagerTest, BodiesAndHeadersOfTheServiceCalls) {
    auto gm = OLGeneralManager::sharedGeneralManager();
    gm->setSubdomain("acme");
    // The packageName in the request body comes from the main bundle, so its identifier is set
    // before the call.
    Bundle::main().setBundleIdentifier("com.example.host");
    auto a = OLLog::logWithType(2, Value("first"), Value("d1"));
    auto b = OLLog::logWithType(1, Value("second"), Value(Dictionary{{"k", "v"}}));
    auto r = offMain([&] { return api()->sendLogs({a, b}, "sess-9", "key"); });
    EXPECT_TRUE(r->success) << r->description();
    auto rec = backend_->requests("logs").at(0);
    EXPECT_EQ(rec.method, "POST");
    EXPECT_EQ(rec.header("Content-type"), "application/json");
    // The header follows the debug setting: PROD here, and DEV for the campaigns request made
    // after setIsDebug(true).
    EXPECT_EQ(rec.header("APIContext"), "PROD");
    auto body = rec.json();
    EXPECT_EQ(body["OLID"].stringOr(), "key");
    EXPECT_EQ(body["sdkPlatform"].stringOr(), "iOS");
    EXPECT_EQ(body["sdkVersion"].stringOr(), "5.3.0");
    EXPECT_EQ(body["packageName"].stringOr(), "com.example.host");
    // The request date varies, so only its layout is checked, including the milliseconds and an
    // offset of either sign.
    EXPECT_TRUE(matchesShape(body["requestDate"].stringOr(), "dddd-dd-ddTdd:dd:dd.ddd+dddd"))
        << body["requestDate"].stringOr();
    ASSERT_EQ(body["sessions"].size(), 1u);
    // This refers to an element inside body, so body must stay alive while session is used.
    auto& session = (*body["sessions"].array())[0];
    EXPECT_EQ(session["sessionId"].stringOr(), "sess-9");
    ASSERT_EQ(session["logs"].size(), 2u);
    // Both logs travel under a single session entry and keep the order in which they were passed.
    EXPECT_EQ((*session["logs"].array())[0]["logName"].stringOr(), "first");
    EXPECT_EQ((*session["logs"].array())[1]["logName"].stringOr(), "second");

    OLContextManager::manager()->setIsDebug(true);
    r = offMain([&] { return api()->registerForRemoteNotificationsWithOLId("key", "abcd 1234", "com.example.host", "dev-1", true, false, true); });
    EXPECT_TRUE(r->success) << r->description();
    auto token = backend_->requests("notification").at(0).json();
    EXPECT_EQ(token["deviceToken"].stringOr(), "abcd 1234");
    // The two flags are given different values so that mixing up badge and sound would show.
    EXPECT_EQ(token["acceptBadge"], Value(true));
    EXPECT_EQ(token["acceptSound"], Value(false));
    EXPECT_EQ(token["bundleId"].stringOr(), "com.example.host");

    r = offMain([&] { return api()->getConversationsWithOLId(Value("key"), "com.example.host", Value("dev 1"), "fr", "retina"); });
    EXPECT_TRUE(r->success) << r->description();
    EXPECT_TRUE(r->result.isDictionary());
    auto get = backend_->requests("campaigns").at(0);
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.header("APIContext"), "DEV");
    // param gives the decoded value, while the raw query checked below still has the space as %20.
    EXPECT_EQ(get.param("deviceId"), "dev 1");
    EXPECT_EQ(get.param("inapp_api_version"), "1");
    EXPECT_EQ(get.param("dpi"), "retina");
    EXPECT_NE(get.query.find("deviceId=dev%201"), std::string::npos) << get.query;
    // A GET carries its arguments in the query and nothing in the body.
    EXPECT_TRUE(get.body.empty());
}

TEST_F(APIManagerTest, DeploymentOverHttpsWithVerification) {
    // The backend now answers over https, so the calls below also check its certificate.
    startBackend(true);
    auto r = offMain([&] { return api()->getSubdomainWithOLId("key"); });
    EXPECT_TRUE(r->success) << r->description();
    EXPECT_EQ(r->result["service_domain"].stringOr(), "acme");
    // Without the extra CA file the backend's certificate can no longer be verified. The same call
    // must then fail, and as a transport error, not as a refusal.
    net::setExtraCAFile("");
    r = offMain([&] { return api()->getSubdomainWithOLId("key"); });
    EXPECT_FALSE(r->success);
    EXPECT_FALSE(r->refusedByBackend);
}

TEST_F(APIManagerTest, ConnectionChangesAreLoggedOncePerStatus) {
    EXPECT_TRUE(api()->checkNetworkConnection());  // makes the monitor
    api()->logcurrentNetworkType();
    advance(1.5);
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    advance(1.5);
    api()->logcurrentNetworkType();  // same status again: nothing new
    advance(1.5);
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    advance(1.5);
    settle();
    std::vector<std::string> statuses;
    for (auto& log : OLRequestManagerTestView::acceptedLogs())
        if (log->name() == std::string(OLLogNameConnectionStatus)) {
            EXPECT_EQ(log->type(), 3);
            statuses.push_back(log->details().stringOr());
        }
    EXPECT_EQ(statuses, (std::vector<std::string>{"Wifi", "None", "Wifi"}));
}

}  // namespace

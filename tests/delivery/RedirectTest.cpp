// A backend over https that redirects the library's calls to a plain-http
// server: no call follows it there, so the API key never travels in clear;
// each refusal is said in the console, and the calls succeed once the backend
// answers again.
#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "DeliveryFixture.h"
#include "Managers/OLUserManager.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/SystemLog.h"

using namespace platform;

namespace {

class RedirectTest : public oltest::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        startBackend(true);
        ASSERT_TRUE(plain_.start());
    }
    void TearDown() override {
        plain_.stop();
        BackendTest::TearDown();
    }
    // A redirect to the same service on the plain server.
    olbackend::Reply toPlain(int status, const std::string& host, const std::string& pathAndQuery) const {
        auto r = olbackend::reply(status);
        r.headers.emplace("Location", "http://" + host + "." + plain_.apiDomain() + pathAndQuery);
        return r;
    }
    olbackend::Backend plain_{olbackend::plainHttp()};
};

TEST_F(RedirectTest, NoCallFollowsTheBackendToPlainHttp) {
    const std::string key = "s3cret-API-key";
    struct Hop {
        std::string endpoint, host, path;
        int status;
    } hops[] = {
        {"deployment", "auth", "/api/deployment", 307},
        {"campaigns", "acme", "/api/campaigns?OLID=" + key, 302},
        {"sessionId", "acme", "/api/sessionId", 308},
        {"logs", "acme", "/api/logs", 307},
        {"attribute_values", "sor-acme", "/api/attribute_values", 307},
    };
    for (auto& h : hops) backend_->enqueueReplies(h.endpoint, {toPlain(h.status, h.host, h.path)});
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(key, std::nullopt, false, false, Value()));
    ASSERT_TRUE(OLOstrelsoft::setUserFirstName("Ann"));
    // A pass ends after three failed tries of a session: the next log starts another.
    for (const char* name : {"first", "second", "third"}) {
        ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value(name), Value()));
        for (int i = 0; i < 10; ++i) advance(61);
        settle();
    }

    EXPECT_TRUE(plain_.requests().empty());
    for (auto& h : hops) {
        SCOPED_TRACE(h.endpoint);
        auto requests = backend_->requests(h.endpoint);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].status, h.status);
        auto line = oltest::logLinesContaining("to http://" + h.host + "." + plain_.apiDomain() +
                                               h.path.substr(0, h.path.find('?')) + " refused");
        EXPECT_EQ(line.size(), 1u);
    }
    // Every other call went on over https.
    EXPECT_EQ(OLGeneralManager::sharedGeneralManager()->subdomain().value_or(""), "acme");
    std::vector<std::string> delivered;
    for (auto& log : backend_->receivedLogs())
        if (log["logType"].intOr(-1) == 2) delivered.push_back(log["logName"].stringOr());
    EXPECT_EQ(delivered, (std::vector<std::string>{"first", "second", "third"}));
    for (auto& entry : platform::testing::systemLogEntries()) EXPECT_EQ(entry.find(key), std::string::npos) << entry;
}

}  // namespace

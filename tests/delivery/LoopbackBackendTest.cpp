/*
 * Sends one request to each URL the API manager builds, through the synchronous loader, and checks
 * the status, the common answer fields and the endpoint the backend recorded. The record is then
 * read back by endpoint, as JSON lines and as a file. The final count holds only if the loop sent
 * one request per case and nothing else reached this backend.
 */
#include <gtest/gtest.h>

#include "DeliveryFixture.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"

using namespace platform;

namespace {

class LoopbackBackendTest : public oltest::BackendTest {
protected:
    net::UrlResponse post(const std::string& url, const std::string& body) {
        net::UrlRequest r;
        r.method = "POST";
        r.url = url;
        r.body = body;
        r.headers = {{"Content-type", "application/json"}};
        return net::sendSynchronousRequest(r);
    }
};

// The endpoints the SDK's URLs lead to, each answered in the API's shape.
TEST_F(LoopbackBackendTest, ServesEveryEndpointAtTheSdksUrls) {
    // Set before the table, whose URLs are built while it is initialized.
    OLGeneralManager::sharedGeneralManager()->setSubdomain("acme");
    struct Case {
        std::string url, method, endpoint;
    } cases[] = {
        {api()->urlForService("deployment", std::nullopt), "POST", "deployment"},
        {api()->urlForService("sessionId", std::nullopt), "POST", "sessionId"},
        {api()->urlForService("logs", std::nullopt), "POST", "logs"},
        {api()->urlForService("notification", std::nullopt), "POST", "notification"},
        {api()->urlForService("campaigns", "OLID=k"), "GET", "campaigns"},
        {api()->SORURL(), "POST", "attribute_values"},
        {api()->apiURLWithSubdomain("api", "user_test_devices/register_device_id", std::nullopt), "POST",
         "register_device_id"},
    };
    // One body serves every POST; its OLID "k" is looked for again in the recorded lines.
    const std::string body = R"({"OLID":"k","sessionData":{},"sessions":[],"deviceToken":"t"})";
    for (auto& c : cases) {
        net::UrlResponse r;
        if (c.method == "GET") {
            net::UrlRequest g;
            g.url = c.url;
            r = net::sendSynchronousRequest(g);
        } else {
            r = post(c.url, body);
        }
        EXPECT_EQ(r.status, 200) << c.url;
        auto answer = json::parse(r.body);
        ASSERT_TRUE(answer) << c.url;
        EXPECT_EQ((*answer)["success"], Value(true)) << c.url;
        // Only the presence of these keys is checked, whatever their values.
        for (const char* key : {"result", "errorCode", "errorMessage"}) EXPECT_TRUE(answer->contains(key)) << c.url;
        ASSERT_FALSE(backend_->requests().empty());
        EXPECT_EQ(backend_->requests().back().endpoint, c.endpoint) << c.url;
    }
    // The campaigns list is empty for now.
    auto campaigns = backend_->requests("campaigns");
    ASSERT_EQ(campaigns.size(), 1u);

    // Every request, one JSON line each, with its parsed body.
    auto lines = backend_->jsonLines();
    std::size_t count = 0, start = 0;
    // A line counts only once its newline is found, so a last line without one would leave the
    // count one short: 6 for the 7 cases.
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        auto v = json::parse(lines.substr(start, end - start));
        ASSERT_TRUE(v);
        // The GET carries its OLID in the query and has no body to check.
        if ((*v)["method"].stringOr() == "POST") {
            EXPECT_EQ((*v)["body"]["OLID"].stringOr(), "k");
        }
        ++count;
    }
    EXPECT_EQ(count, std::size(cases));
    auto file = sandbox_ / "record.jsonl";
    ASSERT_TRUE(backend_->writeJsonLines(file.string()));
    EXPECT_EQ(Sandbox::readFile(file).value_or(""), lines);
}

}  // namespace

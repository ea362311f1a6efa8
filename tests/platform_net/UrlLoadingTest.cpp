/*
 * Exercises HTTP loading and reachability reporting against real loopback servers rather than
 * mocks. A test starts a backend, sends a blocking request through sendSynchronousRequest, then
 * checks both ends: the response the client got, and what the backend recorded or counted. Replies
 * queued on the backend are used up first, in order, before it answers by itself, which is how
 * redirects, delays and oversized bodies are staged. The extra certificate authority and the
 * simulated network status are set through free functions and outlive a single request, so tests
 * that change them set them back at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Reachability.h"
#include "Platform/UrlLoading.h"
#include "backend/Backend.h"
#include "support/Fixture.h"
#include "Platform/testing/Reachability.h"
#include "Platform/testing/SystemLog.h"

using namespace platform;
using namespace platform::net;

namespace {

class UrlLoadingTest : public oltest::SandboxTest {
protected:
    // Must run before post(), which reads the scheme and port from backend_. Calling it again
    // replaces the previous backend, so its port, records and queued replies are gone. The ASSERT
    // returns only from this helper, not from the test that called it.
    void startBackend(bool https) {
        olbackend::Options o;
        o.https = https;
        backend_ = std::make_unique<olbackend::Backend>(o);
        backend_->setAuthorityDirectory(sandbox_.string());
        ASSERT_TRUE(backend_->start());
    }
    // Builds the URL from the running backend, so the same helper serves http and https tests. The
    // host's first label picks the service: "auth.api.localhost" is recorded as subdomain "auth".
    UrlRequest post(const std::string& host, const std::string& path, const std::string& body) {
        UrlRequest r;
        r.method = "POST";
        r.url = backend_->protocol() + "://" + host + ":" + std::to_string(backend_->port()) + path;
        r.headers = {{"Content-type", "application/json"}, {"APIContext", "DEV"}};
        r.body = body;
        r.timeoutSeconds = 15;
        return r;
    }
    std::unique_ptr<olbackend::Backend> backend_;
};

TEST_F(UrlLoadingTest, PostReachesSubdomainOverHttpAndIsRecorded) {
    startBackend(false);
    auto r = sendSynchronousRequest(post("auth.api.localhost", "/api/deployment", R"({"OLID":"key"})"));
    ASSERT_FALSE(r.transportFailed()) << r.error;
    EXPECT_EQ(r.status, 200);
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["result"]["service_domain"], "acme");

    auto recs = backend_->requests();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].method, "POST");
    EXPECT_EQ(recs[0].subdomain, "auth");
    EXPECT_EQ(recs[0].endpoint, "deployment");
    // The header went out as "APIContext" and is looked up in lower case, so the lookup can't
    // depend on the sender's spelling.
    EXPECT_EQ(recs[0].header("apicontext"), "DEV");
    EXPECT_EQ(recs[0].json()["OLID"].stringOr(), "key");
    // jsonLine() is one JSON text for the whole record, with the body nested as an object:
    // body.OLID can be read without parsing a second time.
    auto line = nlohmann::json::parse(recs[0].jsonLine());
    EXPECT_EQ(line["body"]["OLID"], "key");
    EXPECT_EQ(line["path"], "/api/deployment");
}

TEST_F(UrlLoadingTest, WrongHostOrServiceIsNotFound) {
    startBackend(false);
    // The deployment service lives on "auth" only; logs only on the account's subdomain.
    EXPECT_EQ(sendSynchronousRequest(post("acme.api.localhost", "/api/deployment", "{}")).status, 404);
    EXPECT_EQ(sendSynchronousRequest(post("other.api.localhost", "/api/logs", "{}")).status, 404);
    // Host and service match here, so the answer moves from 404 to 400: only now does the
    // malformed body matter.
    EXPECT_EQ(sendSynchronousRequest(post("acme.api.localhost", "/api/logs", "not json")).status, 400);
}

TEST_F(UrlLoadingTest, HttpsVerifiesPeerAndTrustsOnlyTheGivenAuthority) {
    startBackend(true);
    ASSERT_FALSE(backend_->authorityFile().empty());
    auto req = post("acme-staging.api.localhost", "/api/sessionId", R"({"OLID":"k","sessionData":{}})");

    setExtraCAFile("");
    auto refused = sendSynchronousRequest(req);
    EXPECT_TRUE(refused.transportFailed());
    EXPECT_EQ(refused.status, 0);
    // The failure came before any HTTP was exchanged: the server counted no request, so the body
    // with its key never left the client.
    EXPECT_EQ(backend_->count("sessionId"), 0u);

    setExtraCAFile(backend_->authorityFile());
    auto ok = sendSynchronousRequest(req);
    ASSERT_FALSE(ok.transportFailed()) << ok.error;
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(nlohmann::json::parse(ok.body)["result"]["sessionId"], "session-1");

    // A name the certificate does not cover fails even with the authority trusted.
    auto wrong = req;
    wrong.url = "https://127.0.0.2:" + std::to_string(backend_->port()) + "/api/sessionId";
    EXPECT_TRUE(sendSynchronousRequest(wrong).transportFailed());
    setExtraCAFile("");
}

TEST_F(UrlLoadingTest, RedirectIsFollowedAndScriptedAnswersAreUsedInOrder) {
    startBackend(false);
    auto redirect = olbackend::reply(302);
    // The target repeats the path without x=1. The first request takes the queued 302, the queue
    // is then empty, and the followed request gets the backend's own 200, which makes two counted
    // requests.
    redirect.headers.emplace("Location", "http://acme.api.localhost:" + std::to_string(backend_->port()) +
                                             "/api/campaigns?OLID=k");
    backend_->enqueueReplies("campaigns", {redirect});
    UrlRequest get;
    get.url = "http://acme.api.localhost:" + std::to_string(backend_->port()) + "/api/campaigns?OLID=k&x=1";
    auto r = sendSynchronousRequest(get);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(backend_->count("campaigns"), 2u);

    // Two replies for three requests: the first gets 503, the second the empty 200, the third the
    // backend's normal answer. An HTTP error status or an empty body is still a completed
    // exchange, not a transport failure.
    backend_->enqueueReplies("logs", {olbackend::reply(503), olbackend::reply(200)});
    auto body = R"({"OLID":"k","sessions":[]})";
    EXPECT_EQ(sendSynchronousRequest(post("acme.api.localhost", "/api/logs", body)).status, 503);
    auto empty = sendSynchronousRequest(post("acme.api.localhost", "/api/logs", body));
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.empty());
    EXPECT_EQ(sendSynchronousRequest(post("acme.api.localhost", "/api/logs", body)).status, 200);
}

// What began over https never goes on over http, whatever the redirect and
// however many https hops come first: the plain server sees nothing, the
// console says so without the queries (keys); https to https and anything
// begun over http still follow.
TEST_F(UrlLoadingTest, RedirectsNeverLeaveHttps) {
    startBackend(true);
    setExtraCAFile(backend_->authorityFile());
    olbackend::Backend plain{olbackend::plainHttp()};
    ASSERT_TRUE(plain.start());
    const std::string clear = "http://auth.api.localhost:" + std::to_string(plain.port()) + "/api/deployment";
    const std::string secure = "https://auth.api.localhost:" + std::to_string(backend_->port()) + "/api/deployment";
    auto redirect = [](int status, const std::string& to) {
        auto r = olbackend::reply(status);
        r.headers.emplace("Location", to);
        return r;
    };
    // hops are the replies backend_ gives in order; followed tells whether the chain should end in
    // a normal answer.
    struct Case {
        std::string name;
        std::vector<olbackend::Reply> hops;
        bool followed;
    } cases[] = {
        {"307 to http", {redirect(307, clear + "?OLID=from-location")}, false},
        {"308 to http", {redirect(308, clear)}, false},
        {"301 to http", {redirect(301, clear)}, false},
        {"302 to http", {redirect(302, clear)}, false},
        {"303 to http", {redirect(303, clear)}, false},
        {"https hop, then http", {redirect(307, secure + "?hop=1"), redirect(302, clear)}, false},
        {"https to https", {redirect(307, secure + "?hop=1")}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::clearSystemLog();
        // Both servers and the log are emptied for each case, since the checks below count from
        // zero.
        backend_->clearRecords();
        plain.clearRecords();
        backend_->enqueueReplies("deployment", c.hops);
        auto r = sendSynchronousRequest(post("auth.api.localhost", "/api/deployment?OLID=in-query", R"({"OLID":"key"})"));
        // Each hop answers one request to the https server, and a followed chain adds the final
        // one. "https hop, then http" gives 2 + 0 = 2, "https to https" gives 1 + 1 = 2.
        EXPECT_EQ(backend_->count("deployment"), c.hops.size() + (c.followed ? 1 : 0));
        EXPECT_TRUE(plain.requests().empty());
        auto lines = oltest::logLinesContaining("redirect");
        if (c.followed) {
            EXPECT_FALSE(r.transportFailed()) << r.error;
            EXPECT_EQ(r.status, 200);
            EXPECT_FALSE(r.insecureRedirect);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_TRUE(r.transportFailed());
        EXPECT_TRUE(r.insecureRedirect);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(secure), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(clear), std::string::npos) << lines[0];
        // OLID is in the request's own query, and in the first case also in the Location, so this
        // catches a leak from either address.
        EXPECT_EQ(lines[0].find("OLID"), std::string::npos) << lines[0];
    }
    setExtraCAFile("");
    plain.stop();

    // Begun over http: followed to http, and to https.
    startBackend(false);
    // Built after the second startBackend, because the Location needs the new backend's port. A
    // 307 keeps the method and body, so the POST arrives twice.
    backend_->enqueueReplies("deployment", {redirect(307, "http://auth.api.localhost:" + std::to_string(backend_->port()) +
                                                              "/api/deployment")});
    auto r = sendSynchronousRequest(post("auth.api.localhost", "/api/deployment", R"({"OLID":"key"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(backend_->count("deployment"), 2u);
}

// An answer past the request's cap is cut off as it arrives, declared length
// or not: nothing of it is kept and the server stops sending long before the end.
TEST_F(UrlLoadingTest, AnAnswerPastItsCapIsCutOffAndRefused) {
    startBackend(false);
    const std::size_t cap = 1u << 20, huge = 64u << 20;
    // The sizes sit on both sides of the limit: exactly cap bytes pass and cap + 1 is refused,
    // with a declared length and with chunks alike.
    struct Case {
        std::size_t size;
        bool chunked;
        bool refused;
    } cases[] = {
        {cap, false, false}, {cap, true, false}, {cap + 1, false, true}, {cap + 1, true, true},
        {huge, false, true}, {huge, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " with its length"));
        auto answer = olbackend::reply(200, "{}");
        answer.fillTo = c.size;
        answer.chunked = c.chunked;
        backend_->enqueueReplies("logs", {answer});
        // The counter adds up over all cases, so only the difference belongs to this request.
        std::size_t before = backend_->bytesSent("/api/logs");
        auto req = post("acme.api.localhost", "/api/logs", "{}");
        req.maxResponseBytes = cap;
        auto r = sendSynchronousRequest(req);
        EXPECT_EQ(r.tooLarge, c.refused);
        EXPECT_EQ(r.transportFailed(), c.refused) << r.error;
        EXPECT_EQ(r.body.size(), c.refused ? 0 : c.size);
        if (c.refused) {
            // The bound is 32 MiB. It tells something for the 64 MiB answers, where a client that
            // read to the end would exceed it; a cap + 1 answer is far below it anyway.
            EXPECT_LT(backend_->bytesSent("/api/logs") - before, huge / 2);
        }
    }
    // No cap: the whole answer.
    auto answer = olbackend::reply(200, "{}");
    // 3 MiB, well over the cap used above, with maxResponseBytes left at its default.
    answer.fillTo = 3 * cap;
    backend_->enqueueReplies("logs", {answer});
    EXPECT_EQ(sendSynchronousRequest(post("acme.api.localhost", "/api/logs", "{}")).body.size(), 3 * cap);
}

TEST_F(UrlLoadingTest, TimeoutAndRefusedConnectionAreTransportErrors) {
    startBackend(false);
    // The answer is held back 0.5 s while the request waits only 0.2 s, so the timeout comes
    // first.
    backend_->enqueueReplies("logs", {olbackend::reply(200, "{}", 0.5)});
    auto req = post("acme.api.localhost", "/api/logs", "{}");
    req.timeoutSeconds = 0.2;
    auto r = sendSynchronousRequest(req);
    EXPECT_TRUE(r.transportFailed());
    EXPECT_EQ(r.status, 0);

    // Read before stop(), so the URL below names the port that has just been closed.
    int port = backend_->port();
    backend_->stop();
    UrlRequest get;
    get.url = "http://acme.api.localhost:" + std::to_string(port) + "/api/campaigns";
    EXPECT_TRUE(sendSynchronousRequest(get).transportFailed());

    // A file URL ends as a transport failure too: the loader doesn't hand out local files.
    UrlRequest file;
    file.url = "file:///etc/hostname";
    EXPECT_TRUE(sendSynchronousRequest(file).transportFailed());
}

class ReachabilityTest : public oltest::SandboxTest {};

TEST_F(ReachabilityTest, StartsOnWifiAndReportsChangesOnTheMainQueue) {
    auto monitor = Reachability::forHost("www.example.com");
    EXPECT_TRUE(monitor->isReachable());
    EXPECT_FALSE(monitor->isCellularOnly());

    std::vector<std::string> seen;
    monitor->setChangeHandler([&](Reachability& r) {
        EXPECT_TRUE(dispatch::isMainThread());
        seen.push_back(std::string("handler:") + (r.isReachable() ? "up" : "down"));
    });
    auto token = Reachability::addObserver([&](Reachability& r) {
        seen.push_back(std::string("note:") + (r.isCellularOnly() ? "wwan" : r.isReachable() ? "wifi" : "none"));
    });

    // The monitor shows the new status at once, while the handler and observer run only when
    // settle() works through the main queue.
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    EXPECT_FALSE(monitor->isReachable());
    // The callbacks read the status when they run, so the queue is emptied before the next change;
    // otherwise the first calls could already see WWAN.
    settle();
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);  // no change, no call
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWWAN);
    settle();
    EXPECT_TRUE(monitor->isCellularOnly());
    // For each change the monitor's own handler runs before the shared observer. WWAN counts as
    // reachable, hence "up" beside "wwan".
    EXPECT_EQ(seen, (std::vector<std::string>{"handler:down", "note:none", "handler:up", "note:wwan"}));

    // With both callbacks gone, the change back to Wi-Fi adds nothing to the four entries, and the
    // status is left as the test found it.
    Reachability::removeObserver(token);
    monitor->setChangeHandler(nullptr);
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    settle();
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace

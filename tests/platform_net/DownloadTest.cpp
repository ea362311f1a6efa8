// Download tasks against the loopback backend over https: the completion and
// delegate flavours, statuses and types, cut-offs resumed, and failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Reachability.h"
#include "Platform/testing/Reachability.h"
#include "Platform/UrlSession.h"
#include "backend/Backend.h"
#include "support/Fixture.h"
#include "support/ZipBuilder.h"

using namespace platform;
using namespace platform::net;
namespace fs = std::filesystem;

// Starts an https backend for each test and makes the client trust its authority. The trusted file
// and the network status are set through free functions, not held by the fixture, so TearDown has
// to put them back.
class DownloadTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        olbackend::Options o;
        o.https = true;
        backend_ = std::make_unique<olbackend::Backend>(o);
        // The directory is set before start(), and the authority file is asked for only after it.
        // Keeping it in the sandbox separates it from other tests.
        backend_->setAuthorityDirectory(sandbox_.string());
        ASSERT_TRUE(backend_->start());
        setExtraCAFile(backend_->authorityFile());
    }
    void TearDown() override {
        backend_->stop();
        setExtraCAFile("");
        // A failed ASSERT leaves a test at once, possibly while the network is marked unreachable,
        // so the status is restored here and not in the test.
        platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
        SandboxTest::TearDown();
    }
    std::unique_ptr<olbackend::Backend> backend_;
};

// What a completion handler reported, copied out so that it can be checked after the handler has
// returned.
struct Outcome {
    bool called = false;
    bool onMain = false;
    std::optional<std::string> location;
    std::string bytes;
    std::optional<URLResponse> response;
    std::optional<Error> error;
};

// The handler keeps a reference to o, so the Outcome must live until the task has finished. The
// file is read inside the handler because it is removed once the handler returns; afterwards
// location is only a path.
DownloadCompletion recordInto(Outcome& o) {
    return [&o](const std::optional<std::string>& loc, const std::optional<URLResponse>& r, const std::optional<Error>& e) {
        o.called = true;
        o.onMain = dispatch::isMainThread();
        o.location = loc;
        if (loc) o.bytes = oltest::readBytes(*loc);
        o.response = r;
        o.error = e;
    };
}

TEST_F(DownloadTest, CompletionGetsTheFileOnTheMainQueueAndTheFileGoesAfterIt) {
    std::string zip = oltest::ZipBuilder().file("index.html", "<html></html>").bytes();
    backend_->servePackage("/templates/c1.zip", {zip});
    // No delegate is given, as results arrive through the completion handler; the last argument
    // makes the handler run on the main queue.
    auto session = URLSession::make(URLSessionConfiguration::defaultSessionConfiguration(), nullptr,
                                    &dispatch::Queue::main());
    Outcome o;
    auto task = session->downloadTaskWithURL(backend_->packageURL("/templates/c1.zip") + "?OLID=k&lang=en", recordInto(o));
    // A new task does nothing until resume() is called.
    EXPECT_EQ(task->state(), URLSessionDownloadTask::State::Suspended);
    task->resume();
    settle();
    // An ASSERT, because the checks below dereference the optionals that the handler fills in.
    ASSERT_TRUE(o.called);
    EXPECT_TRUE(o.onMain);
    EXPECT_FALSE(o.error) << o.error->description();
    ASSERT_TRUE(o.location && o.response);
    EXPECT_TRUE(o.bytes == zip);
    EXPECT_EQ(o.response->statusCode, 200);
    EXPECT_EQ(o.response->MIMEType, "application/zip");
    EXPECT_EQ(o.response->expectedContentLength, static_cast<long long>(zip.size()));
    // The handler saw the file, since its bytes were read there, but it is gone by now.
    EXPECT_FALSE(fs::exists(*o.location));
    EXPECT_EQ(task->state(), URLSessionDownloadTask::State::Completed);
    auto recs = backend_->requests("package");
    ASSERT_EQ(recs.size(), 1u);
    // The query reaches the server unchanged and is not part of the path under which the package
    // is served.
    EXPECT_EQ(recs[0].query, "OLID=k&lang=en");
}

// Records callbacks in the order they arrive. The mutex guards the records, since no queue is
// named for the session that uses this delegate.
struct BackgroundDelegate : URLSessionDownloadDelegate {
    std::mutex m;
    std::vector<std::string> events;
    std::string bytes;
    std::optional<URLResponse> response;
    std::optional<Error> error;
    // Claims every operation, so the session holds back neither of the two callbacks below.
    bool respondsTo(Operation) const override { return true; }
    void didFinishDownloadingToURL(URLSession&, URLSessionDownloadTask& t, const std::string& loc) override {
        std::lock_guard l(m);
        events.push_back("finish:" + t.taskDescription());
        // Copied during the callback, as the temporary file does not outlast it.
        bytes = oltest::readBytes(loc);
        response = t.response();
    }
    void didCompleteWithError(URLSession&, URLSessionDownloadTask& t, const std::optional<Error>& e) override {
        std::lock_guard l(m);
        events.push_back("complete:" + t.taskDescription());
        error = e;
    }
};

TEST_F(DownloadTest, BackgroundSessionTellsItsDelegateWithTheTaskDescription) {
    backend_->servePackage("/templates/missing.zip", {"<html>not here</html>", 404, "text/html; charset=utf-8"});
    auto config = URLSessionConfiguration::backgroundSessionConfiguration("OLDownloadZipBackground");
    config->setSessionSendsLaunchEvents(true);
    config->setHTTPMaximumConnectionsPerHost(1);
    // The test keeps its own shared pointer so that it can read the records after the download.
    auto delegate = std::make_shared<BackgroundDelegate>();
    auto session = URLSession::make(config, delegate);
    EXPECT_EQ(session->configuration()->identifier(), "OLDownloadZipBackground");
    EXPECT_TRUE(session->configuration()->isBackground());
    auto task = session->downloadTaskWithURL(backend_->packageURL("/templates/missing.zip"));
    task->setTaskDescription("campaign-7");
    task->resume();
    settle();
    // An answer of any status completes the download; the caller reads the status.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"finish:campaign-7", "complete:campaign-7"}));
    ASSERT_TRUE(delegate->response);
    EXPECT_EQ(delegate->response->statusCode, 404);
    // The served type was "text/html; charset=utf-8"; the charset parameter is not part of
    // MIMEType.
    EXPECT_EQ(delegate->response->MIMEType, "text/html");
    EXPECT_EQ(delegate->bytes, "<html>not here</html>");
    // A 404 is not an error at this level: didCompleteWithError is still called, but with no
    // error.
    EXPECT_FALSE(delegate->error);
    EXPECT_TRUE(fs::is_empty(URLSession::temporaryDirectory()));
}

TEST_F(DownloadTest, CutOffDownloadFailsWithResumeDataAndResumes) {
    // stored() leaves the 50000 bytes uncompressed. Compressed, a run of one letter would shrink
    // far below the 20000-byte cut-off and the download would never be interrupted.
    std::string zip = oltest::ZipBuilder().stored().file("data.bin", std::string(50000, 'd')).bytes();
    olbackend::Package p{zip};
    p.cutOffAfter = 20000;
    backend_->servePackage("/templates/big.zip", p);
    auto session = URLSession::make(nullptr, nullptr, &dispatch::Queue::main());
    Outcome first;
    session->downloadTaskWithURL(backend_->packageURL("/templates/big.zip"), recordInto(first))->resume();
    settle();
    ASSERT_TRUE(first.called && first.error);
    EXPECT_EQ(first.error->code, url_error::NetworkConnectionLost) << first.error->description();
    // A partial file is not handed over as a location; what is needed to continue travels in the
    // error's userInfo instead.
    EXPECT_FALSE(first.location);
    auto data = first.error->userInfo[kURLSessionDownloadTaskResumeData];
    ASSERT_TRUE(data.isData());

    Outcome second;
    auto resumed = session->downloadTaskWithResumeData(*data.data(), recordInto(second));
    // The resume data carries the address, so the caller does not pass it again.
    EXPECT_EQ(resumed->originalURL(), backend_->packageURL("/templates/big.zip"));
    resumed->resume();
    settle();
    ASSERT_TRUE(second.called);
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.bytes.size(), zip.size());
    // The second handler gets the complete file, with the 20000 bytes of the first attempt joined
    // to the rest. Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers.
    EXPECT_TRUE(second.bytes == zip);
    auto recs = backend_->requests("package");
    ASSERT_EQ(recs.size(), 2u);
    // Offsets 0 to 19999 had arrived, so the request starts at 20000, and status 206 confirms that
    // the server sent only the remainder.
    EXPECT_EQ(recs[1].header("Range"), "bytes=20000-");
    EXPECT_EQ(recs[1].status, 206);
    EXPECT_TRUE(fs::is_empty(URLSession::temporaryDirectory()));
}

TEST_F(DownloadTest, FailuresCarryThePlatformErrorCodes) {
    auto session = URLSession::make(nullptr, nullptr, &dispatch::Queue::main());
    // Each row names one way to fail before any response arrives, with the error code the task
    // must report.
    struct Case {
        std::string name, url;
        bool offline;
        long code;
    } cases[] = {
        {"offline", backend_->packageURL("/templates/c1.zip"), true, url_error::NotConnectedToInternet},
        {"unknown host", "https://cdn.example.invalid/c1.zip", false, url_error::CannotFindHost},
        {"closed port", "https://127.0.0.1:9/c1.zip", false, url_error::CannotConnectToHost},
        {"other scheme", "ftp://127.0.0.1/c1.zip", false, url_error::UnsupportedURL},
        {"not a URL", "::", false, url_error::BadURL},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass, so the offline state of the first row does not carry over into the
        // next ones.
        platform::testing::setNetworkStatus(c.offline ? NetworkStatus::NotReachable : NetworkStatus::ReachableViaWiFi);
        Outcome o;
        session->downloadTaskWithURL(c.url, recordInto(o))->resume();
        // Must stay inside the loop: the handler refers to o, which ends with this pass.
        settle();
        ASSERT_TRUE(o.called && o.error);
        EXPECT_EQ(o.error->code, c.code) << o.error->description();
        // Nothing was received, so there is nothing to resume.
        EXPECT_FALSE(o.error->userInfo.count(kURLSessionDownloadTaskResumeData));
    }
    // The offline row uses the backend's real address, so a count of zero shows that the request
    // was stopped before it was sent.
    EXPECT_EQ(backend_->count("package"), 0u);
}

// A download begun over https follows redirects to https only: one to http
// fails the task without reaching the plain server, and leaves no file; an
// https hop is followed and the response names where the file came from.
TEST_F(DownloadTest, RedirectsNeverLeaveHttps) {
    olbackend::Backend plain{olbackend::plainHttp()};
    ASSERT_TRUE(plain.start());
    std::string zip = oltest::ZipBuilder().file("index.html", "<html></html>").bytes();
    plain.servePackage("/templates/c1.zip", {zip});
    backend_->servePackage("/templates/c1.zip", {zip});
    auto to = [](const std::string& location) {
        olbackend::Package p{"", 302, "text/html"};
        p.headers.emplace("Location", location);
        return p;
    };
    backend_->servePackage("/away.zip", to(plain.packageURL("/templates/c1.zip")));
    backend_->servePackage("/along.zip", to(backend_->packageURL("/templates/c1.zip")));
    auto session = URLSession::make(nullptr, nullptr, &dispatch::Queue::main());

    Outcome away;
    session->downloadTaskWithURL(backend_->packageURL("/away.zip") + "?OLID=k", recordInto(away))->resume();
    settle();
    ASSERT_TRUE(away.called && away.error);
    EXPECT_EQ(away.error->code, url_error::InsecureRedirect) << away.error->description();
    EXPECT_FALSE(away.location);
    EXPECT_FALSE(away.error->userInfo.count(kURLSessionDownloadTaskResumeData));
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(oltest::logLinesContaining("redirect from " + backend_->packageURL("/away.zip") + " to " +
                                         plain.packageURL("/templates/c1.zip") + " refused")
                  .size(),
              1u);
    EXPECT_TRUE(oltest::logLinesContaining("OLID").empty());

    Outcome along;
    session->downloadTaskWithURL(backend_->packageURL("/along.zip"), recordInto(along))->resume();
    settle();
    ASSERT_TRUE(along.called);
    EXPECT_FALSE(along.error);
    EXPECT_TRUE(along.bytes == zip);
    ASSERT_TRUE(along.response);
    EXPECT_EQ(along.response->url, backend_->packageURL("/templates/c1.zip"));
    EXPECT_TRUE(fs::is_empty(URLSession::temporaryDirectory()));
}

// A session's download cap: a body past it stops there, declared length or
// not, fails the task and leaves nothing behind; one at the cap arrives whole.
TEST_F(DownloadTest, ADownloadPastTheCapStopsAndIsDiscarded) {
    const long long cap = 1ll << 20, huge = 64ll << 20;
    auto config = URLSessionConfiguration::defaultSessionConfiguration();
    config->setMaximumDownloadBytes(cap);
    auto session = URLSession::make(config, nullptr, &dispatch::Queue::main());
    struct Case {
        long long size;
        bool chunked;
        bool refused;
    } cases[] = {
        {cap, false, false}, {cap, true, false}, {cap + 1, false, true},
        {cap + 1, true, true}, {huge, false, true}, {huge, true, true},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " with its length"));
        std::string path = "/templates/p" + std::to_string(++n) + ".zip";
        olbackend::Package p{"PK"};
        p.fillTo = static_cast<std::size_t>(c.size);
        p.chunked = c.chunked;
        backend_->servePackage(path, p);
        Outcome o;
        session->downloadTaskWithURL(backend_->packageURL(path), recordInto(o))->resume();
        settle();
        ASSERT_TRUE(o.called);
        if (c.refused) {
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->code, url_error::DataLengthExceedsMaximum) << o.error->description();
            EXPECT_FALSE(o.error->userInfo.count(kURLSessionDownloadTaskResumeData));
            EXPECT_FALSE(o.location);
            EXPECT_LT(backend_->bytesSent(path), static_cast<std::size_t>(huge / 2));
        } else {
            EXPECT_FALSE(o.error);
            EXPECT_EQ(o.bytes.size(), static_cast<std::size_t>(c.size));
        }
        EXPECT_TRUE(fs::is_empty(URLSession::temporaryDirectory()));
    }
}

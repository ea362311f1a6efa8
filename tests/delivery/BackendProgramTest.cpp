// The ol-backend program as a host team runs it: https by default, the
// campaigns and packages it serves given on its command line, one line per
// request on its output and each request in its record as it arrives.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/UrlLoading.h"
#include "support/Fixture.h"
#include "support/Spawn.h"

namespace {

using platform::Value;

// Each test owns at most one running program, held in child_. Tests that serve requests call
// start() first, which fills listening_ and domain_; the lines printed after that are then read in
// order, since each readLine takes the next one.
class BackendProgramTest : public oltest::SandboxTest {
protected:
    // A failed ASSERT leaves a test before its own SIGTERM and wait, so the child is killed and
    // reaped here, before the base class tears down.
    void TearDown() override {
        if (child_.started()) {
            oltest::signalChild(child_, SIGKILL);
            oltest::waitChild(child_);
        }
        // The https test sets this through a free function and not in the fixture, so it has to be
        // undone or it would carry over to later tests in the same process.
        platform::net::setExtraCAFile("");
        SandboxTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) {
        auto path = (sandbox_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the whole text is
        // in the file before its path is handed to the program. Binary mode keeps the bytes as
        // given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Starts the program and reads the lines it prints before serving.
    void start(std::vector<std::string> args) {
        args.insert(args.begin(), oltest::siblingProgram("ol-backend"));
        child_ = oltest::startChild(args, {}, true);
        ASSERT_TRUE(child_.started());
        listening_ = oltest::readLine(child_);
        auto at = listening_.find("(API domain ");
        ASSERT_NE(at, std::string::npos) << listening_;
        // The prefix is 12 characters long and the closing parenthesis is 1, hence 12 and 13. For
        // "x (API domain localhost:80)", at is 2 and the size 27, so 12 characters from position
        // 14 give "localhost:80". The parenthesis must be the last character of the line.
        domain_ = listening_.substr(at + 12, listening_.size() - at - 13);
    }
    platform::net::UrlResponse send(const std::string& method, const std::string& url, const std::string& body = {}) {
        platform::net::UrlRequest r;
        r.method = method;
        r.url = url;
        r.body = body;
        r.headers = {{"Content-type", "application/json"}};
        r.timeoutSeconds = 15;
        return platform::net::sendSynchronousRequest(r);
    }
    // A file that can't be opened gives no lines, so callers check the size before they index.
    std::vector<std::string> recordLines(const std::string& path) {
        std::vector<std::string> out;
        std::ifstream f(path);
        for (std::string line; std::getline(f, line);) out.push_back(line);
        return out;
    }
    oltest::RunningChild child_;
    std::string listening_, domain_;
};

TEST_F(BackendProgramTest, ServesItsCommandLineOverHttpsAndReportsEachRequestAsItArrives) {
    auto campaigns = write("campaigns.json", R"({"welcome": {"identifier": "welcome", "type": "classic",
        "contents": {"message_title": "Welcome"}}})");
    auto package = write("welcome.zip", "PK-bytes");
    auto ca = (sandbox_ / "authority.pem").string();
    auto record = (sandbox_ / "record.jsonl").string();
    // In the --package argument, the part before "=" is the path requested from the cdn host
    // below, and the part after it is the file on disk.
    start({"--campaigns", campaigns, "--package", "/templates/welcome.zip=" + package, "--ca-file", ca, "--record",
           record});
    // rfind with position 0 matches only at the start of the line; what follows the colon is left
    // open.
    EXPECT_EQ(listening_.rfind("ol-backend listening at https://api.localhost:", 0), 0u) << listening_;
    EXPECT_EQ(oltest::readLine(child_), "certificate authority: " + ca);
    // The test only names this path and never writes it: the program has to have created the file
    // by the time it announces it.
    ASSERT_TRUE(platform::Sandbox::fileExists(ca));
    // Has to come before the first https request, which needs this authority to verify the
    // program's certificate.
    platform::net::setExtraCAFile(ca);

    auto answer = send("GET", "https://acme." + domain_ + "/api/campaigns?OLID=key");
    ASSERT_FALSE(answer.transportFailed()) << answer.error;
    auto parsed = platform::json::parse(answer.body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["result"]["welcome"]["contents"]["message_title"].stringOr(), "Welcome");
    // Its line and its record are there before its answer arrived.
    EXPECT_EQ(oltest::readLine(child_), "GET acme." + domain_ + "/api/campaigns 200 campaigns");
    auto lines = recordLines(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ((*platform::json::parse(lines[0]))["path"].stringOr(), "/api/campaigns");

    answer = send("POST", "https://acme." + domain_ + "/api/logs",
                  R"({"OLID": "key", "sessions": [{"sessionId": "s", "logs": [{"logName": "app_opened"},
                      {"logName": "purchase"}]}]})");
    ASSERT_FALSE(answer.transportFailed()) << answer.error;
    EXPECT_EQ(oltest::readLine(child_), "POST acme." + domain_ + "/api/logs 200 logs: 2 logs (app_opened, purchase)");
    // The record grows by request, not by log: the two logs of this POST add one line.
    EXPECT_EQ(recordLines(record).size(), 2u);

    answer = send("GET", "https://cdn." + domain_ + "/templates/welcome.zip");
    EXPECT_EQ(answer.body, "PK-bytes");
    EXPECT_EQ(oltest::readLine(child_), "GET cdn." + domain_ + "/templates/welcome.zip 200 package");

    ASSERT_TRUE(oltest::signalChild(child_, SIGTERM));
    EXPECT_EQ(oltest::readLine(child_), "ol-backend: 3 requests received");
    // Exit code 0 shows that the program handled SIGTERM and ended by itself, after its closing
    // line.
    EXPECT_EQ(oltest::waitChild(child_).exitCode(), 0);
    EXPECT_EQ(recordLines(record).size(), 3u);
}

TEST_F(BackendProgramTest, PlainHttpWhenAskedAndQuietWithoutRequestLines) {
    start({"--http", "--quiet"});
    EXPECT_EQ(listening_.rfind("ol-backend listening at http://api.localhost:", 0), 0u) << listening_;
    auto answer = send("POST", "http://auth." + domain_ + "/api/deployment", R"({"OLID": "key"})");
    ASSERT_FALSE(answer.transportFailed()) << answer.error;
    ASSERT_TRUE(oltest::signalChild(child_, SIGTERM));
    // No certificate line and no request line: the next is the closing one.
    EXPECT_EQ(oltest::readLine(child_), "ol-backend: 1 requests received");
    EXPECT_EQ(oltest::waitChild(child_).exitCode(), 0);
}

TEST_F(BackendProgramTest, UsageAndRefusedArguments) {
    auto out = (sandbox_ / "out.txt").string();
    oltest::ChildOptions options;
    options.outputFile = out;
    // Takes its arguments by value, so the program path goes into a copy and c.args[0] below still
    // names the option under test.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), oltest::siblingProgram("ol-backend"));
        return oltest::runChild(args, options).exitCode();
    };
    EXPECT_EQ(run({"--help"}), 0);
    auto help = platform::Sandbox::readFile(out).value_or("");
    for (const char* option : {"--port", "--http", "--campaigns", "--package", "--ca-file", "--record", "--quiet"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_NE(help.find("OLAPIURLDomain"), std::string::npos);

    // Valid JSON, but an array at the top, so it gets past parsing and is refused for its shape.
    auto notCampaigns = write("list.json", "[1, 2]");
    // The cases expect code 2 for a command line that is itself wrong, and 1 when the option is
    // well formed but its file can't be used.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--port", "eighty"}, 2, "--port needs a number"},
        {{"--package", "templates/a.zip"}, 2, "--package needs PATH=FILE"},
        {{"--colour"}, 2, "unknown option --colour"},
        {{"--campaigns", (sandbox_ / "missing.json").string()}, 1, "could not read"},
        {{"--campaigns", notCampaigns}, 1, "holds no JSON object of campaigns"},
    };
    for (auto& c : cases) {
        // The run comes first because the next check reads the output it left in the shared file.
        EXPECT_EQ(run(c.args), c.code) << c.args[0];
        EXPECT_NE(platform::Sandbox::readFile(out).value_or("").find(c.says), std::string::npos) << c.args[0];
    }
}

}  // namespace

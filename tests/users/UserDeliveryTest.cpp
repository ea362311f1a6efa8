// Delivery of user attributes over loopback HTTP to the backend's "sor" host,
// on the manual clock: the first wait, batches, resends, answers, recovery.
#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "Managers/OLUserManager.h"
#include "Platform/Application.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/UrlLoading.h"
#include "Utils/OLJSONLib.h"
#include "delivery/DeliveryFixture.h"
#include "support/Spawn.h"

using olbackend::dropped;
using olbackend::reply;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// "SOR-SDK_" and the MD5 of "ios" with the bundle identifier "com.example.host".
const char* const kExpectedSor = "SOR-SDK_54c007dac1565f4f5d73b2968ac87cc8";

std::shared_ptr<OLUserManager> um() { return OLUserManager::sharedUserManager(); }

// A record as the tests write it into an archive before a launch.
Value storedRecord(const char* key, const char* value) {
    // The constructor takes the value before the key, the reverse of this helper's own order. The
    // record has type 0, as the text setters queue, and belongs to the user "u-1", although the
    // tests that load it set no user.
    return OLUserAttribute(value, key, 0, "u-1", OLUserCustomerIdTypeUser).JSONCompatibleEquivalentObject();
}

// The function returns void because ASSERT_TRUE leaves the enclosing function with a plain return.
// A failed write therefore ends only this helper, and the calling test runs on with the failure
// recorded.
void writeArchive(const std::filesystem::path& path, const Array& forms) {
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(path, *OLJSONLib::JSONStringWithOptions(Value(forms), 0)));
}

// The tests change attributes through the entry class, move the clock with advance(), and judge
// the outcome by the requests the backend recorded, the manager's two arrays and its two archive
// files.
class UserDeliveryTest : public oltest::BackendTest {
protected:
    // The launches differ in order. Active launches the application before configuring.
    // ThroughProxy turns the proxy on and launches afterwards, so that the proxy sees the
    // activation. NeverActive launches nothing at all.
    enum class Launch { Active, ThroughProxy, NeverActive };
    // Configures as a host does at launch. Through the proxy, the application
    // then becomes active by it; never active, a log starts the sending.
    void configure(Launch launch = Launch::Active) {
        if (launch == Launch::Active) platform::testing::launchApplication();
        ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", std::nullopt, launch == Launch::ThroughProxy, false, Value(), true));
        if (launch == Launch::ThroughProxy) platform::testing::launchApplication();
        if (launch == Launch::NeverActive) {
            ASSERT_TRUE(OLOstrelsoft::logEventWithName("fetch", Value()));
        }
        // The first send pass waits (at most 10 s) for the session information,
        // then learns the account's subdomain.
        advance(10);
        // The attribute host is built from the subdomain ("sor-acme..."), so nothing could be sent
        // without it. Being known here also means that a cycle started by a test uses the 10 s
        // first wait and not the 30 s one.
        ASSERT_EQ(OLGeneralManager::sharedGeneralManager()->subdomain(), "acme");
    }
    // Holds every attempt since the last clearRecords(), including those whose answer was dropped,
    // so its size counts tries and not deliveries.
    std::vector<olbackend::RecordedRequest> sent() const { return backend_->requests("attribute_values"); }
    // The (key, value) pairs of one request, in body order.
    static std::vector<std::pair<std::string, Value>> valuesOf(const olbackend::RecordedRequest& r) {
        // Pairs in a vector and not a map, because one body may carry the same key twice, as when
        // a recovered record precedes a newer one. A body without the array gives an empty list.
        std::vector<std::pair<std::string, Value>> out;
        Value body = r.json();
        if (auto* a = body["customer_attribute_values"].array())
            for (auto& v : *a) out.emplace_back(v["attribute_key"].stringOr(), v["attribute_value"]);
        return out;
    }
    // Counts through the manager's own reader, so the number is what a later launch could load.
    static std::size_t archived(const std::filesystem::path& path) { return OLUserManager::readArchive(path).size(); }
};

// The first wait runs from the first change and is not restarted by the second. With "Ann" at 0 s
// and "Bea" at 5 s the request leaves at 10 s; a restarted wait would end at 15 s.
TEST_F(UserDeliveryTest, ChangesOfTheFirstWaitGoOutTogetherWithTheNewerValue) {
    configure();
    ASSERT_TRUE(OLOstrelsoft::setUserFirstName("Ann"));
    advance(5);
    ASSERT_TRUE(OLOstrelsoft::setUserFirstName("Bea"));
    // The clock stands at 5 + 4.9 = 9.9 s here and at 10.1 s after the next step, which brackets
    // the 10 s limit from both sides.
    advance(4.9);
    EXPECT_TRUE(sent().empty());
    advance(0.2);
    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);

    auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // the colon is left open.
    EXPECT_EQ(r.host.rfind("sor-acme.api.localhost:", 0), 0u) << r.host;
    EXPECT_EQ(r.path, "/api/attribute_values");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    Value body = r.json();
    // No user identifier is set, so the device identifier serves twice: as the sender of the
    // request and as the customer the record belongs to.
    std::string deviceId = OLGeneralManager::sharedGeneralManager()->deviceId();
    Value expected(Dictionary{
        {"sor", kExpectedSor},
        {"sdk_version", "5.3.0"},
        {"api_key", "KEY"},
        {"sdkPlatform", "iOS"},
        {"package_name", "com.example.host"},
        {"device_id", deviceId},
        {"customer_attribute_values",
         Value(Array{Value(Dictionary{{"attribute_key", "first_name"},
                                      {"attribute_value", "Bea"},
                                      {"customer_id", deviceId},
                                      {"customer_id_type", "device_id"}})})},
    });
    // The whole body is compared, so an additional field fails the test just as a missing one
    // does.
    EXPECT_EQ(body, expected);

    // Delivered: nothing left, in memory or on disk.
    EXPECT_TRUE(um()->userArray().empty());
    EXPECT_FALSE(um()->running());
    // Both files must be gone, not merely empty of this record: a batch left in either would be
    // loaded and sent again by the next launch.
    EXPECT_FALSE(platform::Sandbox::fileExists(OLUserManager::archivePath()));
    EXPECT_FALSE(platform::Sandbox::fileExists(OLUserManager::sendingArchivePath()));
}

TEST_F(UserDeliveryTest, BatchesOfTwoHundredGoOutWithoutWaits) {
    configure();
    // The range is half open, and every key is different, so no record replaces another and the
    // number of queued records is exactly to - from.
    auto queue = [](int from, int to) {
        for (int i = from; i < to; ++i) ASSERT_TRUE(OLOstrelsoft::setString("v", "k" + std::to_string(i)));
    };
    // Exactly 200: one request, then the cycle ends.
    queue(0, 200);
    // The queue is empty once the full batch is accepted, so the cycle must stop there and not
    // follow up with an empty request.
    advance(10);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(valuesOf(sent()[0]).size(), 200u);
    EXPECT_FALSE(um()->running());

    // 450 more: 200, 200 and 50 at the same instant, in queue order.
    backend_->clearRecords();
    queue(200, 650);
    // Only one first wait passes, yet three requests are expected. A wait between batches would
    // leave the second and third unsent at this point.
    advance(10);
    auto requests = sent();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> keys;
    // Keys are collected across the requests, so the order check below also covers the borders
    // between batches: keys[199] is k399 and keys[200], from the second request, is k400.
    for (auto& r : requests)
        for (auto& [k, v] : valuesOf(r)) keys.push_back(k);
    EXPECT_EQ(valuesOf(requests[0]).size(), 200u);
    EXPECT_EQ(valuesOf(requests[1]).size(), 200u);
    EXPECT_EQ(valuesOf(requests[2]).size(), 50u);
    ASSERT_EQ(keys.size(), 450u);
    for (int i = 0; i < 450; ++i) ASSERT_EQ(keys[i], "k" + std::to_string(200 + i));

    // A later change starts a new cycle with the first wait.
    backend_->clearRecords();
    ASSERT_TRUE(OLOstrelsoft::setInt(1, "later"));
    advance(9.9);
    EXPECT_TRUE(sent().empty());
    advance(0.2);
    EXPECT_EQ(sent().size(), 1u);
}

// A request that gets no data is resent at once, up to three times, which makes four tries at the
// 10 s mark. After that the cycle gives up and the records go back to the queue and its archive
// for the next launch.
TEST_F(UserDeliveryTest, FourAnswersWithoutDataThenTheNextLaunchDelivers) {
    configure();
    // Exactly four replies are scripted, so the fifth request, made by the child process, meets
    // the backend's ordinary accepting answer.
    backend_->enqueueReplies("attribute_values", {dropped(), dropped(), dropped(), dropped()});
    for (auto key : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(OLOstrelsoft::setString(key, key));
    advance(10);
    auto requests = sent();
    ASSERT_EQ(requests.size(), 4u);
    for (auto& r : requests) {
        EXPECT_EQ(r.status, 0);  // dropped
        EXPECT_EQ(valuesOf(r).size(), 5u);
        EXPECT_EQ(valuesOf(r)[0].first, "a");
    }
    EXPECT_FALSE(um()->running());
    // The counter covers resends only, so it stands at 3 after four requests, and it keeps that
    // value when the cycle ends.
    EXPECT_EQ(um()->count(), 3);
    // The batch has moved back as a whole: five records in the queue and in its archive, none in
    // the sending array or its archive. A record in both places would be sent twice after a
    // relaunch.
    EXPECT_EQ(um()->userArray().size(), 5u);
    EXPECT_TRUE(um()->userCurrentlySendingArray().empty());
    EXPECT_EQ(archived(OLUserManager::archivePath()), 5u);
    EXPECT_EQ(archived(OLUserManager::sendingArchivePath()), 0u);
    advance(120);
    EXPECT_EQ(sent().size(), 4u);  // no further try in this run

    // The next launch, a process of its own on the same sandbox.
    oltest::ChildOptions output;
    output.outputFile = sandbox_.string() + "/next-launch.txt";
    // The child gets the same sandbox, where it finds the archived records, and the same domain,
    // so that its request reaches this test's backend and joins the list read below.
    auto next = oltest::runChild(
        {oltest::siblingProgram("ol-users-host"), "relaunch", sandbox_.string(), domain(), "5"}, output);
    ASSERT_EQ(next.exitCode(), 0) << next.description();

    requests = sent();
    // The records were not cleared, so indexes 0 to 3 are still the dropped tries and index 4 is
    // the child's request.
    ASSERT_EQ(requests.size(), 5u);
    auto delivered = valuesOf(requests[4]);
    ASSERT_EQ(delivered.size(), 5u);
    EXPECT_EQ(delivered[0].first, "a");
    EXPECT_EQ(delivered[4].first, "e");
    EXPECT_EQ(requests[4].status, 200);
    EXPECT_FALSE(platform::Sandbox::fileExists(OLUserManager::archivePath()));
}

// An answer counts as acceptance only with a good HTTP status and a true or 1 in "success".
// Anything else keeps the records, but unlike a lost answer it causes no immediate resend.
TEST_F(UserDeliveryTest, AnswersOtherThanAcceptanceKeepTheRecords) {
    configure();
    // Debug output is on before any answer arrives, so the final check for missing "unknown" lines
    // is not satisfied merely by silent logging.
    OLOstrelsoft::setDebugState(true);
    // The cases share one queue, so refused records pile up: after the fourth case it holds four,
    // and the fifth request carries five and empties it.
    struct Case {
        const char* what;
        olbackend::Reply answer;
        bool delivered;
    } cases[] = {
        {"HTTP error without a body", reply(503), false},
        {"HTTP error with an accepting body", reply(500, R"({"success":1})"), false},
        {"not JSON", reply(200, "<html>"), false},
        {"success 0", reply(200, R"({"success":0})"), false},
        {"success true, no result", reply(200, R"({"success":true})"), true},
        {"unknown keys without a count", reply(200, R"({"success":1,"result":{"unknown":{"keys":["x"]}}})"), true},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend_->clearRecords();
        backend_->enqueueReplies("attribute_values", {c.answer});
        // A new key per case adds a record instead of replacing a kept one, and the change is what
        // starts the next cycle.
        ASSERT_TRUE(OLOstrelsoft::setString("v", "case" + std::to_string(n++)));
        advance(10);
        EXPECT_EQ(sent().size(), 1u);  // never resent at once
        EXPECT_FALSE(um()->running());
        EXPECT_EQ(um()->userArray().empty(), c.delivered);
        if (!c.delivered) {
            EXPECT_EQ(archived(OLUserManager::archivePath()), um()->userArray().size());
        }
    }
    EXPECT_TRUE(oltest::logLinesContaining("is currently unknown").empty());
}

TEST_F(UserDeliveryTest, UnknownKeysAreReportedInOneDebugLine) {
    // The backend knows only first_name, so k1 and k2 have to come back as unknown while the
    // request itself is still accepted.
    backend_->setKnownAttributeKeys({"first_name"});
    configure();
    OLOstrelsoft::setDebugState(true);
    ASSERT_TRUE(OLOstrelsoft::setUserFirstName("Ann"));
    ASSERT_TRUE(OLOstrelsoft::setString("x", "k1"));
    ASSERT_TRUE(OLOstrelsoft::setBoolean(true, "k2"));
    advance(10);
    ASSERT_EQ(sent().size(), 1u);
    auto lines = oltest::logLinesContaining("is currently unknown");
    // Both keys share one log entry, whose text itself contains line breaks; two separate reports
    // would give a size of 2.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "OL DEBUG: WARNING: \nattribute with key:k1 is currently unknown\nattribute with key:k2 is currently "
              "unknown \nDon't forget to activate the attribute keys you want to persist directly from the "
              "Ostrelmark UI.\n");
    EXPECT_TRUE(um()->userArray().empty());  // delivered all the same
}

// The backend keeps the value that arrives last, so a returned batch must stand before changes
// made while it was out. Otherwise "old" would follow "new" and overwrite it.
TEST_F(UserDeliveryTest, AFailedBatchGoesBackInFrontOfNewerChanges) {
    configure();
    struct Case {
        const char* what;
        std::vector<olbackend::Reply> answers;  // to the held request, then to what follows
    } cases[] = {
        {"rejected", {reply(503)}},
        {"no data, then accepted", {dropped()}},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend_->clearRecords();
        backend_->enqueueReplies("attribute_values", c.answers);
        std::string key = "plan" + std::to_string(n++);
        {
            // Answers from hosts starting with "sor-" are held until released, which leaves a
            // window in which the batch is out and a newer change can be queued.
            platform::testing::HeldUrlAnswers hold("sor-");
            ASSERT_TRUE(OLOstrelsoft::setString("old", key));
            advance(10);
            ASSERT_EQ(hold.heldCount(), 1u);  // answered, and held in the client
            ASSERT_TRUE(OLOstrelsoft::setString("new", key));
            // The older record is in the sending array by now, so the new value cannot replace it
            // and is the only one in the queue.
            ASSERT_EQ(um()->userArray().size(), 1u);  // queued while the batch is out
            // A release may trigger a resend or the next batch, whose answer is held as well, so
            // the loop goes on until none is left. Ten rounds bound it should the sending never
            // stop.
            for (int i = 0; i < 10 && hold.heldCount() > 0; ++i) {
                hold.release();
                settle();
            }
        }
        // Whatever is left goes with the next change.
        ASSERT_TRUE(OLOstrelsoft::setString("x", "other" + key));
        advance(10);
        // Over every request, the older value is sent before the newer one.
        std::vector<Value> values;
        for (auto& r : sent())
            for (auto& [k, v] : valuesOf(r))
                if (k == key) values.push_back(v);
        // The number of values varies with resends. After a dropped answer, for instance, "old" is
        // sent twice before "new". Hence only a minimum is required and the last two are compared.
        ASSERT_GE(values.size(), 2u);
        EXPECT_EQ(values.back(), Value("new"));
        EXPECT_EQ(values[values.size() - 2], Value("old"));
        EXPECT_TRUE(um()->userArray().empty());
    }
}

// On activation the manager takes back a batch found in the sending archive. While a cycle runs,
// that archive describes the batch in flight, so taking it back then would deliver "Oslo" a second
// time.
TEST_F(UserDeliveryTest, RecoveryDuringACycleSendsNothingTwice) {
    configure(Launch::ThroughProxy);
    {
        platform::testing::HeldUrlAnswers hold("sor-");
        ASSERT_TRUE(OLOstrelsoft::setUserCity("Oslo"));
        advance(10);
        ASSERT_EQ(hold.heldCount(), 1u);
        // Back to the foreground while the batch is out.
        platform::testing::enterBackground();
        platform::testing::enterForeground();
        settle();
    }
    settle();
    // A wrongly recovered record would go out after its own first wait, so the clock runs well
    // beyond 10 s before the requests are counted.
    advance(60);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_TRUE(um()->userArray().empty());
    EXPECT_FALSE(um()->running());
}

// Its tests write the archives before configure(), so the manager starts with what an earlier run
// would have left on disk.
class UserRecoveryTest : public UserDeliveryTest {};

TEST_F(UserRecoveryTest, TheLastRunsBatchGoesBeforeTheRecordsQueuedSince) {
    writeArchive(OLUserManager::sendingArchivePath(), Array{storedRecord("first_name", "A")});
    writeArchive(OLUserManager::archivePath(), Array{storedRecord("first_name", "B")});
    configure(Launch::ThroughProxy);  // becomes active: recovery
    advance(61);
    auto requests = sent();
    // One request over the whole time means both archives were joined before sending. The two
    // records share key and type and still both appear, so recovery puts them in order without
    // merging them.
    ASSERT_EQ(requests.size(), 1u);
    auto values = valuesOf(requests[0]);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].second, Value("A"));
    EXPECT_EQ(values[1].second, Value("B"));
    EXPECT_TRUE(um()->userArray().empty());
}

// Without an activation nothing triggers the usual recovery, so the first change must bring the
// stored batch in itself. If it did not, writing the new batch to the same archive would overwrite
// record A.
TEST_F(UserRecoveryTest, BeforeAnyActivationTheLastRunsBatchIsNotLost) {
    writeArchive(OLUserManager::sendingArchivePath(), Array{storedRecord("first_name", "A")});
    configure(Launch::NeverActive);
    // Guards the premise: if the application were active, the usual recovery would have run and
    // the test would prove nothing.
    ASSERT_EQ(platform::Application::shared().state(), platform::ApplicationState::Inactive);
    ASSERT_TRUE(OLOstrelsoft::setUserLastName("L"));
    advance(10);
    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    auto values = valuesOf(requests[0]);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<std::string, Value>{"first_name", "A"}));
    EXPECT_EQ(values[1], (std::pair<std::string, Value>{"last_name", "L"}));
    EXPECT_FALSE(platform::Sandbox::fileExists(OLUserManager::sendingArchivePath()));
}

TEST_F(UserDeliveryTest, WithoutASubdomainOneRecheckEveryThirtySeconds) {
    configure();
    auto gm = OLGeneralManager::sharedGeneralManager();
    // Takes away the subdomain that configure() obtained, with the manager otherwise fully
    // configured.
    gm->setSubdomain(std::nullopt);
    ASSERT_TRUE(OLOstrelsoft::setInt(1, "n1"));  // re-checks at 30, 60, 90, 120 s
    advance(10);
    ASSERT_TRUE(OLOstrelsoft::setInt(2, "n2"));  // no second series of re-checks
    EXPECT_EQ(um()->timeToWait(), 30);
    // The clock is now at 95 s, after the re-checks at 30, 60 and 90 s, all of which found no
    // subdomain.
    advance(85);
    EXPECT_TRUE(sent().empty());
    gm->setSubdomain("acme");
    // The re-check at 120 s starts the cycle, which now waits 30 s, not 10.
    advance(25 + 29.9);
    // At 149.9 s nothing may have left, since the cycle began at 120 s. A second series started by
    // n2 would have re-checked at 100 s and sent at 130 s, which this line would catch.
    EXPECT_TRUE(sent().empty());
    advance(0.2);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(valuesOf(sent()[0]).size(), 2u);
    // The longer wait applies to that one cycle; afterwards the manager is back at its ordinary 10
    // s.
    EXPECT_EQ(um()->timeToWait(), 10);
}

}  // namespace

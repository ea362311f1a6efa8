// A queued log kept as its text in the request file: the text, the wire text
// made from it and the record made from it say what the record itself says.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "App/OLOstrelsoft.h"
#include "DeliveryFixture.h"
#include "Managers/OLLog.h"
#include "Model/OLSession.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/DeviceTimeZone.h"
#include "Platform/testing/Reachability.h"
#include "Services/OLAPIManager.h"
#include "Services/OLQueuedRequests.h"
#include "Services/OLRequestFileText.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLJSONLib.h"
#include "support/CaseName.h"
#include "support/RequestManagerView.h"

using namespace platform;

namespace {

// Compact JSON of the value. One the writer cannot write becomes "?", so such a value can still be
// compared as text.
std::string written(const Value& v) { return OLJSONLib::JSONStringWithOptions(v, OLJSONWritingCompact).value_or("?"); }

// Wraps the log in the request the queue has to give back, so it serves as the expected side of
// the comparisons below.
OLRequest::Ptr logRequest(const OLLog::Ptr& log) {
    return OLRequest::make(OLRequestTypeSendLog, Value(Dictionary{{OLRequestDataKeyLog, Value(log)}}));
}

// A log as the request manager files it: with its session up time.
OLLog::Ptr filed(OLLog::Ptr log) {
    log->setSessionUpTime(0.1234567891);
    return log;
}

// One kind of log and how the queue is expected to keep it. The log comes from a function so that
// it is built inside the running test, after the time zone is set, and not when the suite is
// registered.
struct LogShape {
    const char* what;
    std::function<OLLog::Ptr()> make;
    // True when the entry should hold only text; false when the request itself must stay in
    // entry.whole.
    bool keptAsText;
};
// GoogleTest finds this by argument-dependent lookup and shows the shape's name when a case fails.
void PrintTo(const LogShape& s, std::ostream* os) { *os << s.what; }

class QueuedLogTextTest : public oltest::SandboxTest, public ::testing::WithParamInterface<LogShape> {};

// Whatever the queue keeps, it gives back the request as it was queued, and
// the file and the wire get the writer's texts of the record, in the zone of
// the moment.
TEST_P(QueuedLogTextTest, TheQueueStandsForTheRecord) {
    // Stops here if logs are not kept as text, since the keptAsText expectations would then have
    // no meaning.
    ASSERT_TRUE(OLQueuedRequests::keepsLogsAsText());
    // Set before the push, because the text is made then and shows the date in the zone of that
    // moment.
    ASSERT_TRUE(platform::testing::setDeviceTimeZone("Europe/Paris"));
    auto log = GetParam().make();
    OLQueuedRequests queue;
    OLTextStore texts;
    queue.pushLog(log, texts);
    ASSERT_EQ(queue.size(), 1u);
    // A reference into the queue, so the later rewrite changes the queued entry itself. Nothing
    // may be pushed or removed while it is in use.
    auto& entry = queue.entries().front();
    EXPECT_EQ(!entry.whole, GetParam().keptAsText);

    // A failed ASSERT leaves only this lambda: the round ends, but the test goes on to the next
    // zone.
    auto expectSame = [&](const char* when) {
        SCOPED_TRACE(when);
        auto back = queue.at(0);
        ASSERT_TRUE(back);
        EXPECT_EQ(written(Value(back)), written(Value(logRequest(log))));
        auto backLog = back->data()[OLRequestDataKeyLog].recordAs<OLLog>();
        ASSERT_TRUE(backLog);
        EXPECT_EQ(written(backLog->dictionaryRepresentation()), written(log->dictionaryRepresentation()));
        // Compares the dates as values too, so a rebuilt date that is off by less than the text
        // shows still fails.
        EXPECT_EQ(backLog->date(), log->date());
        // An entry kept whole must return the very same record, not an equal copy. It has no text
        // to check, so the round ends here.
        if (entry.whole) {
            EXPECT_EQ(backLog, log);
            return;
        }
        // The kept text starts with the comma that separates array elements, so the expected text
        // gets one in front as well.
        EXPECT_EQ(entry.fileText(), "," + written(Value(logRequest(log))));
        EXPECT_EQ(OLQueuedRequests::wireText(entry), OLAPIManager::wireText(*log));
        // The name as the writer shows it (texts that are not UTF-8 are mended).
        auto name = OLQueuedRequests::name(entry);
        // Must hold before the names are compared: only then does a name in the entry mean that
        // log->name() can be dereferenced.
        ASSERT_EQ(name.has_value(), log->name().has_value());
        if (name) {
            EXPECT_EQ(written(Value(*name)), written(Value(*log->name())));
        }
    };
    expectSame("as filed");
    // Another zone: the wire shows the date in it at once, the file once written again.
    ASSERT_TRUE(platform::testing::setDeviceTimeZone("Asia/Kolkata"));
    if (!entry.whole) {
        // Checked before the rewrite, while the kept text still shows the Paris date; afterwards
        // it would not prove that the wire text follows the zone by itself.
        EXPECT_EQ(OLQueuedRequests::wireText(entry), OLAPIManager::wireText(*log));
        // Without this, the file text would still hold the Paris date while the writer's text of
        // the record already shows the new zone.
        ASSERT_TRUE(OLQueuedRequests::rewriteText(entry, texts, OLTextStore::deviceZone()));
    }
    expectSame("written again in another zone");
}

// Details that strain the writer: a quote and a backslash in a key, a control character, null, an
// empty dictionary, raw bytes, a floating-point zero and the lowest 64-bit integer, whose
// magnitude does not fit a signed 64-bit value.
Dictionary nestedDetails() {
    return Dictionary{
        {"a\"b\\c", Value(Array{1, -2.5, 1e300, true, Value(), "caf\xc3\xa9\n\t\x01 /"})},
        {"nested", Value(Dictionary{{"deep", Value(Dictionary{{"zero", 0.0}, {"min", std::numeric_limits<std::int64_t>::min()}})}})},
        {"empty", Value(Dictionary{})},
        {"bytes", Value(Data{1, 2, 3})},
    };
}

// Shapes kept as text come first, then those kept whole. Some pairs lie on either side of a bound:
// type 65535 is kept as text, 70000 and -1 are not; details of 61000 bytes are, 70000 are not.
INSTANTIATE_TEST_SUITE_P(
    Shapes, QueuedLogTextTest,
    ::testing::Values(
        LogShape{"an event", [] { return filed(OLLog::logWithName("tap", Dictionary{{"screen", "home"}, {"count", 3}})); },
                 true},
        LogShape{"nested details with texts to escape",
                 [] { return filed(OLLog::logWithType(2, "n\"a/m\\e \xe2\x82\xac", nestedDetails())); }, true},
        LogShape{"text details", [] { return filed(OLLog::logWithType(1, "error", "some \"text\"\n")); }, true},
        LogShape{"a name cut to 255 bytes",
                 [] {
                     // Each character takes two bytes, 400 in all. 127 of them fill 254 bytes, so
                     // a cut at 255 falls inside the 128th.
                     std::string name;
                     for (int i = 0; i < 200; ++i) name += "\xc3\xa9";
                     return filed(OLLog::logWithName(Value(name)));
                 },
                 true},
        LogShape{"texts that are not UTF-8",
                 [] { return filed(OLLog::logWithType(2, "a\xff\xfe" "b", Dictionary{{"k\xc3", "v\xe2\x82"}})); }, true},
        LogShape{"no field but its type",
                 [] {
                     // Does not go through filed(), so not even a session up time is set.
                     OLLog::Fields f;
                     f.type = 3;
                     return OLLog::withFields(f);
                 },
                 true},
        LogShape{"no date, foreground flag or user",
                 [] {
                     auto log = filed(OLLog::logWithName("undated"));
                     log->setDate(std::nullopt);
                     log->setInForeground(std::nullopt);
                     log->setUserId(std::nullopt);
                     return log;
                 },
                 true},
        LogShape{"a date before the year 1000", [] { return filed(OLLog::logWithType(0, "old", Value(), Date{-40000000000.0})); },
                 true},
        LogShape{"the last 16-bit type", [] { return filed(OLLog::logWithType(65535, "t")); }, true},
        LogShape{"over the batch limit", [] { return filed(OLLog::logWithType(0, "big", std::string(61000, 'x'))); },
                 true},
        LogShape{"a negative type", [] { return filed(OLLog::logWithType(-1, "t")); }, false},
        LogShape{"a type past 16 bits", [] { return filed(OLLog::logWithType(70000, "t")); }, false},
        LogShape{"a session up time that is no number",
                 [] {
                     // Also bypasses filed(), which would set an ordinary number. JSON has no form
                     // for NaN, so no text could stand for this log.
                     auto log = OLLog::logWithName("nan");
                     log->setSessionUpTime(std::nan(""));
                     return log;
                 },
                 false},
        LogShape{"a date the formatter cannot show", [] { return filed(OLLog::logWithType(2, "t", Value(), Date{1e300})); },
                 false},
        LogShape{"a date in the details",
                 [] { return filed(OLLog::logWithName("d", Dictionary{{"when", Value(Date{1767225600.5})}})); }, false},
        LogShape{"a record in the details",
                 [] { return filed(OLLog::logWithName("r", Dictionary{{"log", Value(OLLog::logWithName("inner"))}})); },
                 false},
        LogShape{"a text past 64 KiB", [] { return filed(OLLog::logWithType(0, "huge", std::string(70000, 'x'))); },
                 false}),
    oltest::CaseName());

class QueuedLogTest : public oltest::BackendTest {};

// Once filed, a log is kept as its text: the record goes (with the observers
// done with it), and the queue gives the same log back.
TEST_F(QueuedLogTest, AFiledLogKeepsNoRecordAndComesBackTheSame) {
    auto rm = OLRequestManager::sharedRequestManager();
    // Offline from the start, so the logs stay queued and can be read back at the end.
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, Value()));
    settle();
    auto kept = OLLog::logWithName("kept", Dictionary{{"k", "v"}, {"n", 2.5}});
    // Watches the record without keeping it alive. The block below drops the test's own pointer,
    // while "kept" stays held for the comparison.
    std::weak_ptr<OLLog> released;
    {
        auto log = OLLog::logWithName("released", Dictionary{{"k", "v"}});
        released = log;
        rm->saveLog(kept);
        rm->saveLog(log);
    }
    // The fixture's recorder keeps the last 256 logs accepted: these go behind.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value("after"), Value()));
    settle();
    EXPECT_TRUE(released.expired());

    // An ASSERT inside the callback leaves only the callback, so this flag also shows whether the
    // search got as far as the log.
    bool found = false;
    OLRequestManagerTestView::readSessions([&](const std::vector<OLSession::Ptr>& sessions) {
        ASSERT_FALSE(sessions.empty());
        auto* queue = sessions.back()->queueForType(OLRequestTypeSendLog);
        ASSERT_TRUE(queue);
        for (std::size_t i = 0; i < queue->size(); ++i) {
            auto log = queue->at(i)->data()[OLRequestDataKeyLog].recordAs<OLLog>();
            ASSERT_TRUE(log);
            // The queue also holds the "after" events and may hold the library's own logs; these
            // are passed over.
            if (log->name() != std::string("kept")) continue;
            found = true;
            // A different pointer with equal content shows that the log was rebuilt and is not the
            // record that was filed.
            EXPECT_NE(log, kept);
            EXPECT_EQ(log->JSONCompatibleEquivalentObject(), kept->JSONCompatibleEquivalentObject());
            EXPECT_EQ(log->dictionaryRepresentation(), kept->dictionaryRepresentation());
        }
    });
    EXPECT_TRUE(found);
}

// The file shows every queued log's date in the zone of its write, also a log
// filed while the device was briefly in another zone.
TEST_F(QueuedLogTest, ALogFiledInAnotherZoneIsWrittenAgain) {
    OLRequestFileText file;
    auto session = OLSession::initWithRequestTypes({OLRequestTypeSendLog, OLRequestTypeSendToken});
    std::uint64_t write = 0;
    auto expectTheWritersText = [&](const char* when) {
        std::string error;
        // Each snapshot gets a higher write number than the one before.
        auto snapshot = file.snapshot({session}, ++write, &error);
        ASSERT_TRUE(snapshot) << error;
        std::string joined;
        for (auto piece : snapshot->pieces) joined += piece;
        EXPECT_EQ(joined, written(Value(Array{Value(session)}))) << when;
    };
    auto& queue = session->ensureQueueForType(OLRequestTypeSendLog);
    ASSERT_TRUE(platform::testing::setDeviceTimeZone("Europe/Paris"));
    // The text goes into the store of the same file object that later assembles the snapshot.
    queue.pushLog(filed(OLLog::logWithName("first")), file.texts());
    expectTheWritersText("one log");
    ASSERT_TRUE(platform::testing::setDeviceTimeZone("Asia/Kolkata"));
    // No write happens in this zone. Both writes around it are in Paris, so comparing only the
    // zones of the two writes would leave this log's date in Kolkata time.
    queue.pushLog(filed(OLLog::logWithName("second")), file.texts());
    // A date in the details keeps this request whole, so the next snapshot has to join kept texts
    // and a whole request in queue order.
    queue.push_back(logRequest(filed(OLLog::logWithName("kept whole", Dictionary{{"d", Value(Date{1e9})}}))));
    ASSERT_TRUE(platform::testing::setDeviceTimeZone("Europe/Paris"));
    expectTheWritersText("back in the zone of the last write");
    // Now every text kept so far shows another zone than the device's, and all of them have to be
    // made again.
    ASSERT_TRUE(platform::testing::setDeviceTimeZone("America/New_York"));
    expectTheWritersText("in a third zone");
}

}  // namespace

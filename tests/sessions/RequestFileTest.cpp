// The request file: its exact keys, the revival of sessions and queued
// requests, and the crash pickup at load.
#include <gtest/gtest.h>

#include <set>

#include "Platform/CrashReporter.h"
#include "Managers/OLLog.h"
#include "Model/OLSession.h"
#include "SessionsSupport.h"
#include "support/CaseName.h"
#include "support/DeepValue.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLJSONLib.h"

using namespace sessiontest;
using platform::Dictionary;

namespace {

// Checks the request file from both sides: which keys a stored session has, and what the library
// makes of a file at its next load. Sessions are built by hand, written with writeStoredSessions()
// and picked up by configure(), so the file and any crash reports must be in place before that
// call. After settle() the results are read with sessions() and requestFile(). Loading closes
// sessions left open, gives the newest crash report to one of them and removes the reports; the
// send loop then drops ended sessions with nothing queued.
class RequestFileTest : public oltest::SandboxTest {};

// A set leaves the order of keys out of the comparison. A value that is no dictionary gives an
// empty set.
std::set<std::string> keys(const Value& v) {
    std::set<std::string> out;
    if (auto d = v.dictionary())
        for (const auto& [k, e] : *d) out.insert(k);
    return out;
}

// The request types a session gets queues for. It builds the sessions below and also serves as the
// expected key set of "requests", so a type added to the library must be added here.
const std::vector<std::string> kPriority = {OLRequestTypeRequestSubdomain, OLRequestTypeSendToken,
                                            OLRequestTypeRequestConversations, OLRequestTypeRequestSessionId,
                                            OLRequestTypeSendLog};

TEST_F(RequestFileTest, SessionObjectsHaveTheStoredKeys) {
    configure();
    settle();
    OLOstrelsoft::logEventWithName("e", Value());
    settle();
    Value file = requestFile();
    ASSERT_TRUE(file.isArray());
    ASSERT_EQ(file.size(), 1u);
    const Value& s = file[0];
    // No identifier yet and no background stay: those keys are left out.
    EXPECT_EQ(keys(s), (std::set<std::string>{"firstLogDate", "lastLogDate", "requests", "sessionEnded",
                                              "sendingAttempts", "timeSpentBackground", "context",
                                              "pendingDeviceId", "upTime"}));
    EXPECT_EQ(keys(s["requests"]), std::set<std::string>(kPriority.begin(), kPriority.end()));
    EXPECT_EQ(s["sessionEnded"], Value(false));
    EXPECT_EQ(s["sendingAttempts"], Value(0));
    // Must be stored as a floating-point number even when no time has been spent in the
    // background.
    EXPECT_TRUE(s["timeSpentBackground"].isDouble());
    EXPECT_EQ(s["context"], Value(0));
    EXPECT_EQ(s["pendingDeviceId"], Value(false));
    const Value& request = queue(s, OLRequestTypeSendLog).at(0);
    EXPECT_EQ(keys(request), (std::set<std::string>{"type", "data"}));
    EXPECT_EQ(request["type"], Value(OLRequestTypeSendLog));
    // The stored class name is what turns the dictionary back into a log when the file is read.
    EXPECT_EQ(request["data"][OLRequestDataKeyLog]["class"], Value("OLLog"));

    // A new session from the priority list writes five empty queues; no sessions give "[]".
    auto fresh = OLSession::initWithRequestTypes(kPriority);
    Value stored = fresh->JSONCompatibleEquivalentObject();
    for (const auto& t : kPriority) EXPECT_EQ(stored["requests"][t], Value(platform::Array{})) << t;
    EXPECT_EQ(OLJSONLib::JSONStringWithOptions(Value(platform::Array{}), 0), "[]");
}

TEST_F(RequestFileTest, QueuedLogSurvivesAWriteAndARead) {
    auto session = OLSession::initWithRequestTypes(kPriority);
    // The date has a fraction of 123 milliseconds to show how much of it survives the text form.
    auto log = OLLog::logWithType(1, "boom", Value(Dictionary{{"k", "v"}}),
                                  platform::Date{1767225600.123});
    log->setUserId("user-7");
    log->setSessionUpTime(12.5);
    log->setInForeground(false);
    session->ensureQueueForType(OLRequestTypeSendLog)
        .push_back(OLRequest::make(OLRequestTypeSendLog, Value(Dictionary{{OLRequestDataKeyLog, Value(log)}})));
    // queueForType returns a pointer, dereferenced here without a check because kPriority gave the
    // session this queue.
    session->queueForType(OLRequestTypeSendToken)
        ->push_back(OLRequest::make(OLRequestTypeSendToken,
                                    Value(Dictionary{{"unknown", Value(Dictionary{{"class", "NoSuchClass"}, {"x", 1}})},
                                                     {"gone", Value()}})));
    session->setSessionId("SID");
    session->setLastUserActivity(platform::Date{1767225700});

    // Goes through real JSON text, not just the value tree, so number and date formatting are
    // covered too.
    auto text = OLJSONLib::JSONStringWithOptions(Value(platform::Array{Value(session)}), 0);
    ASSERT_TRUE(text);
    auto parsed = platform::json::parse(*text);
    ASSERT_TRUE(parsed);
    auto revived = OLSession::objectFromJSONDecodedObject((*parsed)[0]);
    ASSERT_TRUE(revived);
    EXPECT_EQ(revived->sessionId(), "SID");
    EXPECT_EQ(revived->lastUserActivity(), (platform::Date{1767225700}));
    auto* q = revived->queueForType(OLRequestTypeSendLog);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->size(), 1u);
    // recordAs gives a log only if the nested dictionary was revived as one; otherwise the
    // assertion below stops the test.
    auto back = (*q)[0]->data()[OLRequestDataKeyLog].recordAs<OLLog>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type(), 1);
    EXPECT_EQ(back->name(), "boom");
    EXPECT_EQ(back->details(), Value(Dictionary{{"k", "v"}}));
    // Half a millisecond of tolerance: the stored date is exact to the millisecond, not to the
    // last bit of the double.
    EXPECT_NEAR(back->date()->secondsSince1970, 1767225600.123, 0.0005);
    EXPECT_EQ(back->userId(), "user-7");
    EXPECT_EQ(back->sessionUpTime(), 12.5);
    EXPECT_EQ(back->inForeground(), false);
    EXPECT_EQ(back->upTime(), log->upTime());
    // A "class" that names none of the library's records stays a dictionary.
    auto& token = revived->queueForType(OLRequestTypeSendToken)->at(0)->data();
    EXPECT_EQ(token["unknown"], Value(Dictionary{{"class", "NoSuchClass"}, {"x", 1}}));
    // A null entry does not come through the round trip; its key is gone rather than present with
    // null.
    EXPECT_FALSE(token.contains("gone"));
}

TEST_F(RequestFileTest, RevivalDefaults) {
    // One date is unreadable and the other missing. Both fall back to the reference date, so a
    // revived session has dates in either case.
    auto s = OLSession::objectFromJSONDecodedObject(Value(Dictionary{{"lastLogDate", "not a date"}}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->context(), 0);
    // Negative, so an up time that was not stored can be told from a real one.
    EXPECT_EQ(s->upTime(), -1.0);
    EXPECT_EQ(s->lastLogDate(), platform::Date::referenceDate());
    EXPECT_EQ(s->firstLogDate(), platform::Date::referenceDate());
    // Without stored requests there is no queue table at all, which differs from a table of empty
    // queues.
    EXPECT_FALSE(s->requests());
    // Input that is no dictionary revives to nothing, for sessions and for requests.
    EXPECT_FALSE(OLSession::objectFromJSONDecodedObject(Value("text")));
    EXPECT_FALSE(OLRequest::objectFromJSONDecodedObject(Value(platform::Array{})));
}

// --- Crash pickup.

OLSession::Ptr openSession(double firstOffset, double lastOffset, bool withQueues = true, std::int64_t context = 0) {
    // Without queues the session is default-made and has no request table, like one whose queues
    // were lost in the file.
    auto s = withQueues ? OLSession::initWithRequestTypes(kPriority) : std::make_shared<OLSession>();
    // Read once, so both dates are measured from the same moment.
    auto base = platform::Clock::now();
    s->setFirstLogDate(base.addingTimeInterval(firstOffset));
    s->setLastLogDate(base.addingTimeInterval(lastOffset));
    s->setUpTime(1.0);
    s->setContext(context);
    return s;
}

// Replaces the request file with these sessions in the given order. It returns nothing because
// ASSERT_TRUE needs a void function; a failure here marks the test as failed but does not stop the
// caller.
void writeStoredSessions(const std::vector<OLSession::Ptr>& list) {
    platform::Array a;
    for (const auto& s : list) a.push_back(Value(s));
    auto text = OLJSONLib::JSONStringWithOptions(Value(std::move(a)), 0);
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(requestFilePath(), *text));
}

TEST_F(RequestFileTest, TwoOpenSessionsAndTwoReports) {
    // The first open session of the application lost its queues in the file;
    // a Watch session before it must not take the report.
    auto watch = openSession(-500, -450, true, 1);
    auto first = openSession(-400, -300, /*withQueues=*/false);
    auto ended = openSession(-290, -280);
    // Already ended, so loading must neither close it again nor give it the report.
    ended->setSessionEnded(true);
    auto second = openSession(-200, -100);
    writeStoredSessions({watch, first, ended, second});
    ASSERT_TRUE(platform::CrashReporter::reportUserException("OlderProblem", "first"));
    // Keeps the two reports one second apart, so their order in time is definite.
    advance(1);
    ASSERT_TRUE(platform::CrashReporter::reportUserException("NewerProblem", "second"));
    auto reports = platform::CrashReporter::allReports();
    ASSERT_EQ(reports.size(), 2u);
    // Reports are listed oldest first, so index 1 is the newest. The identifier is kept now
    // because loading deletes the reports.
    Value newestId = reports[1]["report"]["id"];
    // Each report its own identifier: the one the crash log carries names the newest.
    ASSERT_NE(reports[0]["report"]["id"], newestId);

    // Set beforehand so that its removal can be seen after loading.
    OLGeneralManager::sharedGeneralManager()->setSubdomain("acme");
    configure();
    settle();

    EXPECT_EQ(platform::CrashReporter::reportCount(), 0u);
    // More than two stored sessions: the subdomain is asked for again.
    EXPECT_FALSE(OLGeneralManager::sharedGeneralManager()->subdomain());
    // The send loop drops the session that was ended with empty queues.
    Value list = sessions();
    // Four stored sessions minus the dropped one plus the session of this launch: watch, first,
    // second and the new one.
    ASSERT_EQ(list.size(), 4u);
    // Formats a date the way the file does. The local objects still hold the dates they were
    // written with.
    auto dateOf = [](const OLSession::Ptr& s) { return Value(OLDateFormatterCache::dateFormatter().stringFromDate(*s->lastLogDate())); };

    // The Watch session is closed as terminated, although it comes before the session that takes
    // the crash.
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameApplicationTerminated, OLLogNameEndSession}));
    // The crash and end logs are present, so the send-log queue missing from the file was created
    // on the way.
    ASSERT_EQ(logNames(list[1]), (std::vector<std::string>{OLLogNameCrash, OLLogNameEndSession}));
    auto crash = logs(list[1])[0];
    EXPECT_EQ(crash["type"], Value(0));
    // Dated by the session's last log, 300 seconds before the reports were made, not by the
    // report.
    EXPECT_EQ(crash["date"], dateOf(first));
    // One crash log for two reports: the newest is used, the older one is discarded with the rest.
    EXPECT_EQ(crash["details"]["report"]["id"], newestId);
    EXPECT_EQ(crash["details"]["crash"]["error"]["user_reported"]["name"], Value("NewerProblem"));
    // The report is trimmed before it is stored: the images and the bundle identifier go, while
    // the system version and the timestamp stay.
    EXPECT_FALSE(crash["details"].contains("binary_images"));
    EXPECT_FALSE(crash["details"]["system"].contains("CFBundleIdentifier"));
    EXPECT_TRUE(crash["details"]["system"].contains("system_version"));
    EXPECT_TRUE(crash["details"]["report"]["timestamp"].isString());
    // Session up time from the session's own dates.
    EXPECT_EQ(crash["sessionUpTime"], Value(100.0));
    EXPECT_EQ(logs(list[1])[1]["sessionUpTime"], Value(100.0));
    EXPECT_TRUE(list[1]["sessionEnded"].boolOr(false));

    // Only the first open session of the application takes the crash; later ones are closed as
    // terminated.
    EXPECT_EQ(logNames(list[2]), (std::vector<std::string>{OLLogNameApplicationTerminated, OLLogNameEndSession}));
    EXPECT_EQ(logs(list[2])[0]["type"], Value(3));
    EXPECT_EQ(logs(list[2])[0]["date"], dateOf(second));
    EXPECT_EQ(logNames(list[3]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
    // The file was written with the closed sessions.
    EXPECT_EQ(requestFile(), list);
}

// The number of stored sessions and whether loading them should clear the subdomain.
struct StoredCountCase {
    int stored;
    bool subdomainCleared;
};
void PrintTo(const StoredCountCase& c, std::ostream* os) { *os << c.stored << " stored"; }

class StoredSessionCountTest : public oltest::SandboxTest, public ::testing::WithParamInterface<StoredCountCase> {};

TEST_P(StoredSessionCountTest, MoreThanTwoClearTheSubdomain) {
    std::vector<OLSession::Ptr> list;
    for (int i = 0; i < GetParam().stored; ++i) {
        // Each session lasts ten seconds and starts one second after the one before: -100 to -90,
        // then -99 to -89.
        auto s = openSession(-100 + i, -90 + i);
        // Ended sessions get no closing logs, so the stored count is the only thing that varies
        // here.
        s->setSessionEnded(true);
        list.push_back(s);
    }
    writeStoredSessions(list);
    OLGeneralManager::sharedGeneralManager()->setSubdomain("acme");
    configure();
    settle();
    // The negation is true when the subdomain is absent, which is what the case expects after
    // clearing.
    EXPECT_EQ(!OLGeneralManager::sharedGeneralManager()->subdomain(), GetParam().subdomainCleared);
    // Nothing was closed at load; the stored sessions, ended with empty
    // queues, are then dropped by the send loop.
    Value now = sessions();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(logNames(now[0]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
}

// Two stored sessions keep the subdomain and three clear it, so the limit lies exactly between
// them.
INSTANTIATE_TEST_SUITE_P(Counts, StoredSessionCountTest,
                         ::testing::Values(StoredCountCase{2, false}, StoredCountCase{3, true},
                                           StoredCountCase{4, true}),
                         oltest::CaseName());

TEST_F(RequestFileTest, UnreadableFileStartsEmpty) {
    // The text breaks off after an opening brace, so parsing fails and no session can be taken
    // from it.
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(requestFilePath(), "{not json"));
    configure();
    settle();
    Value list = sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
    // The unreadable text has been replaced by a valid file holding the new session.
    EXPECT_EQ(requestFile(), list);
}

}  // namespace

namespace {

// A file that loads nothing: missing, not JSON, or nested past what is read.
struct NothingLoadedCase {
    const char* what;
    // An empty optional means that no file is written at all, unlike a file with unusable text.
    std::optional<std::string> file;
};
void PrintTo(const NothingLoadedCase& c, std::ostream* os) { *os << c.what; }

class NothingLoadedTest : public oltest::SandboxTest, public ::testing::WithParamInterface<NothingLoadedCase> {};

TEST_P(NothingLoadedTest, StartsEmptyAndDropsTheStoredReports) {
    if (GetParam().file) {
        ASSERT_TRUE(platform::Sandbox::writeFileAtomically(requestFilePath(), *GetParam().file));
    }
    // A report with no stored session to belong to.
    ASSERT_TRUE(platform::CrashReporter::reportUserException("Unrelated", "from a run whose file is gone"));
    configure();
    settle();
    // The report is removed even though nothing could take it. Left in place, it could be given to
    // an unrelated session at a later launch.
    EXPECT_EQ(platform::CrashReporter::reportCount(), 0u);
    Value list = sessions();
    ASSERT_EQ(list.size(), 1u);
    // No crash log appears: the report must not end up in the session just started.
    EXPECT_EQ(logNames(list[0]), (std::vector<std::string>{OLLogNameStartSession, OLLogNameEnterForeground}));
    EXPECT_EQ(requestFile(), list);
}

// The third text is nested 50000 levels deep and must be turned down like the broken one, without
// exhausting the stack.
INSTANTIATE_TEST_SUITE_P(Files, NothingLoadedTest,
                         ::testing::Values(NothingLoadedCase{"missing", std::nullopt},
                                           NothingLoadedCase{"not_json", std::string("{not json")},
                                           NothingLoadedCase{"nested_50000_deep", oltest::nestedText(50000)}),
                         oltest::CaseName());

}  // namespace

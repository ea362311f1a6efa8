// The user API through the entry class: what each operation accepts, the
// records it queues and how they merge, and the customer identifier.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "App/OLOstrelsoft.h"
#include "Managers/OLLog.h"
#include "Managers/OLUserManager.h"
#include "Platform/UserDefaults.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/Dispatch.h"
#include "Services/OLAPIManager.h"
#include "sessions/SessionsSupport.h"
#include "support/UserManagerView.h"

using platform::Array;
using platform::Date;
using platform::Value;

namespace {

using Records = std::vector<std::pair<std::int64_t, Value>>;

// Each test starts with a configured, idle library. The base SetUp has to run first, because it
// makes the sandbox and the manual clock that configuring then works with; the last settle() keeps
// the work started by configuring out of the test's own steps.
class UserManagerTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        oltest::SandboxTest::SetUp();
        // The offset of 3600 seconds turns noon UTC of kLeapDay into the
        // "2000-02-29T13:00:00+01:00" that the date-time case expects; with another offset that
        // text would differ.
        platform::testing::setTimeZone("Europe/Paris", 3600);
        sessiontest::configure();
        settle();
    }
    static std::shared_ptr<OLUserManager> um() { return OLUserManager::sharedUserManager(); }
    // The queued records of one key, in queue order.
    static Records recordsOf(const std::string& key) {
        // Reduces each record to its type and value so that a case can compare whole lists. A key
        // without records gives an empty list, which is what the refused cases expect with {}.
        Records out;
        for (auto& r : um()->userArray())
            if (r->attribute_key() == key) out.emplace_back(r->type(), r->attribute_value());
        return out;
    }
    // End-of-session logs filed so far, over every session.
    static int sessionEnds() {
        // Counts over all sessions of the test, so the result is a running total: a test compares
        // it with 1, then 2, then 3, and not with the ends since its last look.
        int n = 0;
        Value all = sessiontest::sessions();
        for (auto& s : *all.array())
            for (auto& name : sessiontest::logNames(s)) n += name == OLLogNameEndSession;
        return n;
    }
};

// 2000-02-29 12:00 UTC, 13:00 in Paris.
const Date kLeapDay{951825600};

// The cases run in order on one queue and share its records, so moving one changes what later ones
// must expect. Gender 4 is refused, for example, and its expected "other" is what gender 3 left
// behind.
TEST_F(UserManagerTest, WhatEachOperationAcceptsAndQueues) {
    using O = OLOstrelsoft;
    struct Case {
        const char* what;
        // An operation without a result is wrapped in a lambda that returns true itself, so for it
        // only `after` checks anything: data type 7 gives true here and yet queues no record.
        std::function<bool()> call;
        bool result;
        // For a refused key this is the text it could have turned into: the number 5 is looked up
        // as "5" and nil as "", and neither may have records.
        const char* key;
        // Pairs of record type and value. In these cases type 0 sets a value, or clears it with
        // null; 1 adds a text to a set, 3 removes one and 2 deletes the set; 6, 7 and 8 carry an
        // integer, a double and a boolean.
        Records after;  // the key's records once the call is done
    } cases[] = {
        {"first name", [] { return O::setUserFirstName("Ann"); }, true, "first_name", {{0, "Ann"}}},
        {"first name not text", [] { return O::setUserFirstName(42); }, false, "first_name", {{0, "Ann"}}},
        {"first name nil clears", [] { return O::setUserFirstName(Value()); }, true, "first_name", {{0, Value()}}},
        {"last name", [] { return O::setUserLastName("Lee"); }, true, "last_name", {{0, "Lee"}}},
        {"email", [] { return O::setUserEmail("a@b.c"); }, true, "email", {{0, "a@b.c"}}},
        {"country", [] { return O::setUserCountry("FR"); }, true, "country", {{0, "FR"}}},
        {"city", [] { return O::setUserCity("Lyon"); }, true, "city", {{0, "Lyon"}}},
        {"region", [] { return O::setUserRegion("ARA"); }, true, "region", {{0, "ARA"}}},
        {"picture", [] { return O::setUserProfilePictureUrl("https://p/1.png"); }, true, "profile_picture_url",
         {{0, "https://p/1.png"}}},
        {"birth date", [] { return O::setUserDateBirth(kLeapDay); }, true, "date_of_birth", {{0, "2000-02-29"}}},
        {"birth date as text", [] { return O::setUserDateBirth("2000-02-29"); }, false, "date_of_birth",
         {{0, "2000-02-29"}}},
        {"birth date nil", [] { return O::setUserDateBirth(Value()); }, true, "date_of_birth", {{0, Value()}}},
        {"gender 2", [] { return O::setUserGender(2); }, true, "gender", {{0, "female"}}},
        {"gender 3", [] { return O::setUserGender(3); }, true, "gender", {{0, "other"}}},
        {"gender 4", [] { return O::setUserGender(4); }, false, "gender", {{0, "other"}}},
        {"gender -1", [] { return O::setUserGender(-1); }, false, "gender", {{0, "other"}}},
        {"gender 0 clears", [] { return O::setUserGender(0); }, true, "gender", {{0, Value()}}},
        {"date", [] { return O::setDate(kLeapDay, "since"); }, true, "since", {{0, "2000-02-29"}}},
        {"date as text", [] { return O::setDate("2000-02-29", "since2"); }, false, "since2", {}},
        {"date nil", [] { return O::setDate(Value(), "since2"); }, false, "since2", {}},
        {"date-time", [] { return O::setDateTime(kLeapDay, "at"); }, true, "at", {{0, "2000-02-29T13:00:00+01:00"}}},
        {"date-time as text", [] { return O::setDateTime("now", "at2"); }, false, "at2", {}},
        {"string", [] { return O::setString("gold", "tier"); }, true, "tier", {{0, "gold"}}},
        {"string as a date object", [] { return O::setString(kLeapDay, "seen"); }, true, "seen", {{0, kLeapDay}}},
        {"string nil", [] { return O::setString(Value(), "s"); }, false, "s", {}},
        {"string number", [] { return O::setString(3, "s"); }, false, "s", {}},
        {"empty key", [] { return O::setString("v", ""); }, false, "", {}},
        {"nil key", [] { return O::setString("v", Value()); }, false, "", {}},
        {"number key", [] { return O::setInt(1, 5); }, false, "5", {}},
        {"data type 1", [] { O::addCustomUserAttribute(kLeapDay, "d1", 1); return true; }, true, "d1",
         {{0, "2000-02-29"}}},
        {"data type 7", [] { O::addCustomUserAttribute("x", "d7", 7); return true; }, true, "d7", {}},
        {"integer", [] { return O::setInt(7, "n"); }, true, "n", {{6, 7}}},
        {"another integer is kept", [] { return O::setInt(8, "n"); }, true, "n", {{6, 7}, {6, 8}}},
        {"double", [] { return O::setDouble(2.5, "f"); }, true, "f", {{7, 2.5}}},
        {"double not finite", [] { return O::setDouble(NAN, "f2"); }, false, "f2", {}},
        {"boolean", [] { return O::setBoolean(true, "b"); }, true, "b", {{8, true}}},
        {"clear", [] { return O::removeCustomUserAttributeForKey("tier"); }, true, "tier", {{0, Value()}}},
        {"clear empty key", [] { return O::removeCustomUserAttributeForKey(""); }, false, "", {}},
        {"add a set of a text, a number and the text again",
         [] { return O::addCustomUserAttributeSetToSetWithKey(Value(Array{"a", 1, "a"}), "tags"); }, true, "tags",
         {{1, "a"}}},
        {"add a non-set", [] { return O::addCustomUserAttributeSetToSetWithKey("a", "tags"); }, true, "tags",
         {{1, "a"}}},
        {"add to an empty key", [] { return O::addCustomUserAttributeSetToSetWithKey(Value(Array{"z"}), ""); },
         false, "", {}},
        {"add one value", [] { return O::addCustomUserAttribute("b", "tags"); }, true, "tags", {{1, "a"}, {1, "b"}}},
        {"add one number", [] { return O::addCustomUserAttribute(9, "tags"); }, true, "tags", {{1, "a"}, {1, "b"}}},
        {"remove a set holding a number", [] { return O::removeCustomUserAtributeSet(Value(Array{"a", 2}), "tags"); },
         false, "tags", {{1, "a"}, {1, "b"}}},
        {"remove replaces the add of the same text",
         [] { return O::removeCustomUserAtributeSet(Value(Array{"a"}), "tags"); }, true, "tags",
         {{3, "a"}, {1, "b"}}},
        {"remove an empty set", [] { return O::removeCustomUserAtributeSet(Value(Array{}), "tags"); }, true, "tags",
         {{3, "a"}, {1, "b"}}},
        {"remove one number", [] { return O::removeCustomUserAttribute(5, "tags"); }, false, "tags",
         {{3, "a"}, {1, "b"}}},
        {"remove one text", [] { return O::removeCustomUserAttribute("c", "tags"); }, true, "tags",
         {{3, "a"}, {1, "b"}, {3, "c"}}},
        {"delete the set", [] { return O::deleteCustomUserAttributeSetForKey("tags"); }, true, "tags", {{2, Value()}}},
        {"delete with an empty key", [] { return O::deleteCustomUserAttributeSetForKey(""); }, false, "", {}},
        {"add, no result", [] { O::addCustomUserAttributeSet(Value(Array{"p", "q"}), "more"); return true; }, true,
         "more", {{1, "p"}, {1, "q"}}},
        {"remove, no result", [] { O::removeCustomUserAttributeSet(Value(Array{"q"}), "more"); return true; }, true,
         "more", {{1, "p"}, {3, "q"}}},
    };
    // How records merge shows from case to case. A new type 0 record replaces the key's last one,
    // while integers 7 and 8 both stay. Adding "a", 1 and "a" leaves a single add of "a". Removing
    // "a" turns that add into {3, "a"} at the same place, before {1, "b"}, and deleting the set
    // leaves {2, null} alone. Removing a set that holds a number is refused whole, so its "a"
    // stays an add.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        // Nothing is pumped between the call and this reading, so a record has to be visible as
        // soon as the operation returns.
        EXPECT_EQ(recordsOf(c.key), c.after);
    }
    // No user yet: every record belongs to the device.
    for (auto& r : um()->userArray()) {
        EXPECT_EQ(r->customer_id(), OLGeneralManager::sharedGeneralManager()->deviceId());
        EXPECT_EQ(r->customer_id_type(), "device_id");
    }
    // Changes survive a crash before the first send: the queue's archive follows.
    settle();
    // Only the number of records is compared, not their content. The settle() before it gives the
    // queued archive writes time to finish.
    EXPECT_EQ(OLUserManager::readArchive(OLUserManager::archivePath()).size(), um()->userArray().size());
}

// Going from nobody to a user ends no session; replacing or unsetting a user ends one. The total
// therefore goes to 1 when " a b " becomes "c", to 2 when "c" is unset by a blank text, stays
// there when "d" is set, and reaches 3 when "d" is unset.
TEST_F(UserManagerTest, IdentityChangesEndTheSessionOnce) {
    using O = OLOstrelsoft;
    // Pumps after each event so that its log is filed before the identifier changes again. The
    // lambda returns nothing, as ASSERT_TRUE requires, and a failed assertion leaves only the
    // lambda: the test itself goes on.
    auto log = [](const char* name) {
        ASSERT_TRUE(O::logEventWithName(name, Value()));
        ASSERT_TRUE(platform::testing::runUntilIdle());
    };
    // Reads the saved default directly, so the stored identifier is checked apart from the one the
    // API returns.
    auto stored = [] { return platform::UserDefaults::standard()->objectForKey(OLUserDefaultsUserIdKey); };
    log("first");
    for (const char* blank : {"", "   ", " \t\n "}) {
        EXPECT_FALSE(O::setUserId(blank)) << "[" << blank << "]";
        EXPECT_FALSE(O::currentUserIdentifier());
    }
    // With no user set there is nothing to unset, which the result reports as false, and no
    // session ends.
    EXPECT_FALSE(O::unsetCurrentUserIdentifier());
    EXPECT_EQ(sessionEnds(), 0);

    // The first identifier ends nothing; spaces around and inside are kept.
    EXPECT_TRUE(O::setUserId(" a b "));
    // The same identifier again is accepted but changes nothing, so it must not count as a switch
    // of user.
    EXPECT_TRUE(O::setUserId(" a b "));
    EXPECT_EQ(O::currentUserIdentifier(), " a b ");
    EXPECT_EQ(stored(), Value(" a b "));
    log("as a b");
    EXPECT_EQ(sessionEnds(), 0);

    EXPECT_TRUE(O::setUserId("c"));
    EXPECT_EQ(sessionEnds(), 1);
    log("as c");
    EXPECT_FALSE(O::setUserId(Value(12)));  // not a text: nothing changes
    EXPECT_EQ(O::currentUserIdentifier(), "c");
    EXPECT_EQ(sessionEnds(), 1);

    // The result is false although the call has an effect: the identifier and its stored default
    // go, and the session ends.
    EXPECT_FALSE(O::setUserId("  "));  // spaces only: unset
    EXPECT_FALSE(O::currentUserIdentifier());
    EXPECT_TRUE(stored().isNull());
    EXPECT_EQ(sessionEnds(), 2);
    log("nobody");

    EXPECT_TRUE(O::setUserId("d"));
    log("as d");
    EXPECT_TRUE(O::unsetCurrentUserIdentifier());
    // The second call finds no user and returns false, which is why the total below is 3 and not
    // 4.
    EXPECT_FALSE(O::unsetCurrentUserIdentifier());
    EXPECT_EQ(sessionEnds(), 3);

    // Every log carries the identifier of its moment.
    std::map<std::string, std::string> userOf;
    // The map keeps one user for each log name, the last one read, so every event in this test has
    // a name of its own. The "?" fallback tells a log without a text for its user from one with an
    // empty text.
    Value all = sessiontest::sessions();
    for (auto& s : *all.array())
        for (auto& l : sessiontest::logs(s)) userOf[l["name"].stringOr()] = l["userId"].stringOr("?");
    EXPECT_EQ(userOf["first"], "");
    EXPECT_EQ(userOf["as a b"], " a b ");
    EXPECT_EQ(userOf["as c"], "c");
    EXPECT_EQ(userOf["nobody"], "");
    EXPECT_EQ(userOf["as d"], "d");
}

// Takes the same steps from nobody to "a", to "b" and back to nobody, each from a worker queue,
// and expects the same totals as on the main thread: 0, 1 and 2.
TEST_F(UserManagerTest, IdentityChangesOffTheMainThreadEndTheSessionOnIt) {
    // The session life cycle belongs to the main thread; a host thread of its own hands the end to it.
    auto host = platform::dispatch::Queue::serial("host worker");
    // The block holds `result` and `call` by reference, so it must be done before this lambda
    // returns. settle() sees to that, and it also pumps the main queue, where the end of the
    // session has to run; simply blocking this thread for the worker would leave that work undone.
    auto onHost = [&](std::function<bool()> call) {
        bool result = false;
        host->async([&] { result = call(); });
        settle();
        return result;
    };
    auto log = [&](const char* name) {
        ASSERT_TRUE(OLOstrelsoft::logEventWithName(name, Value()));
        settle();
    };
    log("first");
    EXPECT_TRUE(onHost([] { return OLOstrelsoft::setUserId("a"); }));
    EXPECT_EQ(sessionEnds(), 0);
    log("as a");
    EXPECT_TRUE(onHost([] { return OLOstrelsoft::setUserId("b"); }));
    EXPECT_EQ(sessionEnds(), 1);
    log("as b");
    EXPECT_TRUE(onHost([] { return OLOstrelsoft::unsetCurrentUserIdentifier(); }));
    EXPECT_FALSE(OLOstrelsoft::currentUserIdentifier());
    EXPECT_EQ(sessionEnds(), 2);
}

// Checks that a log can be built on the attribute queue without a synchronous call back into it,
// and that each record keeps the identifier that was current when its change was made, even when
// the user is unset right after.
TEST_F(UserManagerTest, RecordsAndLogsReadTheIdentifierWithoutWaitingForAQueue) {
    ASSERT_TRUE(OLOstrelsoft::setUserId("u-1"));
    ASSERT_TRUE(OLOstrelsoft::setString("v", "k"));
    // A log built on the attribute queue itself (as any queue may build one).
    OLLog::Ptr log;
    // Compared as a difference, since the count may already hold refusals from before; only those
    // raised while the log is built matter.
    int refusedBefore = platform::testing::refusedSyncCount();
    // The call waits for its work, so `log` is set, and the reference to it still valid, when the
    // next line reads it.
    OLUserManagerTestView::runOnAttributeQueue([&] { log = OLLog::logWithType(2, "on the attribute queue"); });
    ASSERT_TRUE(log);
    EXPECT_EQ(log->userId(), "u-1");
    EXPECT_EQ(platform::testing::refusedSyncCount(), refusedBefore);
    // Unsetting waits its turn behind the changes made before it.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(OLOstrelsoft::setInt(i, "n" + std::to_string(i)));
    EXPECT_TRUE(OLOstrelsoft::unsetCurrentUserIdentifier());
    ASSERT_TRUE(OLOstrelsoft::setInt(0, "after"));
    auto records = um()->userArray();
    // One "k", the integers "n0" to "n99" and "after" make 1 + 100 + 1 = 102 records; the keys all
    // differ, so none merge. Indexes 0 to 100 were made under "u-1" and only the last, 101, after
    // the unset. The size is asserted because the loop below indexes up to 100.
    ASSERT_EQ(records.size(), 102u);
    for (std::size_t i = 0; i < 101; ++i) {
        EXPECT_EQ(records[i]->customer_id(), "u-1") << records[i]->attribute_key();
        EXPECT_EQ(records[i]->customer_id_type(), "user_id");
    }
    EXPECT_EQ(records.back()->customer_id_type(), "device_id");
}

// Gives a test the sandbox and the manual clock but leaves configuring to it, so it can act before
// that step or choose how it is done.
class UnconfiguredUserTest : public oltest::SandboxTest {};

TEST_F(UnconfiguredUserTest, ChangesBeforeConfigurationAreDropped) {
    // The operation answers from its own checks; nothing is queued.
    EXPECT_TRUE(OLOstrelsoft::setUserFirstName("early"));
    // The value is checked even before configuration: 9 is refused, while the valid name above
    // gets true although its record is dropped.
    EXPECT_FALSE(OLOstrelsoft::setUserGender(9));
    EXPECT_TRUE(OLUserManager::sharedUserManager()->userArray().empty());
    sessiontest::configure();
    EXPECT_TRUE(OLUserManager::sharedUserManager()->configured());
    EXPECT_TRUE(OLOstrelsoft::setUserFirstName("later"));
    auto records = OLUserManager::sharedUserManager()->userArray();
    // Exactly one record, holding "later", shows that configuring does not bring back the early
    // change. The assertion also guards the access to the first record below.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->attribute_value(), Value("later"));
}

// Each of the three events has to write both archives by itself. They follow one another in the
// same process with the same single change still queued, and termination comes last.
TEST_F(UnconfiguredUserTest, TheProxyWritesTheArchivesWhenTheProcessMayEnd) {
    ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", std::nullopt, true, false, Value(), true));
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::setUserCity("Oslo"));
    // Lets the archive write caused by the change itself finish, so that it cannot recreate the
    // file after the first removal and pass for the work of the background event.
    settle();
    struct Case {
        const char* what;
        std::function<void()> event;
    } cases[] = {
        {"background", [] { platform::testing::enterBackground(); }},
        {"memory warning", [] { platform::testing::sendMemoryWarning(); }},
        {"termination", [] { platform::testing::terminateApplication(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed before each event, so a file found afterwards was written because
        // of this event and is not left over from the one before.
        platform::Sandbox::removeItem(OLUserManager::archivePath());
        platform::Sandbox::removeItem(OLUserManager::sendingArchivePath());
        c.event();
        settle();
        // The city is the only queued change, hence one record each time. The sending archive is
        // only checked for being there, whatever it holds.
        EXPECT_EQ(OLUserManager::readArchive(OLUserManager::archivePath()).size(), 1u);
        EXPECT_TRUE(platform::Sandbox::fileExists(OLUserManager::sendingArchivePath()));
    }
}

TEST_F(UnconfiguredUserTest, WithoutASubdomainTheNetworkIsNotAsked) {
    // Configured while inactive and nothing logged: no send pass, no subdomain,
    // and no reachability monitor yet (making one from a queue would wait for
    // the main thread).
    sessiontest::configure(false);
    ASSERT_TRUE(OLOstrelsoft::setUserCity("Oslo"));
    // Makes sure that a change is really waiting; with an empty queue, the two checks below would
    // say nothing about a change that cannot be sent yet.
    ASSERT_EQ(OLUserManager::sharedUserManager()->userArray().size(), 1u);
    // Looked at before timeToWait() is called, so it shows that queuing the change alone did not
    // make a monitor.
    EXPECT_FALSE(OLAPIManager::sharedAPIManager()->reachability());
    EXPECT_EQ(OLUserManager::sharedUserManager()->timeToWait(), 30);
}

}  // namespace

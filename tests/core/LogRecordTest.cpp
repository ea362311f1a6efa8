#include <gtest/gtest.h>

#include "Platform/Device.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Platform/UserDefaults.h"
#include "Services/OLRequest.h"
#include "Utils/OLJSONLib.h"
#include "support/Fixture.h"
#include "Platform/testing/Clock.h"
#include "Platform/testing/Device.h"

using platform::Date;
using platform::Dictionary;
using platform::Value;

class LogRecordTest : public oltest::SandboxTest {};

TEST_F(LogRecordTest, NameRuleCutsOnCharacterBoundariesAndTrimsOnlyAfterACut) {
    // A hundred of these make 300 bytes. The 255-byte limit holds exactly 85 of them, so that cut
    // falls cleanly between characters.
    const std::string euro = "\xE2\x82\xAC";      // 3 bytes
    // After 253 one-byte characters this would end at byte 257, so it is left out entirely instead
    // of being split.
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes, a surrogate pair in UTF-16
    // Spaces are trimmed only if the name was cut: 254 letters and one space fit and stay, while a
    // second space forces a cut to 255 bytes and then the trim. The cut also stops at the first
    // character that does not fit: after 254 bytes a three-byte character ends the name, although
    // the "f" behind it would have fitted.
    struct Case {
        const char* what;
        std::string name;
        std::string expected;
    } cases[] = {
        {"255 bytes with a trailing space stay", std::string(254, 'a') + " ", std::string(254, 'a') + " "},
        {"256 bytes are cut and trimmed", std::string(254, 'a') + "  ", std::string(254, 'a')},
        {"300 one-byte characters", std::string(300, 'b'), std::string(255, 'b')},
        {"three-byte characters give 85", [&] { std::string s; for (int i = 0; i < 100; ++i) s += euro; return s; }(),
         [&] { std::string s; for (int i = 0; i < 85; ++i) s += euro; return s; }()},
        {"a pair across the boundary is dropped whole", std::string(253, 'c') + emoji + "d", std::string(253, 'c')},
        {"later shorter characters are not tried", std::string(254, 'e') + euro + "f", std::string(254, 'e')},
        {"leading spaces go after a cut", "  " + std::string(300, 'g'), std::string(253, 'g')},
    };
    for (const auto& c : cases) {
        auto log = OLLog::logWithType(2, c.name);
        ASSERT_TRUE(log) << c.what;
        EXPECT_EQ(*log->name(), c.expected) << c.what;
        // size() counts bytes, which is the unit of the limit, not characters.
        EXPECT_LE(log->name()->size(), 255u) << c.what;
    }
}

TEST_F(LogRecordTest, FactoriesFillFieldsFromTheGeneralManager) {
    // The log's user id is looked up in the user defaults under this key, so it is stored before
    // the log is built.
    platform::UserDefaults::standard()->setObject("customer-7", "OLUserDefaultsUserIdKey");
    OLGeneralManager::sharedGeneralManager()->setIsInBackground(false);
    auto log = OLLog::logWithName("tap", 42);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->type(), 2);
    EXPECT_EQ(log->details(), Value(""));  // a number is no detail
    EXPECT_EQ(log->userId(), "customer-7");
    EXPECT_EQ(log->inForeground(), true);
    // Session time stays absent on a new log until setSessionUpTime is called.
    EXPECT_FALSE(log->sessionUpTime());
    EXPECT_GT(*log->upTime(), 0);
    // A name that is null or a number gives no log at all, whereas an unusable detail above merely
    // became empty text.
    EXPECT_FALSE(OLLog::logWithName(Value()));
    EXPECT_FALSE(OLLog::logWithName(12));

    // Without a boot time the up time cannot be worked out, and -1 marks it as unknown.
    platform::testing::setBootTimeAvailable(false);
    OLGeneralManager::sharedGeneralManager()->setIsInBackground(true);
    auto background = OLLog::logWithType(3, "x");
    EXPECT_EQ(background->upTime(), -1);
    EXPECT_EQ(background->inForeground(), false);
}

TEST_F(LogRecordTest, StorageFormRoundTripsToTheMillisecond) {
    platform::testing::setTimeZone("Europe/Paris", 3600);
    auto log = OLLog::logWithType(1, "error", Value(Dictionary{{"k", "v"}, {"n", 2}}), Date{1767225600.123});
    log->setSessionUpTime(12.5);
    Value stored = OLJSONLib::JSONCompatibleEquivalentObject(Value(log));
    EXPECT_EQ(stored["class"], Value("OLLog"));
    EXPECT_EQ(stored["date"], Value("2026-01-01T01:00:00.123+0100"));
    EXPECT_EQ(stored["type"], Value(1));

    // Through text, as the request file keeps it.
    auto text = OLJSONLib::JSONStringWithOptions(stored, 0);
    ASSERT_TRUE(text);
    Value revived = OLRequest::reviveStoredObject(*OLJSONLib::ol_jsonStringToObject(*text));
    auto back = revived.recordAs<OLLog>();
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->date()->secondsSince1970, 1767225600.123, 1e-6);
    EXPECT_EQ(back->type(), 1);
    EXPECT_EQ(back->name(), "error");
    EXPECT_EQ(back->details(), log->details());
    EXPECT_EQ(back->sessionUpTime(), 12.5);
    EXPECT_EQ(back->upTime(), log->upTime());
    EXPECT_EQ(back->inForeground(), log->inForeground());
}

TEST_F(LogRecordTest, DecodingFillsDefaults) {
    auto log = OLLog::objectFromJSONDecodedObject(Value(Dictionary{{"type", 65538}}));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->type(), 2);  // read as an unsigned 16-bit number
    EXPECT_EQ(log->date(), Date::referenceDate());
    EXPECT_EQ(log->inForeground(), true);
    EXPECT_EQ(log->sessionUpTime(), -1.0);
    EXPECT_EQ(log->upTime(), -1);
    EXPECT_EQ(log->name(), "");
    EXPECT_EQ(log->details(), Value(""));
    EXPECT_EQ(log->userId(), "");
    auto badDate = OLLog::objectFromJSONDecodedObject(Value(Dictionary{{"date", "yesterday"}}));
    EXPECT_EQ(badDate->date(), Date::referenceDate());
    EXPECT_FALSE(OLLog::objectFromJSONDecodedObject(Value("text")));
    // An unknown class stays the dictionary it was.
    Value unknown(Dictionary{{"class", "NSFileManager"}});
    EXPECT_EQ(OLRequest::reviveStoredObject(unknown), unknown);
}

TEST_F(LogRecordTest, WireFormAndSizeLimit) {
    auto log = OLLog::logWithType(2, "e", "", Date{1767225600});
    Value wire = log->dictionaryRepresentation();
    EXPECT_FALSE(wire.contains("logUpTime"));  // never filed
    // The wire form still holds a real date. It becomes text only when the writer converts it.
    EXPECT_TRUE(wire["logDate"].isDate());
    auto text = OLJSONLib::JSONStringWithOptions(wire, 0);
    EXPECT_NE(text->find("\"logDate\":\"2026-01-01T00:00:00.000+0000\""), std::string::npos);
    EXPECT_EQ(log->JSONDataSize(), text->size());

    // With empty details this is the fixed cost of the record. Each "x" adds one byte, so 60000 -
    // base of them land exactly on 60000, which is still allowed, and one more is too big.
    std::size_t base = log->JSONDataSize();
    auto exact = OLLog::logWithType(2, "e", std::string(60000 - base, 'x'), Date{1767225600});
    EXPECT_EQ(exact->JSONDataSize(), 60000u);
    EXPECT_FALSE(exact->isTooBig());
    auto over = OLLog::logWithType(2, "e", std::string(60001 - base, 'x'), Date{1767225600});
    EXPECT_TRUE(over->isTooBig());

    // Escapes count as the writer writes them: 2 bytes for a quote, 6 for a control character.
    EXPECT_FALSE(OLLog::logWithType(2, "q", std::string(25000, '"'))->isTooBig());
    // 30001 quotes take 60002 bytes once escaped, while the 25000 above take 50000 and leave room
    // for the other fields.
    EXPECT_TRUE(OLLog::logWithType(2, "q", std::string(30001, '"'))->isTooBig());
    EXPECT_TRUE(OLLog::logWithType(2, "c", std::string(10001, '\x01'))->isTooBig());
    // 9900 control characters take 59400 bytes, which leaves 600 for the rest of the record. The
    // 10001 above need 60006 on their own.
    EXPECT_FALSE(OLLog::logWithType(2, "c", std::string(9900, '\x01'))->isTooBig());

    log->setSessionUpTime(3.25);
    EXPECT_EQ(log->dictionaryRepresentation()["logUpTime"], Value(3.25));
}

TEST_F(LogRecordTest, FromDictionaryUsesTheWireKeys) {
    // The date is passed as a date value here, not as text as in the storage form.
    auto log = OLLog::logFromDictionary(Value(
        Dictionary{{"logType", 3}, {"logName", "watch"}, {"logDetails", "d"}, {"logDate", Date{1000}}}));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->type(), 3);
    EXPECT_EQ(log->name(), "watch");
    EXPECT_EQ(log->details(), Value("d"));
    EXPECT_EQ(log->date(), Date{1000});
}

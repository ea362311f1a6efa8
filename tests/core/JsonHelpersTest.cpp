#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Device.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLFormat.h"
#include "Utils/OLHelpers.h"
#include "Utils/OLJSONLib.h"
#include "Platform/Json.h"
#include "Platform/testing/DeviceTimeZone.h"
#include "support/DeepValue.h"
#include "support/Fixture.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/SystemLog.h"

using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;

class JsonHelpersTest : public oltest::SandboxTest {};

TEST_F(JsonHelpersTest, ParseRules) {
    // Top-level texts holding an object or array are parsed; other texts stay.
    Value v = OLJSONLib::objectFromJSONString(
        R"({"obj": "{\"a\": 1}", "arr": "[1, 2]", "plain": "abc", "num": "12", "nested": {"t": "{\"b\": 2}"}})");
    // The text under "obj" has been replaced by the dictionary it held, so it can be indexed
    // directly.
    EXPECT_EQ(v["obj"]["a"], Value(1));
    EXPECT_EQ(v["arr"].size(), 2u);
    EXPECT_EQ(v["plain"], Value("abc"));
    EXPECT_EQ(v["num"], Value("12"));
    EXPECT_EQ(v["nested"]["t"], Value("{\"b\": 2}"));  // nested values are not visited
    // An array is accepted at the root as well, and its elements keep their places.
    EXPECT_EQ(OLJSONLib::objectFromJSONString(R"(["logEvent", {"k": 1}])").size(), 2u);
    // Failure gives an empty dictionary here, not an absent value. "12" is valid JSON, yet a bare
    // number at the root counts as a failure too.
    EXPECT_EQ(OLJSONLib::objectFromJSONString("not json"), Value(Dictionary{}));
    EXPECT_EQ(OLJSONLib::objectFromJSONString("12"), Value(Dictionary{}));

    // Absent text gives no value and leaves the system log empty. The log is inspected before the
    // malformed text below is tried, so that only the quiet calls are covered.
    EXPECT_FALSE(OLJSONLib::ol_jsonStringToObject(std::nullopt));
    EXPECT_TRUE(platform::testing::systemLogEntries().empty());
    EXPECT_FALSE(OLJSONLib::ol_jsonStringToObject("{oops"));
    EXPECT_FALSE(OLJSONLib::objectFromJSONData("\"bare\""));

    auto path = sandbox_ / "bare.json";
    platform::Sandbox::writeFileAtomically(path, "\"bare\"");
    // A bare string at the root is returned as it is when read from a file, although
    // objectFromJSONData above rejects the same text. A missing file gives no value.
    EXPECT_EQ(OLJSONLib::dictionaryWithContentsOfJSONString(path.string()), Value("bare"));
    EXPECT_FALSE(OLJSONLib::dictionaryWithContentsOfJSONString((sandbox_ / "missing").string()));
}

TEST_F(JsonHelpersTest, ConversionMakesEveryValueJsonReady) {
    // The record's date is the epoch, so its converted form can be compared with a fixed text
    // below.
    auto log = OLLog::logWithType(2, "inner", "", Date{0});
    Value graph(Dictionary{
        {"date", Date{86400.5}},
        {"dates", Array{Date{0}}},
        {"log", log},
        {"data", platform::Data{1, 2}},
        {"nan", std::nan("")},
        {"ok", Array{1, "two", true, Value()}},
    });
    Value out = OLJSONLib::JSONCompatibleEquivalentObject(graph);
    // 86400.5 seconds is one day and half a second after the epoch. The +0000 relies on the device
    // zone being UTC when the test starts, since no zone is set here.
    EXPECT_EQ(out["date"], Value("1970-01-02T00:00:00.500+0000"));
    EXPECT_EQ(out["dates"][0], Value("1970-01-01T00:00:00.000+0000"));
    EXPECT_EQ(out["log"]["class"], Value("OLLog"));
    EXPECT_EQ(out["log"]["date"], Value("1970-01-01T00:00:00.000+0000"));
    // Binary data and NaN have no JSON form. Each reads back as null and the rest of the graph
    // still converts.
    EXPECT_TRUE(out["data"].isNull());
    EXPECT_TRUE(out["nan"].isNull());
    // Values that are JSON already, including the null inside the array, come through unchanged.
    EXPECT_EQ(out["ok"], graph["ok"]);
    // Written compactly by the one writer.
    auto text = OLJSONLib::JSONStringWithOptions(graph, 0);
    // The unconverted graph is passed in, so the writing call has to do the conversion itself.
    // Option 0 keeps everything on one line and option 1 breaks lines.
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_NE(OLJSONLib::JSONStringWithOptions(graph, 1)->find('\n'), std::string::npos);
}

TEST_F(JsonHelpersTest, DateFormatsUseTheDeviceTimeZone) {
    platform::testing::setTimeZone("America/New_York", -5 * 3600);
    Date d{1767225600.987};  // 2026-01-01 00:00:00.987 UTC
    // Midnight UTC less five hours is 19:00 on the day before, so even the year differs from the
    // UTC date.
    EXPECT_EQ(OLDateFormatterCache::dateFormatter().stringFromDate(d), "2025-12-31T19:00:00.987-0500");
    // This pattern has no fraction: .987 is cut off, not rounded up to the next second. It also
    // puts a colon in the offset, and writes Z when the offset is zero, as the UTC check below
    // shows.
    EXPECT_EQ(OLDateFormatterCache::dateFormatterUserAttribute().stringFromDate(d), "2025-12-31T19:00:00-05:00");
    EXPECT_EQ(OLDateFormatterCache::dateFormatterBirth().stringFromDate(d), "2025-12-31");
    EXPECT_EQ(OLDateFormatterCache::dateFormatterInstantCampaign().stringFromDate(d), "2025-12-31 19:00:00");
    // The same formatter was used under New York time just above, so a zone change must reach
    // formatters that are already cached.
    platform::testing::setTimeZone("UTC", 0);
    EXPECT_EQ(OLDateFormatterCache::dateFormatterUserAttribute().stringFromDate(d), "2026-01-01T00:00:00Z");

    // Parsing: the text's own offset wins; without one the device's zone applies.
    auto parsed = OLDateFormatterCache::dateFormatter().dateFromString("2025-12-31T19:00:00.987-0500");
    ASSERT_TRUE(parsed);
    // The device zone is UTC at this point, so the right instant can come only from the -0500 in
    // the text. The tolerance covers the fractional seconds.
    EXPECT_NEAR(parsed->secondsSince1970, d.secondsSince1970, 1e-6);
    platform::testing::setTimeZone("Asia/Tokyo", 9 * 3600);
    auto instant = OLDateFormatterCache::dateFormatterInstantCampaign().dateFromString("2026-01-01 09:00:00");
    // 09:00 in Tokyo, nine hours ahead, is 00:00 UTC, which is 1767225600.
    EXPECT_EQ(instant->secondsSince1970, 1767225600);
    // The whole text must match the pattern: a missing time, a thirteenth month, one extra
    // character at the end and empty text are each refused.
    for (const char* bad : {"2026-01-01", "2026-13-01T00:00:00.000+0000", "2026-01-01T00:00:00.000+0000x", ""})
        EXPECT_FALSE(OLDateFormatterCache::dateFormatter().dateFromString(bad)) << bad;
}

TEST_F(JsonHelpersTest, DeepNestingIsAParseErrorAndIsNeverWrittenCutShort) {
    std::string deep = oltest::nestedText(50000, false);
    // Nesting this far past the limit must be reported by each reader in its usual way: no value
    // from most of them, an empty dictionary from objectFromJSONString.
    EXPECT_FALSE(OLJSONLib::ol_jsonStringToObject(deep));
    EXPECT_EQ(OLJSONLib::objectFromJSONString(deep), Value(Dictionary{}));
    EXPECT_FALSE(OLJSONLib::objectFromJSONData(deep));
    auto path = sandbox_ / "deep.json";
    ASSERT_TRUE(platform::Sandbox::writeFileAtomically(path, deep));
    EXPECT_FALSE(OLJSONLib::dictionaryWithContentsOfJSONString(path.string()));
    // A top-level text holding deep JSON stays text.
    Value outer(Dictionary{{"inner", Value(oltest::nestedText(600))}});
    // The outer value is shallow because the 600 levels exist only inside a string. It can
    // therefore be written, and parsing it back leaves that string alone once its own parse fails.
    auto outerText = platform::json::write(outer);
    EXPECT_EQ(OLJSONLib::objectFromJSONString(*outerText), outer);

    // The conversion stops at the writer's deepest level, and the writing
    // operations refuse rather than write a value cut short.
    oltest::NestedValue tooDeep(600);
    std::string error;
    // The caller learns the reason through the error argument, and the message names the limit of
    // 512 levels.
    EXPECT_FALSE(OLJSONLib::JSONStringWithOptions(tooDeep.value, OLJSONWritingCompact, &error));
    EXPECT_NE(error.find("deeper than 512"), std::string::npos) << error;
    // A value that cannot be written is given the size 0.
    EXPECT_EQ(OLJSONLib::JSONDataSize(tooDeep.value), 0u);
    Value converted = OLJSONLib::JSONCompatibleEquivalentObject(tooDeep.value);
    // The converted copy ends exactly at the limit, so the writer would accept it with its lower
    // levels gone. The refusals above must therefore depend on the depth of the input, not on that
    // of the copy.
    EXPECT_EQ(platform::json::depth(converted), platform::json::kMaxDepth);
    oltest::dismantle(converted);
    oltest::NestedValue deepest(platform::json::kMaxDepth, true);
    // The limit is inclusive: a value of exactly kMaxDepth levels is still written.
    EXPECT_TRUE(OLJSONLib::JSONStringWithOptions(deepest.value, OLJSONWritingPrettyPrinted));
}

TEST_F(JsonHelpersTest, DatesWithoutACalendarPlaceConvertAsNull) {
    platform::testing::setTimeZone("UTC", 0);
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // Besides the non-finite and huge numbers, 4e11 seconds is a modest value that still falls
    // beyond the year 9999, so it has no four-digit year.
    for (double seconds : {nan, inf, -inf, 1e300, -1e300, 4e11}) {
        Value converted = OLJSONLib::JSONCompatibleEquivalentObject(Value(Dictionary{{"when", Date{seconds}}}));
        // The key has to survive with a null value. Reading a missing key might look the same,
        // hence the separate check that it is present.
        EXPECT_TRUE(converted.contains("when")) << seconds;
        EXPECT_TRUE(converted["when"].isNull()) << seconds << " gave " << converted["when"].description();
        // The formatter reports such a date as empty text, which the conversion must turn into
        // null instead of storing "".
        EXPECT_EQ(OLDateFormatterCache::dateFormatter().stringFromDate(Date{seconds}), "") << seconds;
    }
    // The ends of the four-digit years still have their text.
    EXPECT_EQ(OLJSONLib::convertValue(Date{253402300799.0}), Value("9999-12-31T23:59:59.000+0000"));
    // This is the first second of year 1. At the other end, one second more than 253402300799
    // would start the year 10000.
    EXPECT_EQ(OLJSONLib::convertValue(Date{-62135596800.0}), Value("0001-01-01T00:00:00.000+0000"));
    // A custom event with such a date in its details is kept, the date as null.
    auto log = OLLog::logWithType(2, "e", Value(Dictionary{{"when", Date{nan}}}));
    // The date sits inside the log's details, so the conversion has to reach nested values for the
    // event to be written at all.
    auto wire = OLJSONLib::JSONStringWithOptions(log->dictionaryRepresentation(), OLJSONWritingCompact);
    ASSERT_TRUE(wire);
    EXPECT_NE(wire->find(R"("logDetails":{"when":null})"), std::string::npos) << *wire;
}

TEST_F(JsonHelpersTest, DateTextsUseTheZoneOffsetInForceAtEachInstant) {
    platform::testing::setTimeZone("UTC", 0);
    // An unknown zone name is refused and the zone set before it stays in force.
    EXPECT_FALSE(platform::testing::setDeviceTimeZone("Nowhere/Atlantis"));
    EXPECT_EQ(platform::Device::current().timeZoneName(), "UTC");
    ASSERT_TRUE(platform::testing::setDeviceTimeZone("Europe/Paris"));
    EXPECT_EQ(platform::Device::current().timeZoneName(), "Europe/Paris");
    // Both formatters are fetched once and used for every case, so the offset must be worked out
    // for each date, not fixed when the formatter is obtained.
    const auto& stored = OLDateFormatterCache::dateFormatter();
    const auto& instant = OLDateFormatterCache::dateFormatterInstantCampaign();
    // The noon cases on 28 and 29 March are 82800 seconds apart, 23 hours instead of 24, because
    // the clocks go forward between them. On 25 October 02:30 happens twice, first at +0200 and an
    // hour later at +0100.
    struct Case {
        const char* what;
        double utc;
        const char* storedText;   // what the stored-record pattern writes
        const char* instantText;  // a campaign's zone-less time for the same instant
    } cases[] = {
        {"winter", 1768478400, "2026-01-15T13:00:00.000+0100", "2026-01-15 13:00:00"},
        {"summer", 1784116800, "2026-07-15T14:00:00.000+0200", "2026-07-15 14:00:00"},
        {"the day before the change", 1774695600, "2026-03-28T12:00:00.000+0100", "2026-03-28 12:00:00"},
        {"the day of the change", 1774778400, "2026-03-29T12:00:00.000+0200", "2026-03-29 12:00:00"},
        {"the hour that repeats: the earlier one", 1792888200, "2026-10-25T02:30:00.000+0200",
         "2026-10-25 02:30:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored.stringFromDate(Date{c.utc}), c.storedText) << c.what;
        EXPECT_EQ(instant.stringFromDate(Date{c.utc}), c.instantText) << c.what;
        // The zone-less text must lead back to the same instant. For the repeated 02:30 this means
        // choosing the earlier one, with the +0200 offset.
        auto back = instant.dateFromString(c.instantText);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->secondsSince1970, c.utc) << c.what;
        EXPECT_EQ(stored.dateFromString(c.storedText)->secondsSince1970, c.utc) << c.what;
        // The expected offset is taken from the end of the stored text: +0200 means 7200 seconds,
        // otherwise 3600.
        EXPECT_EQ(platform::Device::current().timeZoneOffsetSeconds(Date{c.utc}),
                  std::string(c.storedText).ends_with("+0200") ? 7200 : 3600)
            << c.what;
    }
    // A time the clocks skip is read with the offset before the change.
    EXPECT_EQ(instant.dateFromString("2026-03-29 02:30:00")->secondsSince1970, 1774747800);
    // The session information gives the offset now (the manual clock starts on 1 January).
    EXPECT_EQ(OLGeneralManager::sharedGeneralManager()->sessionInfo()["timezone"], Value(3600));
    EXPECT_EQ(OLGeneralManager::sharedGeneralManager()->sessionInfo()["timezoneName"], Value("Europe/Paris"));
}

TEST_F(JsonHelpersTest, SmallHelpers) {
    // The rest is returned only if something was removed. A prefix that does not match and an
    // empty prefix both give nullopt, so a caller can tell that no cut was made.
    EXPECT_EQ(ol_trimmingPrefix("abc", "ab"), "c");
    EXPECT_EQ(ol_trimmingPrefix("abc", "bc"), std::nullopt);
    EXPECT_EQ(ol_trimmingPrefix("abc", ""), std::nullopt);

    // Each pair of digits is divided by 255, so 80 becomes 128 / 255, and the fourth component is
    // 1. Text without usable digits gives black with that same 1, and lower-case digits are
    // accepted.
    EXPECT_EQ(colorFromHexString("#FF8000"), (OLColor{1, 128 / 255.0, 0, 1}));
    EXPECT_EQ(colorFromHexString(""), (OLColor{0, 0, 0, 1}));
    EXPECT_EQ(colorFromHexString("#"), (OLColor{0, 0, 0, 1}));
    EXPECT_EQ(colorFromHexString("#zz"), (OLColor{0, 0, 0, 1}));
    EXPECT_EQ(colorFromHexString("#0000ff"), (OLColor{0, 0, 1, 1}));

    EXPECT_EQ(MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5String("customer@example.com"), "592fc57ef0b254235cfa5977bccfd34a");

    Dictionary d{{"k", 1}};
    // A null value leaves the dictionary as it was: "k" keeps its 1 and is not erased.
    setObjectIfNotNil(d, Value(), "k");
    setObjectIfNotNil(d, "v", "n");
    EXPECT_EQ(Value(d), Value(Dictionary{{"k", 1}, {"n", "v"}}));

    // A number is not turned into a string, but a boolean does pass as a double, with true giving
    // 1.0.
    EXPECT_EQ(ol_castOrNil<std::string>(Value(3)), std::nullopt);
    EXPECT_EQ(ol_castOrNil<double>(Value(true)), 1.0);
    int calls = 0;
    // The callback runs when the type matches, even for an empty dictionary. The string below must
    // not trigger it, which leaves one call.
    ol_with<Dictionary>(Value(Dictionary{}), [&](const Dictionary&) { calls++; });
    ol_with<Dictionary>(Value("x"), [&](const Dictionary&) { calls++; });
    EXPECT_EQ(calls, 1);

    platform::testing::setPreferredLanguages({"zh-Hans-CN", "en"});
    // The first preferred language counts, cut down to the part before its first hyphen.
    EXPECT_EQ(OLPreferredLang::getPreferredLang(), "zh");
    platform::testing::setPreferredLanguages({"fr"});
    EXPECT_EQ(OLPreferredLang::getPreferredLang(), "fr");
    // Scales 2 and 3 must match exactly to get their own names. 2.5 is not rounded to either and
    // falls back to "normal".
    for (auto [scale, expected] : {std::pair{1.0, "normal"}, {2.0, "retina"}, {3.0, "hdpi"}, {2.5, "normal"}}) {
        platform::testing::setScreen({375, 667}, scale);
        EXPECT_EQ(OLDeviceResolution::getOptimalResolution(), expected);
    }
}

// "%@" describes whatever it is given: numbers print their digits, not nothing.
TEST(ConsoleFormatTest, ObjectPlaceholderDescribesNumbersToo) {
    struct Case {
        std::string expected, got;
    } cases[] = {
        {"larger than 134217728 bytes", OLFormat("larger than %@ bytes", 128ll * 1024 * 1024)},
        {"16777216", OLFormat("%@", std::size_t{16} << 20)},
        {"-3 and 2.5", OLFormat("%@ and %@", -3, 2.5)},
        {"text, 7%", OLFormat("%@, %d%%", std::string("text"), 7)},
        {"missing: ", OLFormat("missing: %@")},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

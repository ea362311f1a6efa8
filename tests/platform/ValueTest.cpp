/*
 * Exercises the JSON reader and writer, the Value type they share, and UserDefaults storage. The
 * JSON tests go from text to Value and back, then probe what is refused: values with no JSON form,
 * bare fragments and nesting past the depth limit. The defaults tests run in a sandbox fixture and
 * compare several UserDefaults objects, because what one object sees depends on when it last
 * synchronized and on which suite it belongs to.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "support/DeepValue.h"
#include "support/Fixture.h"
#include "Platform/testing/UserDefaults.h"

using namespace platform;

TEST(ValueTest, KindsStayDistinctThroughJson) {
    auto parsed = json::parse(R"({"i": 3, "d": 3.5, "b": true, "s": "x", "n": null, "a": [1, "2"], "o": {"k": false}})");
    ASSERT_TRUE(parsed);
    const Value& v = *parsed;
    EXPECT_TRUE(v["i"].isInt());
    EXPECT_TRUE(v["d"].isDouble());
    EXPECT_TRUE(v["b"].isBool());
    EXPECT_TRUE(v["s"].isString());
    EXPECT_TRUE(v["n"].isNull());
    // isNull() alone cannot tell a stored null from an absent key, so presence is checked
    // separately.
    EXPECT_TRUE(v.contains("n"));
    EXPECT_EQ(v["a"].size(), 2u);
    EXPECT_EQ(v["o"]["k"], Value(false));
    // Looking up an absent key yields a null Value, and indexing that null yields null again, so
    // chained lookups need no checks in between.
    EXPECT_TRUE(v["missing"]["deeper"].isNull());
    auto text = json::write(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*json::parse(*text), v);
}

TEST(ValueTest, WriterRefusesWhatJsonCannotHold) {
    std::string error;
    EXPECT_FALSE(json::write(Value(Dictionary{{"d", Date{1}}}), false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(json::write(Value(Array{Value(std::nan(""))})));
    // A bare number at the top level is refused unless allowFragments is set.
    EXPECT_FALSE(json::parse("12"));
    EXPECT_TRUE(json::parse("12", {.allowFragments = true}));
    EXPECT_FALSE(json::parse("{bad"));
}

TEST(ValueTest, NestingIsBoundedInParsingWritingAndMeasuring) {
    for (bool arrays : {true, false}) {
        std::string error;
        EXPECT_TRUE(json::parse(oltest::nestedText(json::kMaxDepth, arrays))) << arrays;
        EXPECT_FALSE(json::parse(oltest::nestedText(json::kMaxDepth + 1, arrays), {}, &error)) << arrays;
        EXPECT_NE(error.find("deeper than 512"), std::string::npos) << error;
        // About 100 KB of brackets: refused as a parse error, never a crash.
        error.clear();
        EXPECT_FALSE(json::parse(oltest::nestedText(50000, arrays), {.allowFragments = true}, &error)) << arrays;
        EXPECT_FALSE(error.empty());

        oltest::NestedValue deepest(json::kMaxDepth, arrays), deeper(json::kMaxDepth + 1, arrays);
        auto text = json::write(deepest.value);
        ASSERT_TRUE(text);
        // The expected text is built by swapping the innermost character for "leaf". Each array
        // level opens with one character and each dictionary level with five, so at depth 512 the
        // innermost position is 512 or 2560.
        EXPECT_EQ(*text, oltest::nestedText(json::kMaxDepth, arrays).replace(json::kMaxDepth * (arrays ? 1 : 5), 1,
                                                                             "\"leaf\""));
        error.clear();
        EXPECT_FALSE(json::write(deeper.value, false, &error));
        EXPECT_NE(error.find("deeper than 512"), std::string::npos) << error;
    }
    // Measuring stops past the limit, however deep the value.
    oltest::NestedValue huge(50000);
    // A result of limit + 1 means "too deep", not the real depth: 50000 levels give 513 here, and
    // 4 with a limit of 3.
    EXPECT_EQ(json::depth(huge.value), json::kMaxDepth + 1);
    EXPECT_EQ(json::depth(huge.value, 3), 4u);
    // The deepest branch counts: the dictionary is 1, the array under "b" is 2 and the empty array
    // inside it is 3. A scalar such as the text below is 0.
    EXPECT_EQ(json::depth(Value(Dictionary{{"a", 1}, {"b", Array{Array{}}}})), 3u);
    EXPECT_EQ(json::depth(Value("text")), 0u);
}

class UserDefaultsTest : public oltest::SandboxTest {};

TEST_F(UserDefaultsTest, PersistsAndSeesOutsideChangesAfterSynchronize) {
    auto d = UserDefaults::standard();
    d->setObject(Value(Dictionary{{"when", Date{1234.5}}, {"n", 2}}), "k");
    d->setObject(true, "flag");
    UserDefaults fresh("com.example.host");
    EXPECT_EQ(fresh.objectForKey("k")["when"].date()->secondsSince1970, 1234.5);
    EXPECT_TRUE(fresh.boolForKey("flag"));

    // The write bypasses d, which goes on answering from what it already holds until synchronize()
    // is called.
    platform::testing::writeUserDefaultsExternally("", "ol_enable_logging", false);
    EXPECT_TRUE(d->objectForKey("ol_enable_logging").isNull());
    d->synchronize();
    EXPECT_EQ(d->objectForKey("ol_enable_logging"), Value(false));
    // The flag set through d itself must survive the reload.
    EXPECT_TRUE(d->boolForKey("flag"));

    auto group = UserDefaults::suite("group.example");
    ASSERT_TRUE(group);
    // A suite keeps its own keys: the standard defaults do not see OLBadge, while a second lookup
    // of the same suite does.
    group->setObject(3, "OLBadge");
    EXPECT_TRUE(d->objectForKey("OLBadge").isNull());
    EXPECT_EQ(UserDefaults::suite("group.example")->integerForKey("OLBadge"), 3);
    EXPECT_EQ(UserDefaults::suite(""), nullptr);
}

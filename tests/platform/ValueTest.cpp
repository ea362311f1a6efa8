#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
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
    EXPECT_TRUE(v.contains("n"));
    EXPECT_EQ(v["a"].size(), 2u);
    EXPECT_EQ(v["o"]["k"], Value(false));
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
    EXPECT_FALSE(json::parse("12"));
    EXPECT_TRUE(json::parse("12", {.allowFragments = true}));
    EXPECT_FALSE(json::parse("{bad"));
}

class UserDefaultsTest : public oltest::SandboxTest {};

TEST_F(UserDefaultsTest, PersistsAndSeesOutsideChangesAfterSynchronize) {
    auto d = UserDefaults::standard();
    d->setObject(Value(Dictionary{{"when", Date{1234.5}}, {"n", 2}}), "k");
    d->setObject(true, "flag");
    UserDefaults fresh("com.example.host");
    EXPECT_EQ(fresh.objectForKey("k")["when"].date()->secondsSince1970, 1234.5);
    EXPECT_TRUE(fresh.boolForKey("flag"));

    platform::testing::writeUserDefaultsExternally("", "ol_enable_logging", false);
    EXPECT_TRUE(d->objectForKey("ol_enable_logging").isNull());
    d->synchronize();
    EXPECT_EQ(d->objectForKey("ol_enable_logging"), Value(false));
    EXPECT_TRUE(d->boolForKey("flag"));

    auto group = UserDefaults::suite("group.example");
    ASSERT_TRUE(group);
    group->setObject(3, "OLBadge");
    EXPECT_TRUE(d->objectForKey("OLBadge").isNull());
    EXPECT_EQ(UserDefaults::suite("group.example")->integerForKey("OLBadge"), 3);
    EXPECT_EQ(UserDefaults::suite(""), nullptr);
}

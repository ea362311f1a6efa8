// The attribute record's two JSON forms and its revival from an archive.
#include <gtest/gtest.h>

#include "Model/OLUserAttribute.h"
#include "Platform/testing/Device.h"
#include "Utils/OLJSONLib.h"
#include "support/Fixture.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Keys come out in the dictionary's own iteration order, and a value that is no dictionary gives
// an empty list.
std::vector<std::string> keysOf(const Value& v) {
    std::vector<std::string> out;
    if (auto* d = v.dictionary())
        for (auto& [k, _] : *d) out.push_back(k);
    return out;
}

// The key lists are compared position by position, so they are kept in alphabetical order. Four
// keys are sent for a plain value, five when there is an action to send, and six are stored, where
// "type" is added and "action_type" is present even when empty.
const std::vector<std::string> kFourKeys{"attribute_key", "attribute_value", "customer_id", "customer_id_type"};
const std::vector<std::string> kFiveKeys{"action_type", "attribute_key", "attribute_value", "customer_id",
                                         "customer_id_type"};
const std::vector<std::string> kSixKeys{"action_type", "attribute_key", "attribute_value", "customer_id",
                                        "customer_id_type", "type"};

// Through the archive's text and back, as the user manager stores records.
OLUserAttribute::Ptr throughText(const OLUserAttribute& record) {
    // EXPECT is used here because gtest's ASSERT macros need a function returning void. A text
    // that fails to parse yields null, which the caller must check.
    auto text = OLJSONLib::JSONStringWithOptions(record.JSONCompatibleEquivalentObject(), OLJSONWritingCompact);
    EXPECT_TRUE(text);
    auto parsed = OLJSONLib::objectFromJSONData(text.value_or(""));
    return parsed ? OLUserAttribute::objectFromJSONDecodedObject(*parsed) : nullptr;
}

}  // namespace

// Takes each kind of change through the stored form, the request form and a trip through text.
// Types 1 and 4 both derive "ADD", 3 and 5 both derive "REMOVE", and 2 derives "DEL"; types 0, 6,
// 7 and 8 have no action. Null values are included because their key must still be written.
TEST(UserAttributeRecord, FormsAndRevivalByKindOfChange) {
    struct Case {
        std::int64_t type;
        Value value;
        const char* action;  // derived and sent ("" = not sent)
        Value revived;       // the value after a trip through the archive text
        Value::Kind revivedKind;
    } cases[] = {
        {0, "Ann", "", "Ann", Value::Kind::String},
        {0, Value(), "", Value(), Value::Kind::Null},
        {1, "red", "ADD", "red", Value::Kind::String},
        {2, Value(), "DEL", Value(), Value::Kind::Null},
        {3, "red", "REMOVE", "red", Value::Kind::String},
        {4, "x", "ADD", "x", Value::Kind::String},
        {5, "x", "REMOVE", "x", Value::Kind::String},
        {6, 42, "", 42, Value::Kind::Int},
        {7, 5.0, "", 5.0, Value::Kind::Double},  // written as 5: must come back a double
        {7, 2.5, "", 2.5, Value::Kind::Double},
        {8, true, "", true, Value::Kind::Bool},
        {8, false, "", false, Value::Kind::Bool},
    };
    for (auto& c : cases) {
        // Names the failing row, since all rows share the same checks.
        SCOPED_TRACE("type " + std::to_string(c.type) + " value " + c.value.description());
        OLUserAttribute record(c.value, "k", c.type, "cust-1", OLUserCustomerIdTypeUser);
        EXPECT_EQ(record.action_type(), c.action);

        Value stored = record.JSONCompatibleEquivalentObject();
        EXPECT_EQ(keysOf(stored), kSixKeys);
        EXPECT_EQ(stored["type"], Value(c.type));
        // The kind is checked apart from the value, so the result does not depend on how equality
        // treats an integer and a double.
        EXPECT_TRUE(stored["type"].isInt());
        EXPECT_EQ(stored["attribute_value"].kind(), c.value.kind());

        Value sent = record.JSONCompatibleEquivalentObjectForRequest();
        // Only types 1 to 5 carry an action in the request. For type 6 with 42 the key is left out
        // altogether, not sent as an empty string, so four keys are expected.
        bool withAction = c.type >= 1 && c.type <= 5;
        EXPECT_EQ(keysOf(sent), withAction ? kFiveKeys : kFourKeys);
        if (withAction) {
            EXPECT_EQ(sent["action_type"], Value(c.action));
        }
        EXPECT_EQ(sent["attribute_value"].kind(), c.value.kind());
        EXPECT_EQ(sent["customer_id"], Value("cust-1"));
        EXPECT_EQ(sent["customer_id_type"], Value("user_id"));

        // The text form can lose a number's kind, which is why the record goes through real text
        // and not just through the dictionary. For type 7, 5.0 is written as 5 and its kind has to
        // be restored from the stored type.
        auto back = throughText(record);
        // Stops before the null pointer would be dereferenced below.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->type(), c.type);
        EXPECT_EQ(back->attribute_value().kind(), c.revivedKind);
        EXPECT_EQ(back->attribute_value(), c.revived);
        EXPECT_EQ(back->action_type(), c.action);
        EXPECT_EQ(back->attribute_key(), "k");
        EXPECT_EQ(back->customer_id_type(), "user_id");
        EXPECT_TRUE(back->isEqualToUserAttribute(record));
    }
}

TEST(UserAttributeRecord, RevivalTakesWhatWasStored) {
    // Without "type": a plain value, kept as stored.
    auto plain = OLUserAttribute::objectFromJSONDecodedObject(
        Value(Dictionary{{"attribute_key", "k"}, {"attribute_value", 7}, {"customer_id", "d"}}));
    // The dictionary has neither "type" nor "action_type": the type falls back to 0 and the action
    // to empty, and the integer 7 stays an integer.
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->type(), 0);
    EXPECT_TRUE(plain->attribute_value().isInt());
    EXPECT_EQ(plain->action_type(), "");

    // The stored action type is kept, not derived again; a stored integer of a double record becomes a double.
    auto typed = OLUserAttribute::objectFromJSONDecodedObject(
        Value(Dictionary{{"attribute_key", "k"}, {"attribute_value", 5}, {"type", 7}, {"action_type", "ADD"}}));
    ASSERT_TRUE(typed);
    // Type 7 alone would derive no action, so finding "ADD" here shows that the stored text was
    // used.
    EXPECT_TRUE(typed->attribute_value().isDouble());
    EXPECT_EQ(typed->action_type(), "ADD");

    // An array, a string, null and a number each give no record, rather than an empty one.
    for (const Value& notADictionary : {Value(Array{Value(1)}), Value("text"), Value(), Value(3)})
        EXPECT_FALSE(OLUserAttribute::objectFromJSONDecodedObject(notADictionary)) << notADictionary.description();
}

TEST(UserAttributeRecord, EqualityIgnoresTypeAndIdentityKind) {
    // Equality covers value, key, customer id and derived action. Type 4 equals type 1 because
    // both derive "ADD", even with another identity kind; type 3 differs because it derives
    // "REMOVE". Each later line changes just one field.
    OLUserAttribute a("x", "k", 1, "id", OLUserCustomerIdTypeUser);
    EXPECT_TRUE(a.isEqualToUserAttribute(OLUserAttribute("x", "k", 4, "id", OLUserCustomerIdTypeDevice)));
    EXPECT_FALSE(a.isEqualToUserAttribute(OLUserAttribute("x", "k", 3, "id", OLUserCustomerIdTypeUser)));  // action
    EXPECT_FALSE(a.isEqualToUserAttribute(OLUserAttribute("y", "k", 1, "id", OLUserCustomerIdTypeUser)));
    EXPECT_FALSE(a.isEqualToUserAttribute(OLUserAttribute("x", "k2", 1, "id", OLUserCustomerIdTypeUser)));
    EXPECT_FALSE(a.isEqualToUserAttribute(OLUserAttribute("x", "k", 1, "id2", OLUserCustomerIdTypeUser)));
}

TEST(UserAttributeRecord, ADateIsWrittenInTheStoredRecordsForm) {
    // The zone is set first because the date is written in local time. The instant is half a
    // second past midnight UTC on 1 January 2026; with an offset of 3600 seconds that reads
    // 01:00:00.500+0100.
    platform::testing::setTimeZone("Europe/Paris", 3600);
    OLUserAttribute record(Value(platform::Date{1767225600.5}), "since", 0, "d", OLUserCustomerIdTypeDevice);
    auto text = OLJSONLib::JSONStringWithOptions(record.JSONCompatibleEquivalentObjectForRequest(), 0);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"attribute_value\":\"2026-01-01T01:00:00.500+0100\""), std::string::npos) << *text;
}

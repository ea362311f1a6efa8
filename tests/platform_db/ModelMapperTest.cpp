/*
 * Exercises the mapper that turns dictionaries into typed model objects and back. Two small models
 * describe their properties in a list, and a ClassInfo joins that list with a factory and a
 * function from property name to dictionary key. The mapper reads a value by key, converts it
 * according to the property's kind and the value's kind, and builds nested models the same way.
 * The tests cover text-to-number reading, a full round trip, missing or unsuitable input, and a
 * registered conversion that overrides the built-in one.
 */
#include <gtest/gtest.h>

#include "Platform/ModelMapper.h"
#include "support/Fixture.h"

using namespace platform;
using namespace platform::model;

namespace {

// The nested record. Its dictionary keys equal its property names, unlike those of Root, so the
// tests show that each class applies its own key function.
class Leaf : public Model {
public:
    std::optional<std::string> label;
    static std::vector<Property> describe() { return {prop("label", &Leaf::label)}; }
    static const ClassInfo& classInfoStatic() {
        // Built once, on the first call, and never deleted, so the returned reference stays valid
        // until the process ends.
        static const ClassInfo* c = new ClassInfo("Leaf", [] { return std::make_shared<Leaf>(); }, describe(),
                                                  [](const std::string& n) { return n; });
        return *c;
    }
    const ClassInfo& classInfo() const override { return classInfoStatic(); }
};

// Holds one property for each sort of conversion under test. Optional members can be exported as
// absent, while flag, number and real always have a value.
class Root : public Model {
public:
    std::optional<std::string> text;
    bool flag = false;
    std::int64_t number = 0;
    double real = 0;
    std::optional<Date> when;
    std::optional<Dictionary> extra;
    Value anything;
    std::shared_ptr<Leaf> leaf;
    std::optional<std::vector<std::shared_ptr<Leaf>>> leaves;
    // Not listed in describe(), so it is never mapped; it only counts runs of the custom setter
    // for flag.
    int setterCalls = 0;

    static std::vector<Property> describe() {
        return {
            prop("text", &Root::text),
            withSetter(prop("flag", &Root::flag),
                       [](Model& m, const Value& v) {
                           // The cast holds because this setter is attached to a property of Root
                           // and so receives a Root.
                           auto& r = static_cast<Root&>(m);
                           r.flag = v.boolOr(false);
                           r.setterCalls++;
                       }),
            prop("number", &Root::number),
            prop("real", &Root::real),
            prop("when", &Root::when),
            withExportGetter(prop("extra", &Root::extra),
                             [](const Model& m) {
                                 // Replaces the stored dictionary on export only; import still
                                 // fills extra. An unset extra gives a null Value.
                                 auto& r = static_cast<const Root&>(m);
                                 return r.extra ? Value("exported") : Value();
                             }),
            prop("anything", &Root::anything),
            prop("leaf", &Root::leaf),
            prop("leaves", &Root::leaves),
        };
    }
    static const ClassInfo& classInfoStatic() {
        // Property text is read from and written to the key k_text, and so on for the others.
        static const ClassInfo* c = new ClassInfo("Root", [] { return std::make_shared<Root>(); }, describe(),
                                                  [](const std::string& n) { return "k_" + n; });
        return *c;
    }
    const ClassInfo& classInfo() const override { return classInfoStatic(); }
};

}  // namespace

TEST(ModelMapperText, FoundationLikeReadings) {
    // Leading spaces are skipped and reading stops at the first character that does not fit, so "
    // -7xyz" gives -7. The integer reading of "1e3" stops at the e and gives 1, while the real
    // reading gives 1000. An integer too large is held at INT64_MAX. "YES" and "true" are 0 as
    // numbers yet true as booleans.
    struct Case {
        const char* text;
        std::int64_t integer;
        double real;
        bool boolean;
    } cases[] = {
        {"42", 42, 42, true},          {"  -7xyz", -7, -7, true},   {"3.75", 3, 3.75, true},
        {"abc", 0, 0, false},          {"", 0, 0, false},           {"0", 0, 0, false},
        {"007", 7, 7, true},           {"YES", 0, 0, true},         {"true", 0, 0, true},
        {"no", 0, 0, false},           {"1e3", 1, 1000, true},      {"+12", 12, 12, true},
        {"99999999999999999999", INT64_MAX, 1e20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(longLongValueOfText(c.text), c.integer);
        EXPECT_DOUBLE_EQ(doubleValueOfText(c.text), c.real);
        EXPECT_EQ(boolValueOfText(c.text), c.boolean);
    }
    EXPECT_EQ(textOfNumber(Value(12)), "12");
    EXPECT_EQ(textOfNumber(Value(1.5)), "1.5");
    // A boolean counts as a number here and reads "1", not "true".
    EXPECT_EQ(textOfNumber(Value(true)), "1");
}

TEST(ModelMapper, ConvertsByTypePairAndBuildsNestedRecords) {
    // Most values arrive in a kind other than that of their property: the number 12 becomes the
    // text "12", "y" becomes true, "15" becomes 15, and 100 becomes a date 100 seconds after 1970.
    Value in = Dictionary{
        {"k_text", Value(12)},
        {"k_flag", Value("y")},
        {"k_number", Value("15")},
        {"k_real", Value(2)},
        {"k_when", Value(100)},
        {"k_extra", Value(Dictionary{{"a", Value(1)}})},
        {"k_anything", Value(Array{Value(1)})},
        {"k_leaf", Value(Dictionary{{"label", Value("one")}})},
        {"k_leaves", Value(Array{Value(Dictionary{{"label", Value("a")}}), Value(Dictionary{})})},
        {"unknown", Value("ignored")},
    };
    MappingError error;
    auto r = fromDictionaryAs<Root>(in, &error);
    ASSERT_TRUE(r) << error.message;
    EXPECT_EQ(r->text, std::optional<std::string>("12"));
    EXPECT_TRUE(r->flag);
    EXPECT_EQ(r->setterCalls, 1);
    EXPECT_EQ(r->number, 15);
    EXPECT_DOUBLE_EQ(r->real, 2.0);
    ASSERT_TRUE(r->when);
    EXPECT_DOUBLE_EQ(r->when->secondsSince1970, 100);
    ASSERT_TRUE(r->leaf);
    EXPECT_EQ(r->leaf->label, std::optional<std::string>("one"));
    ASSERT_TRUE(r->leaves);
    ASSERT_EQ(r->leaves->size(), 2u);
    // An empty dictionary still makes a Leaf, with its label unset; it is not dropped from the
    // list.
    EXPECT_FALSE((*r->leaves)[1]->label);

    Dictionary out = toDictionary(*r);
    EXPECT_EQ(out["k_extra"], Value("exported"));
    EXPECT_EQ(out["k_leaf"], Value(Dictionary{{"label", Value("one")}}));
    EXPECT_EQ(out["k_leaves"].size(), 2u);
    EXPECT_EQ(out["k_flag"], Value(true));
    // Keys that match no property are ignored on import, so they cannot come back on export.
    EXPECT_FALSE(out.count("unknown"));
    // The list takes property names, not dictionary keys: "text" selects k_text, and the unknown
    // "nope" is passed over without an error.
    EXPECT_EQ(toDictionaryWithKeys(*r, {"text", "nope"}), (Dictionary{{"k_text", Value("12")}}));
}

TEST(ModelMapper, MissingAndNullLeaveInitialValuesAndBadInputIsRefused) {
    // An explicit null is treated like a missing key: the member keeps its initial value. With
    // k_flag absent, the custom setter is not called either.
    auto r = fromDictionaryAs<Root>(Value(Dictionary{{"k_text", Value()}, {"k_number", Value()}}));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->text);
    EXPECT_EQ(r->number, 0);
    EXPECT_EQ(r->setterCalls, 0);
    EXPECT_TRUE(toDictionary(*r).count("k_flag"));  // primitives are never none

    MappingError error;
    EXPECT_FALSE(fromDictionaryAs<Root>(Value("text"), &error));
    EXPECT_FALSE(error.message.empty());
    // A dictionary has no reading as text, so the whole record is refused and the message names
    // the property.
    EXPECT_FALSE(fromDictionaryAs<Root>(Value(Dictionary{{"k_text", Value(Dictionary{})}}), &error));
    EXPECT_NE(error.message.find("text"), std::string::npos);
    EXPECT_FALSE(fromDictionaryAs<Root>(Value(Dictionary{{"k_number", Value(Data{1})}})));
    // One element that is not a dictionary refuses the whole record, not just that element.
    EXPECT_FALSE(fromDictionaryAs<Root>(Value(Dictionary{{"k_leaves", Value(Array{Value(1)})}})));

    // Null gives no array at all, while an empty array gives an empty one; callers can tell the
    // two apart.
    EXPECT_FALSE(arrayFromDictionariesAs<Leaf>(Value()));
    auto empty = arrayFromDictionariesAs<Leaf>(Value(Array{}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(arrayFromDictionariesAs<Leaf>(Value(Array{Value(Dictionary{}), Value("x")})));
}

TEST(ModelMapper, RegisteredConversionIsPreferredToTheBuiltInOne) {
    // Conversions are looked up by the pair of property kind and value kind. This one returns the
    // length of the string, so "15" maps to 2 where the built-in reading gives 15.
    registerConversion(PropertyKind::Integer, Value::Kind::String,
                       [](const Value& v) { return std::optional<Value>(Value(static_cast<long long>(v.string()->size()))); });
    auto r = fromDictionaryAs<Root>(Value(Dictionary{{"k_number", Value("15")}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->number, 2);
}

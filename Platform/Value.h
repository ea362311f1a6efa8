// Dynamic value: the one type the library uses for "any JSON value", mixed
// dictionaries, details that may be text or a dictionary, and records kept
// inside dictionaries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// A point in time, seconds since 1970-01-01 00:00:00 UTC.
struct Date {
    double secondsSince1970 = 0;

    // 2001-01-01 00:00:00 UTC, the reference date of stored records.
    static Date referenceDate() { return Date{978307200.0}; }
    double timeIntervalSince(const Date& other) const { return secondsSince1970 - other.secondsSince1970; }
    Date addingTimeInterval(double seconds) const { return Date{secondsSince1970 + seconds}; }
    auto operator<=>(const Date&) const = default;
};

class Value;

// An object that stands for itself in JSON (records stored inside values).
class JSONConverting {
public:
    virtual ~JSONConverting() = default;
    // JSON-ready form (dictionaries with text keys, arrays, texts, numbers, null;
    // dates and nested records are converted by the caller's conversion).
    virtual Value JSONCompatibleEquivalentObject() const = 0;
    // Class name as stored under "class" and shown in descriptions.
    virtual std::string className() const = 0;
    virtual std::string description() const;
};
using RecordPtr = std::shared_ptr<JSONConverting>;

using Data = std::vector<std::uint8_t>;

class Value {
public:
    enum class Kind { Null, Bool, Int, Double, String, Date, Data, Array, Dictionary, Record };
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Date d) : v_(d) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    Value(RecordPtr r);
    template <class T, class = std::enable_if_t<std::is_base_of_v<JSONConverting, T>>>
    Value(std::shared_ptr<T> r) : Value(RecordPtr(std::move(r))) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isDouble() const { return kind() == Kind::Double; }
    // Any number: boolean, integer or double.
    bool isNumber() const { return isBool() || isInt() || isDouble(); }
    bool isString() const { return kind() == Kind::String; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isData() const { return kind() == Kind::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isRecord() const { return kind() == Kind::Record; }

    // Typed reads. The pointer forms give nullptr for another kind.
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const Array* array() const { return std::get_if<Array>(&v_); }
    Array* array() { return std::get_if<Array>(&v_); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
    Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
    const Data* data() const { return std::get_if<Data>(&v_); }
    std::optional<Date> date() const;
    RecordPtr record() const;
    template <class T>
    std::shared_ptr<T> recordAs() const { return std::dynamic_pointer_cast<T>(record()); }

    // Number reads the way a number object answers them; nullopt when not a number.
    std::optional<double> doubleValue() const;
    std::optional<std::int64_t> intValue() const;
    std::optional<bool> boolValue() const;

    // Convenience reads with a fallback.
    std::string stringOr(std::string fallback = {}) const;
    double doubleOr(double fallback) const { return doubleValue().value_or(fallback); }
    std::int64_t intOr(std::int64_t fallback) const { return intValue().value_or(fallback); }
    bool boolOr(bool fallback) const { return boolValue().value_or(fallback); }

    // Dictionary access: a missing key (or a non-dictionary) reads as null.
    const Value& operator[](const std::string& key) const;
    // Creates a dictionary when null, and the key when missing.
    Value& operator[](const std::string& key);
    // Array element; out of range (or a non-array) reads as null.
    const Value& operator[](std::size_t index) const;
    const Value& operator[](std::size_t index) { return static_cast<const Value&>(*this)[index]; }
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index < 0 ? SIZE_MAX : index)]; }
    const Value& operator[](int index) { return static_cast<const Value&>(*this)[index]; }
    bool contains(const std::string& key) const;
    // Removes a key; no effect on non-dictionaries.
    void erase(const std::string& key);
    // Appends to an array (a null becomes an empty array first).
    void push_back(Value v);
    // Number of array elements or dictionary entries; 0 for anything else.
    std::size_t size() const;

    // Text for console messages ("%@").
    std::string description() const;
    // Name of the kind as the console shows a class ("NSString", "NSNumber", ...).
    std::string className() const;

    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, Data, Array, Dictionary, RecordPtr> v_;
};

using Array = Value::Array;
using Dictionary = Value::Dictionary;

// A shared null value for read-only lookups.
const Value& nullValue();

}  // namespace platform

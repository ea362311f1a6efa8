// The JSON-to-model mapper: typed records built from dictionaries and written
// back to dictionaries, through per-class property descriptions. Each record
// class describes its properties once (name, kind, accessors, optional export
// getter and custom setter); keys come from the class's key converter, values
// are converted by the conversion registered for the pair (property kind,
// incoming value kind).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Value.h"

namespace platform::model {

class Model;
using ModelPtr = std::shared_ptr<Model>;
class ClassInfo;

enum class PropertyKind {
    Text,         // std::optional<std::string>
    Bool,         // bool
    Integer,      // std::int64_t
    Double,       // double
    Date,         // std::optional<platform::Date>
    Dictionary,   // std::optional<platform::Dictionary>
    Array,        // std::optional<platform::Array> (untyped elements)
    Any,          // platform::Value, taken and written unchanged
    Record,       // std::shared_ptr<T>, T a model class
    RecordArray,  // std::optional<std::vector<std::shared_ptr<T>>>
};

struct MappingError {
    std::string message;
};

struct Property {
    std::string name;
    std::string key;  // filled from the class's key converter
    PropertyKind kind = PropertyKind::Any;
    const ClassInfo* (*elementClass)() = nullptr;  // Record and RecordArray
    // Reads the property as a value: null for none; records as record values;
    // record arrays as arrays of record values.
    std::function<Value(const Model&)> get;
    // Assigns an already converted value (null clears). A class's own setter goes here.
    std::function<void(Model&, const Value&)> set;
    // Export getter: called on export instead of reading the property; null leaves the key out.
    std::function<Value(const Model&)> exportGetter;
};

using KeyConverter = std::function<std::string(const std::string& propertyName)>;

class ClassInfo {
public:
    ClassInfo(std::string name, std::function<ModelPtr()> make, std::vector<Property> properties,
              const KeyConverter& keys, std::function<bool(const std::string&)> isOptional = nullptr,
              std::string indexProperty = {});

    const std::string& name() const { return name_; }
    ModelPtr make() const { return make_(); }
    const std::vector<Property>& properties() const { return properties_; }
    const Property* property(const std::string& name) const;
    bool propertyIsOptional(const std::string& name) const { return !isOptional_ || isOptional_(name); }
    // The class's identifying property (empty when none).
    const std::string& indexProperty() const { return indexProperty_; }
    // Positions in properties() of the properties read from a key (none: nullptr).
    const std::vector<std::size_t>* propertiesForKey(const std::string& key) const;

private:
    std::string name_;
    std::function<ModelPtr()> make_;
    std::vector<Property> properties_;
    std::map<std::string, std::size_t> byName_;
    std::unordered_map<std::string, std::vector<std::size_t>> byKey_;
    std::function<bool(const std::string&)> isOptional_;
    std::string indexProperty_;
};

// Base of every mapped record.
class Model : public JSONConverting {
public:
    virtual const ClassInfo& classInfo() const = 0;
    std::string className() const override { return classInfo().name(); }
    Value JSONCompatibleEquivalentObject() const override;

    // Key-value access by property name; null for an unknown name.
    Value valueForKey(const std::string& name) const;
    bool hasProperty(const std::string& name) const { return classInfo().property(name) != nullptr; }
};

// ---------------------------------------------------------------- conversions

// A conversion from one incoming value to the form a property kind takes; nullopt when it cannot.
using Conversion = std::function<std::optional<Value>(const Value&)>;
// An export conversion of a property kind whose form is not a JSON type.
using ExportConversion = std::function<Value(const Value&)>;

// Registers a conversion for (declared kind, incoming kind); preferred to the built-in one.
void registerConversion(PropertyKind target, Value::Kind source, Conversion conversion);
void registerExportConversion(PropertyKind kind, ExportConversion conversion);

// Foundation-like readings of text: the leading decimal number (0 when none).
std::int64_t longLongValueOfText(const std::string& text);
double doubleValueOfText(const std::string& text);
// True on a leading "Y", "y", "T", "t" or a digit 1-9 (after spaces, a sign and zeros).
bool boolValueOfText(const std::string& text);
// Decimal text of a number the way a number object writes it.
std::string textOfNumber(const Value& number);

// ---------------------------------------------------------------- mapping

// One record from a dictionary; nullptr with the error for input that is no
// dictionary or a value that the property cannot take.
ModelPtr fromDictionary(const ClassInfo& cls, const Value& dictionary, MappingError* error = nullptr);
// Records from an array of dictionaries: nullopt for no input or when one element fails.
std::optional<std::vector<ModelPtr>> arrayFromDictionaries(const ClassInfo& cls, const Value& array,
                                                           MappingError* error = nullptr);
// All properties, by key; properties that are none are left out.
Dictionary toDictionary(const Model& record);
// Only the named properties.
Dictionary toDictionaryWithKeys(const Model& record, const std::vector<std::string>& propertyNames);

template <class T>
std::shared_ptr<T> fromDictionaryAs(const Value& dictionary, MappingError* error = nullptr) {
    return std::dynamic_pointer_cast<T>(fromDictionary(T::classInfoStatic(), dictionary, error));
}

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> arrayFromDictionariesAs(const Value& array,
                                                                       MappingError* error = nullptr) {
    auto all = arrayFromDictionaries(T::classInfoStatic(), array, error);
    if (!all) return std::nullopt;
    std::vector<std::shared_ptr<T>> out;
    out.reserve(all->size());
    for (auto& m : *all) out.push_back(std::dynamic_pointer_cast<T>(m));
    return out;
}

// ---------------------------------------------------------------- declaring properties

namespace detail {
template <class M>
struct KindOf;
template <>
struct KindOf<std::optional<std::string>> {
    static constexpr PropertyKind value = PropertyKind::Text;
};
template <>
struct KindOf<bool> {
    static constexpr PropertyKind value = PropertyKind::Bool;
};
template <>
struct KindOf<std::int64_t> {
    static constexpr PropertyKind value = PropertyKind::Integer;
};
template <>
struct KindOf<double> {
    static constexpr PropertyKind value = PropertyKind::Double;
};
template <>
struct KindOf<std::optional<Date>> {
    static constexpr PropertyKind value = PropertyKind::Date;
};
template <>
struct KindOf<std::optional<platform::Dictionary>> {
    static constexpr PropertyKind value = PropertyKind::Dictionary;
};
template <>
struct KindOf<std::optional<platform::Array>> {
    static constexpr PropertyKind value = PropertyKind::Array;
};
template <>
struct KindOf<Value> {
    static constexpr PropertyKind value = PropertyKind::Any;
};

template <class M>
Value toValue(const M& m) {
    if constexpr (std::is_same_v<M, bool> || std::is_same_v<M, std::int64_t> || std::is_same_v<M, double> ||
                  std::is_same_v<M, Value>)
        return Value(m);
    else
        return m ? Value(*m) : Value();
}

template <class M>
void fromValue(M& m, const Value& v) {
    if constexpr (std::is_same_v<M, bool>)
        m = v.boolOr(false);
    else if constexpr (std::is_same_v<M, std::int64_t>)
        m = v.intOr(0);
    else if constexpr (std::is_same_v<M, double>)
        m = v.doubleOr(0);
    else if constexpr (std::is_same_v<M, Value>)
        m = v;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
        m = v.isString() ? std::optional<std::string>(*v.string()) : std::nullopt;
    else if constexpr (std::is_same_v<M, std::optional<Date>>)
        m = v.date();
    else if constexpr (std::is_same_v<M, std::optional<platform::Dictionary>>)
        m = v.isDictionary() ? std::optional<platform::Dictionary>(*v.dictionary()) : std::nullopt;
    else if constexpr (std::is_same_v<M, std::optional<platform::Array>>)
        m = v.isArray() ? std::optional<platform::Array>(*v.array()) : std::nullopt;
}
}  // namespace detail

// A plain property stored in member `m` of class C.
template <class C, class M>
Property prop(std::string name, M C::*m) {
    Property p;
    p.name = std::move(name);
    p.kind = detail::KindOf<M>::value;
    p.get = [m](const Model& r) { return detail::toValue(static_cast<const C&>(r).*m); };
    p.set = [m](Model& r, const Value& v) { detail::fromValue(static_cast<C&>(r).*m, v); };
    return p;
}

// A nested record.
template <class C, class T>
Property prop(std::string name, std::shared_ptr<T> C::*m) {
    Property p;
    p.name = std::move(name);
    p.kind = PropertyKind::Record;
    p.elementClass = [] { return &T::classInfoStatic(); };
    p.get = [m](const Model& r) { return Value(static_cast<const C&>(r).*m); };
    p.set = [m](Model& r, const Value& v) { static_cast<C&>(r).*m = v.recordAs<T>(); };
    return p;
}

// A typed array of records.
template <class C, class T>
Property prop(std::string name, std::optional<std::vector<std::shared_ptr<T>>> C::*m) {
    Property p;
    p.name = std::move(name);
    p.kind = PropertyKind::RecordArray;
    p.elementClass = [] { return &T::classInfoStatic(); };
    p.get = [m](const Model& r) {
        const auto& a = static_cast<const C&>(r).*m;
        if (!a) return Value();
        Array out;
        out.reserve(a->size());
        for (auto& e : *a) out.push_back(Value(e));
        return Value(std::move(out));
    };
    p.set = [m](Model& r, const Value& v) {
        auto& a = static_cast<C&>(r).*m;
        if (!v.isArray()) {
            a.reset();
            return;
        }
        std::vector<std::shared_ptr<T>> out;
        for (auto& e : *v.array())
            if (auto t = e.recordAs<T>()) out.push_back(std::move(t));
        a = std::move(out);
    };
    return p;
}

// Replaces the setter of a described property (the class's own setter runs during mapping).
inline Property withSetter(Property p, std::function<void(Model&, const Value&)> setter) {
    p.set = std::move(setter);
    return p;
}
inline Property withExportGetter(Property p, std::function<Value(const Model&)> getter) {
    p.exportGetter = std::move(getter);
    return p;
}

}  // namespace platform::model

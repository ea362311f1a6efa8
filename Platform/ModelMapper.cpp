/*
 * Maps JSON-like dictionaries to model records and back, driven by the property list in a
 * ClassInfo. Going in, fromDictionary matches dictionary keys to properties, and convert turns
 * each value into what the property takes, trying a registered conversion before the built-in
 * rules; nested records recurse through the same functions. Going out, toDictionary passes each
 * property through exportValue and leaves out nulls. Failures return an empty result and a message
 * in MappingError, not an exception. The conversion registry is shared by the whole process:
 * incoming conversions are read without a lock, outgoing ones under a mutex.
 */
#include "Platform/ModelMapper.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "Platform/Mutex.h"

namespace platform::model {

// ---------------------------------------------------------------- ClassInfo

ClassInfo::ClassInfo(std::string name, std::function<ModelPtr()> make, std::vector<Property> properties,
                     const KeyConverter& keys, std::function<bool(const std::string&)> isOptional,
                     std::string indexProperty)
    : name_(std::move(name)),
      make_(std::move(make)),
      properties_(std::move(properties)),
      isOptional_(std::move(isOptional)),
      indexProperty_(std::move(indexProperty)) {
    // Fills in each property's key and the two indexes. They hold positions in properties_, so
    // that vector must not be reordered afterwards. Without a key converter a property's key is
    // its own name.
    for (std::size_t i = 0; i < properties_.size(); ++i) {
        auto& p = properties_[i];
        p.key = keys ? keys(p.name) : p.name;
        byName_[p.name] = i;
        // A list, because a converter may give several properties the same key; each of them then
        // receives the value.
        byKey_[p.key].push_back(i);
    }
}

// Returns nullptr for a key no property uses, which is how fromDictionary ignores surplus keys.
const std::vector<std::size_t>* ClassInfo::propertiesForKey(const std::string& key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : &it->second;
}

// The pointer refers into properties_, so it is good for as long as this ClassInfo is.
const Property* ClassInfo::property(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &properties_[it->second];
}

Value Model::JSONCompatibleEquivalentObject() const { return Value(toDictionary(*this)); }

// Looks up by property name, not by JSON key, and returns the raw value with no export conversion.
// An unknown name gives a default Value.
Value Model::valueForKey(const std::string& name) const {
    const Property* p = classInfo().property(name);
    return p ? p->get(*this) : Value();
}

// ---------------------------------------------------------------- conversions

namespace {

// Both sizes come from the last enumerator. A kind added after RecordArray or Record would index
// past the end of the table unless these lines change too.
constexpr std::size_t kPropertyKinds = static_cast<std::size_t>(PropertyKind::RecordArray) + 1;
constexpr std::size_t kValueKinds = static_cast<std::size_t>(Value::Kind::Record) + 1;

struct Registry {
    platform::Mutex m;
    // Read on every mapped property without a lock: a registration publishes a
    // new conversion and never frees the one it replaces (they are few and
    // registered at start-up).
    std::atomic<const Conversion*> incoming[kPropertyKinds][kValueKinds] = {};
    // Guarded by the mutex, unlike the table above.
    std::map<PropertyKind, ExportConversion> outgoing;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// The acquire load pairs with the release store in registerConversion, so a reader that sees the
// pointer also sees a fully built conversion. nullptr means none is registered.
const Conversion* findConversion(PropertyKind target, Value::Kind source) {
    return registry().incoming[static_cast<std::size_t>(target)][static_cast<std::size_t>(source)].load(
        std::memory_order_acquire);
}

// Returns a copy, so the conversion runs after the lock is released and may itself use the
// registry. An empty result means none is registered.
ExportConversion findExport(PropertyKind kind) {
    auto& r = registry();
    platform::MutexLock l(r.m);
    auto it = r.outgoing.find(kind);
    return it == r.outgoing.end() ? ExportConversion() : it->second;
}

// Length of the leading "[spaces][sign]digits[.digits][e[sign]digits]" of a text, from `start`.
std::size_t numberPrefix(const std::string& s, std::size_t& start, bool allowFraction) {
    // `start` receives the index after the spaces, and the result counts from there. For "
    // -12.5e3x" start is 2, and the length is 7 with fractions allowed ("-12.5e3") or 3 without
    // ("-12").
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (allowFraction && i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    // A lone sign or point is not a number. The digits on both sides of the point count together,
    // so ".5" and "5." are accepted when fractions are allowed.
    if (digits == 0) return 0;
    if (allowFraction && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is scanned with a separate index and accepted only if digits follow it:
        // "12e+" keeps the length 2 and reads as 12.
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t e = j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j > e) i = j;
    }
    return i - start;
}

std::optional<Value> builtIn(const Property& p, const Value& v, MappingError* error);

}  // namespace

// Replaces any earlier conversion for the pair. In convert it runs ahead of the built-in rules,
// and when it returns nothing those rules are tried next.
void registerConversion(PropertyKind target, Value::Kind source, Conversion conversion) {
    auto& r = registry();
    platform::MutexLock l(r.m);
    r.incoming[static_cast<std::size_t>(target)][static_cast<std::size_t>(source)].store(
        new Conversion(std::move(conversion)), std::memory_order_release);
}

// Consulted for every kind except Record and RecordArray, which exportValue writes out itself.
void registerExportConversion(PropertyKind kind, ExportConversion conversion) {
    auto& r = registry();
    platform::MutexLock l(r.m);
    r.outgoing[kind] = std::move(conversion);
}

// Reads the leading whole number and ignores the rest: "12abc" gives 12, "3.9" gives 3, and "abc"
// or an empty text gives 0. Values out of range stop at the limits of long long.
std::int64_t longLongValueOfText(const std::string& text) {
    std::size_t start = 0;
    std::size_t n = numberPrefix(text, start, false);
    if (n == 0) return 0;
    std::string num = text.substr(start, n);
    long long v = std::strtoll(num.c_str(), nullptr, 10);
    return static_cast<std::int64_t>(v);  // strtoll saturates like the platform reading
}

double doubleValueOfText(const std::string& text) {
    std::size_t start = 0;
    std::size_t n = numberPrefix(text, start, true);
    if (n == 0) return 0;
    // strtod alone would also accept "inf", "nan" and hexadecimal. Cutting the text to the decimal
    // prefix first prevents that: "0x10" is cut to "0" and gives 0.
    return std::strtod(text.substr(start, n).c_str(), nullptr);
}

// Skips spaces, one sign and leading zeros, then decides on the next character. "-01" stops at 1
// and is true, "yes" is true, "000" runs out and is false, and "0.5" stops at the point and is
// false.
bool boolValueOfText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string textOfNumber(const Value& number) {
    switch (number.kind()) {
        case Value::Kind::Bool: return *number.boolValue() ? "1" : "0";
        case Value::Kind::Int: return std::to_string(*number.intValue());
        case Value::Kind::Double: {
            char buf[64];
            // Without a format, to_chars writes the shortest text that reads back as the same
            // double: 0.1 gives "0.1" and 5.0 gives "5". It adds no terminator, so the end comes
            // from r.ptr.
            auto r = std::to_chars(buf, buf + sizeof buf, *number.doubleValue());
            return std::string(buf, r.ptr);
        }
        default: return {};
    }
}

// ---------------------------------------------------------------- mapping

namespace {

const char* kindName(PropertyKind k) {
    switch (k) {
        case PropertyKind::Text: return "NSString";
        case PropertyKind::Bool: return "BOOL";
        case PropertyKind::Integer: return "NSInteger";
        case PropertyKind::Double: return "double";
        case PropertyKind::Date: return "NSDate";
        case PropertyKind::Dictionary: return "NSDictionary";
        case PropertyKind::Array: return "NSArray";
        case PropertyKind::Any: return "id";
        case PropertyKind::Record: return "record";
        case PropertyKind::RecordArray: return "array of records";
    }
    return "?";
}

void fail(MappingError* error, std::string message) {
    // Callers may pass no error object. A later message replaces an earlier one.
    if (error) error->message = std::move(message);
}

// A case that can take the value returns it; the others break out to the shared mismatch message
// at the end. Nested failures return directly, to keep their own more precise message.
std::optional<Value> builtIn(const Property& p, const Value& v, MappingError* error) {
    switch (p.kind) {
        case PropertyKind::Text:
            if (v.isString()) return v;
            if (v.isNumber()) return Value(textOfNumber(v));
            break;
        case PropertyKind::Bool:
            if (v.isNumber()) return Value(*v.boolValue());
            if (v.isString()) return Value(boolValueOfText(*v.string()));
            break;
        case PropertyKind::Integer:
            if (v.isNumber()) return Value(static_cast<long long>(*v.intValue()));
            if (v.isString()) return Value(static_cast<long long>(longLongValueOfText(*v.string())));
            break;
        case PropertyKind::Double:
            if (v.isNumber()) return Value(*v.doubleValue());
            if (v.isString()) return Value(doubleValueOfText(*v.string()));
            break;
        case PropertyKind::Date:
            if (v.isDate()) return v;
            // Numbers are accepted for dates but text is not, so a date written as text needs a
            // registered conversion.
            if (v.isNumber()) return Value(Date{*v.doubleValue()});
            break;
        case PropertyKind::Dictionary:
            if (v.isDictionary()) return v;
            break;
        case PropertyKind::Array:
            if (v.isArray()) return v;
            break;
        case PropertyKind::Any: return v;
        case PropertyKind::Record:
            if (v.isDictionary()) {
                MappingError inner;
                auto r = fromDictionary(*p.elementClass(), v, &inner);
                if (!r) {
                    // The property name is put in front at each level, so the message reads as a
                    // path, such as "home: Missing required property 'city' of Address".
                    fail(error, p.name + ": " + inner.message);
                    return std::nullopt;
                }
                return Value(RecordPtr(r));
            }
            break;
        case PropertyKind::RecordArray:
            if (v.isArray()) {
                MappingError inner;
                auto all = arrayFromDictionaries(*p.elementClass(), v, &inner);
                if (!all) {
                    fail(error, p.name + ": " + inner.message);
                    return std::nullopt;
                }
                Array out;
                for (auto& r : *all) out.push_back(Value(RecordPtr(r)));
                return Value(std::move(out));
            }
            break;
    }
    fail(error, "Type mismatch for property '" + p.name + "': " + kindName(p.kind) + " cannot take " + v.className());
    return std::nullopt;
}

// A value that the property takes as it is, with no conversion to make.
bool takenAsIs(PropertyKind kind, const Value& v) {
    switch (kind) {
        case PropertyKind::Text: return v.isString();
        case PropertyKind::Date: return v.isDate();
        case PropertyKind::Dictionary: return v.isDictionary();
        case PropertyKind::Array: return v.isArray();
        case PropertyKind::Any: return true;
        default: return false;
    }
}

// The value to assign: `v` itself when it needs no conversion, else the
// converted one in `storage`; nullptr when the property cannot take it.
const Value* convert(const Property& p, const Value& v, Value& storage, MappingError* error) {
    // Values that JSON cannot carry are refused whatever the property.
    if (v.isData() || v.isRecord() || (v.isDate() && p.kind != PropertyKind::Date)) {
        fail(error, "Invalid JSON value for property '" + p.name + "': " + v.className());
        return nullptr;
    }
    if (auto c = findConversion(p.kind, v.kind())) {
        if (auto out = (*c)(v)) {
            storage = std::move(*out);
            return &storage;
        }
    }
    // The result may point at `v` or at `storage`, so the caller must keep both until it has used
    // it.
    if (takenAsIs(p.kind, v)) return &v;
    auto out = builtIn(p, v, error);
    if (!out) return nullptr;
    storage = std::move(*out);
    return &storage;
}

Value exportValue(const Property& p, const Model& record) {
    // A property's own export getter takes precedence over the registered conversions and the
    // rules by kind.
    if (p.exportGetter) return p.exportGetter(record);
    Value v = p.get(record);
    if (v.isNull()) return v;
    switch (p.kind) {
        case PropertyKind::Date: {
            if (auto e = findExport(PropertyKind::Date)) return e(v);
            return Value(v.date()->secondsSince1970);
        }
        case PropertyKind::Record: {
            // A record that is not a Model cannot be written out and becomes a default Value; in
            // the array case below it is skipped, so the result can be shorter than the source.
            auto m = std::dynamic_pointer_cast<Model>(v.record());
            return m ? Value(toDictionary(*m)) : Value();
        }
        case PropertyKind::RecordArray: {
            Array out;
            for (auto& e : *v.array())
                if (auto m = std::dynamic_pointer_cast<Model>(e.record())) out.push_back(Value(toDictionary(*m)));
            return Value(std::move(out));
        }
        default:
            if (auto e = findExport(p.kind)) return e(v);
            return v;
    }
}

}  // namespace

ModelPtr fromDictionary(const ClassInfo& cls, const Value& dictionary, MappingError* error) {
    if (!dictionary.isDictionary()) {
        fail(error, "Attempt to initialize " + cls.name() + " with " + dictionary.className());
        return nullptr;
    }
    // Filled step by step. On the first property that fails, nullptr is returned and the partly
    // filled record is dropped.
    ModelPtr record = cls.make();
    // The value of each property, found from the dictionary's own keys (rows
    // and payloads carry far fewer keys than a class has properties); then
    // assigned in property order.
    const auto& properties = cls.properties();
    // Classes have a few dozen properties: the slots live on the stack.
    constexpr std::size_t kInline = 64;
    // Null marks a property whose key was not in the dictionary. The slots point into the
    // dictionary, which must stay unchanged until the loop below ends.
    const Value* inlineSlots[kInline] = {};
    std::vector<const Value*> heapSlots;
    const Value** inputs = inlineSlots;
    // 64 properties still fit on the stack; the 65th moves the slots to the heap.
    if (properties.size() > kInline) {
        heapSlots.assign(properties.size(), nullptr);
        inputs = heapSlots.data();
    }
    for (const auto& [key, value] : *dictionary.dictionary())
        if (const auto* positions = cls.propertiesForKey(key))
            for (auto i : *positions) inputs[i] = &value;
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const auto& p = properties[i];
        const Value& in = inputs[i] ? *inputs[i] : nullValue();
        // A missing key and an explicit null are treated alike: an error for a required property,
        // while an optional one keeps the value that make() gave it.
        if (in.isNull()) {
            if (!cls.propertyIsOptional(p.name)) {
                fail(error, "Missing required property '" + p.name + "' of " + cls.name());
                return nullptr;
            }
            continue;
        }
        // Declared inside the loop because `v` may point to it; the setter must run before this
        // iteration ends.
        Value storage;
        const Value* v = convert(p, in, storage, error);
        if (!v) return nullptr;
        p.set(*record, *v);
    }
    return record;
}

std::optional<std::vector<ModelPtr>> arrayFromDictionaries(const ClassInfo& cls, const Value& array,
                                                           MappingError* error) {
    if (!array.isArray()) {
        // A null fails without a message, so a caller can tell an absent array from a value of the
        // wrong type by the untouched error.
        if (!array.isNull()) fail(error, "Attempt to initialize an array of " + cls.name() + " with " + array.className());
        return std::nullopt;
    }
    std::vector<ModelPtr> out;
    out.reserve(array.size());
    for (const auto& e : *array.array()) {
        auto r = fromDictionary(cls, e, error);
        // One bad element fails the whole array. An empty array succeeds with an empty vector.
        if (!r) return std::nullopt;
        out.push_back(std::move(r));
    }
    return out;
}

Dictionary toDictionary(const Model& record) {
    Dictionary out;
    for (const auto& p : record.classInfo().properties()) {
        Value v = exportValue(p, record);
        // Nulls are left out, not written as null. When two properties share a key, the later
        // non-null one in property order wins.
        if (!v.isNull()) out[p.key] = std::move(v);
    }
    return out;
}

// Selects by property name but writes under the JSON keys. Unknown names are skipped without an
// error.
Dictionary toDictionaryWithKeys(const Model& record, const std::vector<std::string>& propertyNames) {
    Dictionary out;
    const auto& cls = record.classInfo();
    for (const auto& name : propertyNames) {
        const Property* p = cls.property(name);
        if (!p) continue;
        Value v = exportValue(*p, record);
        if (!v.isNull()) out[p->key] = std::move(v);
    }
    return out;
}

}  // namespace platform::model

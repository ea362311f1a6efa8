/*
 * Implements the larger members of a dynamic value kept in a variant: number reads that convert
 * between kinds, container access, printing and equality. Lookups that find nothing return a
 * reference to one shared null, so chained reads need no checks, while keyed writes and appends
 * first turn a null into the container they need. The code branches on kind(), which is the
 * variant's index cast to Kind, so the enum order and the variant's alternatives must stay in
 * step.
 */
#include "Platform/Value.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "Platform/Json.h"

namespace platform {

std::string JSONConverting::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<%s %p>", className().c_str(), static_cast<const void*>(this));
    return buf;
}

// A null pointer leaves the value Null instead of making an empty Record; className() and
// describe() dereference record() without a check and count on this.
Value::Value(RecordPtr r) {
    if (r) v_ = std::move(r);
}

// Allocated once and never freed, so references handed out stay valid even while static objects
// are being destroyed.
const Value& nullValue() {
    static const Value* v = new Value();
    return *v;
}

std::optional<Date> Value::date() const {
    if (auto d = std::get_if<Date>(&v_)) return *d;
    return std::nullopt;
}

RecordPtr Value::record() const {
    if (auto r = std::get_if<RecordPtr>(&v_)) return *r;
    return nullptr;
}

std::optional<double> Value::doubleValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Double: return std::get<double>(v_);
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> Value::intValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Int: return std::get<std::int64_t>(v_);
        case Kind::Double: {
            double d = std::get<double>(v_);
            // Casting a double that int64 can't hold is undefined, so those cases are settled
            // first: NaN and infinities give 0, and huge values saturate. The limit lies just
            // under 2^63, so 9.21e18 already reads as INT64_MAX. Other values truncate towards
            // zero: -2.7 gives -2.
            if (!std::isfinite(d)) return 0;
            if (d >= 9.2e18) return INT64_MAX;
            if (d <= -9.2e18) return INT64_MIN;
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

std::optional<bool> Value::boolValue() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_);
        case Kind::Int: return std::get<std::int64_t>(v_) != 0;
        case Kind::Double: return std::get<double>(v_) != 0.0;
        default: return std::nullopt;
    }
}

std::string Value::stringOr(std::string fallback) const {
    if (auto s = string()) return *s;
    return fallback;
}

const Value& Value::operator[](const std::string& key) const {
    if (auto d = dictionary()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return nullValue();
}

// On a null value, v["a"]["b"] = 1 builds both dictionaries on the way. Because a missing key is
// inserted, even reading through this overload adds a null entry; contains() or the const overload
// doesn't.
Value& Value::operator[](const std::string& key) {
    if (isNull()) v_ = Dictionary{};
    if (auto d = dictionary()) return (*d)[key];
    // Not a dictionary: writes go to a scratch value so callers never crash.
    thread_local Value scratch;
    // Cleared on each use, so a value written through an earlier misdirected access can't be read
    // back here.
    scratch = Value();
    return scratch;
}

const Value& Value::operator[](std::size_t index) const {
    if (auto a = array(); a && index < a->size()) return (*a)[index];
    return nullValue();
}

bool Value::contains(const std::string& key) const {
    auto d = dictionary();
    return d && d->count(key) > 0;
}

void Value::erase(const std::string& key) {
    if (auto d = dictionary()) d->erase(key);
}

void Value::push_back(Value v) {
    if (isNull()) v_ = Array{};
    if (auto a = array()) a->push_back(std::move(v));
}

std::size_t Value::size() const {
    if (auto a = array()) return a->size();
    if (auto d = dictionary()) return d->size();
    return 0;
}

std::string Value::className() const {
    switch (kind()) {
        case Kind::Null: return "NSNull";
        case Kind::Bool:
        case Kind::Int:
        case Kind::Double: return "NSNumber";
        case Kind::String: return "NSString";
        case Kind::Date: return "NSDate";
        case Kind::Data: return "NSData";
        case Kind::Array: return "NSArray";
        case Kind::Dictionary: return "NSDictionary";
        case Kind::Record: return record()->className();
    }
    return "NSObject";
}

namespace {
void describe(const Value& v, std::ostringstream& out) {
    switch (v.kind()) {
        case Value::Kind::Null: out << "<null>"; break;
        case Value::Kind::Bool: out << (*v.boolValue() ? 1 : 0); break;
        case Value::Kind::Int: out << *v.intValue(); break;
        case Value::Kind::Double: {
            char buf[64];
            // Seventeen significant digits identify any double exactly, at the price of output
            // such as 0.10000000000000001 for 0.1.
            std::snprintf(buf, sizeof buf, "%.17g", *v.doubleValue());
            out << buf;
            break;
        }
        case Value::Kind::String: out << *v.string(); break;
        case Value::Kind::Date: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.3f", v.date()->secondsSince1970);
            out << "<date " << buf << ">";
            break;
        }
        case Value::Kind::Data: out << "<data " << v.data()->size() << " bytes>"; break;
        case Value::Kind::Array: {
            out << "(";
            bool first = true;
            for (const auto& e : *v.array()) {
                out << (first ? "" : ", ");
                first = false;
                describe(e, out);
            }
            out << ")";
            break;
        }
        case Value::Kind::Dictionary: {
            out << "{";
            bool first = true;
            for (const auto& [k, e] : *v.dictionary()) {
                out << (first ? "" : "; ") << k << " = ";
                first = false;
                describe(e, out);
            }
            out << "}";
            break;
        }
        case Value::Kind::Record: out << v.record()->description(); break;
    }
}
}  // namespace

std::string Value::description() const {
    std::ostringstream out;
    describe(*this, out);
    return out.str();
}

bool operator==(const Value& a, const Value& b) {
    // Numbers compare by value across integer, double and boolean, as number objects do.
    if (a.isNumber() && b.isNumber()) {
        // An integer is converted to double here, so above 2^53 it may round and equal a nearby
        // double. Two integers, or an integer and a boolean, are compared exactly below.
        if (a.isDouble() || b.isDouble()) return *a.doubleValue() == *b.doubleValue();
        return *a.intValue() == *b.intValue();
    }
    if (a.kind() != b.kind()) return false;
    // Records are equal only when they are the same object, whatever their contents.
    if (a.isRecord()) return a.record() == b.record();
    // Containers compare element by element through this same operator, so an array holding 1
    // equals one holding 1.0.
    return a.v_ == b.v_;
}

}  // namespace platform

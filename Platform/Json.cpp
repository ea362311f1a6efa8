/*
 * Converts JSON text to Value trees and back, holding both directions to the nesting limit
 * kMaxDepth. For reading, the nlohmann parser sends events to a ValueBuilder, which assembles
 * containers on its own stack. For writing, toJson recursively copies the Value into an nlohmann
 * document, which is then dumped as text. Both directions report failure as an empty optional and
 * fill the error string only if the caller passed one.
 */
#include "Platform/Json.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

namespace platform::json {

namespace {

// Builds Values straight from the parser's events: no intermediate document,
// no recursion, and the nesting is checked as it opens.
class ValueBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(number_integer_t i) { return add(Value(static_cast<std::int64_t>(i))); }
    // Integers above INT64_MAX do not fit the signed kind and become doubles, which can round:
    // 18446744073709551615 is stored as 18446744073709551616.
    bool number_unsigned(number_unsigned_t u) {
        if (u <= static_cast<number_unsigned_t>(INT64_MAX)) return add(Value(static_cast<std::int64_t>(u)));
        return add(Value(static_cast<double>(u)));
    }
    bool number_float(number_float_t d, const string_t&) { return add(Value(d)); }
    bool string(string_t& s) { return add(Value(std::move(s))); }
    bool binary(binary_t&) { return add(Value()); }  // JSON text has none
    bool start_object(std::size_t) { return open(Value(Dictionary{})); }
    // The key waits in its own stack level until the value is complete, so keys of an object
    // nested in that value cannot overwrite it.
    bool key(string_t& k) {
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Array{})); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    std::optional<Value>& result() { return result_; }
    const std::string& error() const { return error_; }

private:
    struct Open {
        Value container;
        std::string key;
    };

    // Returning false stops the parser without a parse_error event, so the message has to be set
    // here. The test precedes the push, so exactly kMaxDepth containers may be open at once.
    bool open(Value container) {
        if (open_.size() >= kMaxDepth) {
            error_ = "JSON text nested deeper than " + std::to_string(kMaxDepth) + " levels";
            return false;
        }
        open_.push_back(Open{std::move(container), {}});
        return true;
    }
    // The pop must come before add(), which stores into the top of the stack. In [[1]] the inner
    // array closes first and lands in the outer one; closing the outer empties the stack and makes
    // it the result.
    bool close() {
        Value done = std::move(open_.back().container);
        open_.pop_back();
        return add(std::move(done));
    }
    bool add(Value v) {
        if (open_.empty()) {
            result_ = std::move(v);
            return true;
        }
        Open& top = open_.back();
        if (auto* a = top.container.array())
            a->push_back(std::move(v));
        else
            (*top.container.dictionary())[top.key] = std::move(v);  // a repeated key: the last one wins
        return true;
    }

    // Containers still being filled, outermost first. A child is not in its parent until it
    // closes.
    std::vector<Open> open_;
    std::optional<Value> result_;
    std::string error_;
};

// Carries a refusal out of any depth of toJson to write(). It does not derive from std::exception,
// so it needs its own handler there.
struct WriteError {
    std::string message;
};

// level is the number of containers around v, 0 for the root. A container at level kMaxDepth is
// refused while a scalar there is accepted, which matches what parse() allows.
nlohmann::json toJson(const Value& v, std::size_t level) {
    switch (v.kind()) {
        case Value::Kind::Null: return nullptr;
        case Value::Kind::Bool: return *v.boolValue();
        case Value::Kind::Int: return *v.intValue();
        case Value::Kind::Double: {
            double d = *v.doubleValue();
            // The library would dump NaN or infinity as null, silently changing the data, so they
            // are refused before reaching it.
            if (!std::isfinite(d)) throw WriteError{"Invalid number value (NaN or infinity) in JSON write"};
            return d;
        }
        case Value::Kind::String: return *v.string();
        case Value::Kind::Array:
        case Value::Kind::Dictionary:
            if (level >= kMaxDepth)
                throw WriteError{"Value nested deeper than " + std::to_string(kMaxDepth) + " levels in JSON write"};
            if (auto a = v.array()) {
                auto out = nlohmann::json::array();
                for (const auto& e : *a) out.push_back(toJson(e, level + 1));
                return out;
            } else {
                auto out = nlohmann::json::object();
                for (const auto& [k, e] : *v.dictionary()) out[k] = toJson(e, level + 1);
                return out;
            }
        default: throw WriteError{"Invalid type in JSON write (" + v.className() + ")"};
    }
}

}  // namespace

std::optional<Value> parse(std::string_view text, ParseOptions options, std::string* error) {
    ValueBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
    // A result alone does not prove success: for "1 2" the builder already holds 1 when the parser
    // fails on the trailing text, so ok is tested as well.
    if (!ok || !builder.result()) {
        if (error) *error = builder.error();
        return std::nullopt;
    }
    const Value& v = *builder.result();
    if (!options.allowFragments && !v.isDictionary() && !v.isArray()) {
        if (error) *error = "JSON text did not start with array or object and option to allow fragments not set.";
        return std::nullopt;
    }
    return std::move(builder.result());
}

std::optional<std::string> write(const Value& value, bool pretty, std::string* error) {
    try {
        // Invalid UTF-8 is replaced rather than refused: outside text must not make a body unwritable.
        return toJson(value, 0).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const WriteError& e) {
        if (error) *error = e.message;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

// A scalar counts 0, an empty container 1 and [[1]] 2. The answer is capped at limit + 1, which
// also bounds the recursion: with limit 1, [[[1]]] gives 2, meaning only "deeper than 1".
std::size_t depth(const Value& value, std::size_t limit) {
    const Array* a = value.array();
    const Dictionary* d = value.dictionary();
    if (!a && !d) return 0;
    if (limit == 0) return 1;
    std::size_t inner = 0;
    // A child that already passed the limit settles the answer.
    auto visit = [&](const Value& e) {
        // limit is at least 1 here, so limit - 1 cannot wrap. Once inner equals limit the cap is
        // reached and the remaining siblings are not descended into.
        if (inner < limit) inner = std::max(inner, depth(e, limit - 1));
    };
    if (a)
        for (const auto& e : *a) visit(e);
    else
        for (const auto& [k, e] : *d) visit(e);
    return inner + 1;
}

}  // namespace platform::json

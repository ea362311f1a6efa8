#include "Platform/Json.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace platform::json {

namespace {

Value fromJson(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
            return Value(static_cast<double>(u));
        }
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array a;
            a.reserve(j.size());
            for (const auto& e : j) a.push_back(fromJson(e));
            return Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d.emplace(it.key(), fromJson(it.value()));
            return Value(std::move(d));
        }
        default: return Value();
    }
}

struct WriteError {
    std::string message;
};

nlohmann::json toJson(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return nullptr;
        case Value::Kind::Bool: return *v.boolValue();
        case Value::Kind::Int: return *v.intValue();
        case Value::Kind::Double: {
            double d = *v.doubleValue();
            if (!std::isfinite(d)) throw WriteError{"Invalid number value (NaN or infinity) in JSON write"};
            return d;
        }
        case Value::Kind::String: return *v.string();
        case Value::Kind::Array: {
            auto out = nlohmann::json::array();
            for (const auto& e : *v.array()) out.push_back(toJson(e));
            return out;
        }
        case Value::Kind::Dictionary: {
            auto out = nlohmann::json::object();
            for (const auto& [k, e] : *v.dictionary()) out[k] = toJson(e);
            return out;
        }
        default: throw WriteError{"Invalid type in JSON write (" + v.className() + ")"};
    }
}

}  // namespace

std::optional<Value> parse(std::string_view text, ParseOptions options, std::string* error) {
    try {
        auto j = nlohmann::json::parse(text.begin(), text.end());
        if (!options.allowFragments && !j.is_object() && !j.is_array()) {
            if (error) *error = "JSON text did not start with array or object and option to allow fragments not set.";
            return std::nullopt;
        }
        return fromJson(j);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::optional<std::string> write(const Value& value, bool pretty, std::string* error) {
    try {
        // Invalid UTF-8 is replaced rather than refused: outside text must not make a body unwritable.
        return toJson(value).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const WriteError& e) {
        if (error) *error = e.message;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

}  // namespace platform::json

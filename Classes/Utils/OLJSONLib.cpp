#include "Utils/OLJSONLib.h"

#include <cmath>

#include "Platform/Json.h"
#include "Managers/OLConsoleLogManager.h"
#include "Platform/Sandbox.h"
#include "Utils/OLDateFormatterCache.h"

using platform::Value;

namespace {

// Whether the text can be an object or an array at all: its first byte after
// white space (and a byte-order mark) opens one.
bool mayBeContainer(const std::string& text) {
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i < text.size() && (text[i] == '{' || text[i] == '[');
}

std::optional<Value> parseContainer(const std::string& text, std::string* error) {
    // Most texts met inside dictionaries are plain texts: no parse (and no
    // parse error to build) when nobody asks why.
    if (!error && !mayBeContainer(text)) return std::nullopt;
    return platform::json::parse(text, {}, error);
}

}  // namespace

std::optional<Value> OLJSONLib::ol_jsonStringToObject(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string error;
    auto parsed = parseContainer(*text, &error);
    if (!parsed) OL_LOG_DEV("json Deserialization error\uFF1A%@", error);
    return parsed;
}

Value OLJSONLib::objectFromJSONString(const std::string& text) {
    auto parsed = parseContainer(text, nullptr);
    if (!parsed) return Value(platform::Dictionary{});
    if (parsed->isArray()) return *parsed;
    auto* dict = parsed->dictionary();
    for (auto& [key, value] : *dict) {
        if (auto s = value.string()) {
            if (auto inner = parseContainer(*s, nullptr)) value = std::move(*inner);
        }
    }
    return *parsed;
}

std::optional<Value> OLJSONLib::objectFromJSONData(const std::string& bytes) { return parseContainer(bytes, nullptr); }

std::optional<Value> OLJSONLib::dictionaryWithContentsOfJSONString(const std::string& path) {
    auto bytes = platform::Sandbox::readFile(path);
    if (!bytes) return std::nullopt;
    return platform::json::parse(*bytes, {.allowFragments = true});
}

Value OLJSONLib::convertValue(const Value& value) {
    if (auto r = value.record()) return r->JSONCompatibleEquivalentObject();
    if (auto d = value.date()) {
        // A date the formatter cannot place (NaN, infinite, far outside any calendar) has no text.
        if (!OLDateFormatter::canFormat(*d)) return Value();
        return OLDateFormatterCache::dateFormatter().stringFromDate(*d);
    }
    return Value();
}

namespace {

// The converted copy at nesting `level`; below the writer's deepest level
// nothing is converted (the value stands as null and `cut` is set), so no
// value can make the conversion recurse without bound.
Value equivalentAt(const Value& value, std::size_t level, bool& cut) {
    switch (value.kind()) {
        case Value::Kind::Dictionary: {
            if (level >= platform::json::kMaxDepth) {
                cut = true;
                return Value();
            }
            platform::Dictionary out;
            for (const auto& [k, v] : *value.dictionary()) out.emplace(k, equivalentAt(v, level + 1, cut));
            return out;
        }
        case Value::Kind::Array: {
            if (level >= platform::json::kMaxDepth) {
                cut = true;
                return Value();
            }
            platform::Array out;
            out.reserve(value.size());
            for (const auto& v : *value.array()) out.push_back(equivalentAt(v, level + 1, cut));
            return out;
        }
        case Value::Kind::Null:
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::String: return value;
        case Value::Kind::Double:
            // The writer refuses non-finite numbers; they have no JSON form.
            return std::isfinite(*value.doubleValue()) ? value : Value();
        case Value::Kind::Date: return OLJSONLib::convertValue(value);
        case Value::Kind::Record:
            // A record's equivalent may hold dates and further records: convert it again.
            return equivalentAt(OLJSONLib::convertValue(value), level, cut);
        case Value::Kind::Data: return Value();
    }
    return Value();
}

}  // namespace

Value OLJSONLib::JSONCompatibleEquivalentObject(const Value& value) {
    bool cut = false;
    return equivalentAt(value, 0, cut);
}

std::optional<std::string> OLJSONLib::JSONStringWithOptions(const Value& value, int options, std::string* error) {
    bool cut = false;
    Value ready = equivalentAt(value, 0, cut);
    if (cut) {
        // Written cut short it would not be the value: refuse it as the writer refuses deep values.
        if (error) *error = "Value nested deeper than " + std::to_string(platform::json::kMaxDepth) + " levels";
        return std::nullopt;
    }
    return platform::json::write(ready, options == OLJSONWritingPrettyPrinted, error);
}

std::size_t OLJSONLib::JSONDataSize(const Value& value) {
    auto text = JSONStringWithOptions(value, OLJSONWritingCompact);
    return text ? text->size() : 0;
}

const Value& OLJSONLib::JSONPlaceholder() {
    static const Value* placeholder = new Value("\x01OLJSONPlaceholder\x01");
    return *placeholder;
}

std::optional<std::pair<std::string, std::string>> OLJSONLib::JSONStringAroundPlaceholder(const Value& value,
                                                                                          std::string* error) {
    static const std::string* mark = new std::string(JSONStringWithOptions(JSONPlaceholder(), OLJSONWritingCompact).value_or(""));
    auto text = JSONStringWithOptions(value, OLJSONWritingCompact, error);
    if (!text) return std::nullopt;
    auto at = text->find(*mark);
    if (mark->empty() || at == std::string::npos || text->find(*mark, at + 1) != std::string::npos) {
        if (error) *error = "no single place for the part written on its own";
        return std::nullopt;
    }
    return std::make_pair(text->substr(0, at), text->substr(at + mark->size()));
}

// JSON text in and out of Value, through nlohmann/json.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Value.h"

namespace platform::json {

// Deepest nesting of arrays and objects that is read, written or converted:
// deeper text is a parse error, deeper values are refused by the writer.
inline constexpr std::size_t kMaxDepth = 512;

struct ParseOptions {
    // Accept a bare top-level value (text, number, boolean, null).
    bool allowFragments = false;
};

// Parses UTF-8 JSON text. On failure gives nullopt and, when asked, the error text.
std::optional<Value> parse(std::string_view text, ParseOptions options = {}, std::string* error = nullptr);

// Writes a value made only of null, booleans, numbers, texts, arrays and
// dictionaries. Dates, data, records, non-finite numbers and values nested
// deeper than kMaxDepth are refused (nullopt with the error), as the platform
// writer does.
std::optional<std::string> write(const Value& value, bool pretty = false, std::string* error = nullptr);

// Nesting of arrays and dictionaries in a value (a scalar is 0, "[]" is 1).
// Stops looking once `limit` is passed, so any value can be measured safely:
// the answer is then limit + 1.
std::size_t depth(const Value& value, std::size_t limit = kMaxDepth);

}  // namespace platform::json

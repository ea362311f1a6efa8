// JSON text in and out of Value, through nlohmann/json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Value.h"

namespace platform::json {

struct ParseOptions {
    // Accept a bare top-level value (text, number, boolean, null).
    bool allowFragments = false;
};

// Parses UTF-8 JSON text. On failure gives nullopt and, when asked, the error text.
std::optional<Value> parse(std::string_view text, ParseOptions options = {}, std::string* error = nullptr);

// Writes a value made only of null, booleans, numbers, texts, arrays and
// dictionaries. Dates, data, records and non-finite numbers are refused
// (nullopt with the error), as the platform writer does.
std::optional<std::string> write(const Value& value, bool pretty = false, std::string* error = nullptr);

}  // namespace platform::json

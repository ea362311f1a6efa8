// JSON reading and writing for the whole library, and the conversion of any
// value graph (records, dates) into JSON-ready values.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "Platform/Value.h"

// Records that store themselves as JSON adopt platform::JSONConverting.
using OLJSONConverting = platform::JSONConverting;

// Writer options.
enum OLJSONWritingOptions { OLJSONWritingCompact = 0, OLJSONWritingPrettyPrinted = 1 };

class OLJSONLib {
public:
    // Text parsed as an object or array; nullopt for no text, and on error after
    // a developer-level console line.
    static std::optional<platform::Value> ol_jsonStringToObject(const std::optional<std::string>& text);
    // An object (each top-level text value that is itself a JSON object or array
    // parsed too), an array as parsed, or an empty dictionary when it does not parse.
    static platform::Value objectFromJSONString(const std::string& text);
    // UTF-8 bytes parsed as an object or array; nullopt on error.
    static std::optional<platform::Value> objectFromJSONData(const std::string& bytes);
    // A file's contents parsed, bare top-level values allowed; nullopt when unreadable or not JSON.
    static std::optional<platform::Value> dictionaryWithContentsOfJSONString(const std::string& path);

    // The JSON-ready copy of a value: records through their equivalent, dates as
    // "yyyy-MM-dd'T'HH:mm:ss.SSSZZZ" text, anything without a JSON form null.
    static platform::Value JSONCompatibleEquivalentObject(const platform::Value& value);
    // The value-conversion callback: a record's equivalent, a date's text, else null.
    static platform::Value convertValue(const platform::Value& value);

    // The platform writer's text for the converted copy; nullopt with the error on failure.
    static std::optional<std::string> JSONStringWithOptions(const platform::Value& value, int options,
                                                            std::string* error = nullptr);
    static std::optional<std::string> JSONDataWithOptions(const platform::Value& value, int options,
                                                          std::string* error = nullptr) {
        return JSONStringWithOptions(value, options, error);
    }
    // Compact bytes of the converted copy: the one size every byte limit uses.
    static std::size_t JSONDataSize(const platform::Value& value);

    // A text that stands, inside a value, for a part written on its own.
    static const platform::Value& JSONPlaceholder();
    // The compact text of `value` before and after the one place where it
    // holds JSONPlaceholder(). Compact JSON has no context, so the text of the
    // part put between them gives the text of the whole. nullopt when the
    // value cannot be written or the place is not found exactly once.
    static std::optional<std::pair<std::string, std::string>> JSONStringAroundPlaceholder(
        const platform::Value& value, std::string* error = nullptr);
};

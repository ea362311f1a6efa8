// The library's own value conversions for the model mapper: dates from and to
// seconds since 1970, dictionaries from JSON text.
#pragma once

#include <optional>

#include "Platform/Value.h"

namespace OLModelValueConversions {
// The date at the text's numeric value in seconds since 1970 (0 for text that is not numeric).
platform::Date dateFromText(const std::string& text);
// "%f" text of the date's seconds since 1970.
std::string textFromDate(const platform::Date& date);
// The text parsed as JSON; an empty dictionary when it is not a JSON object.
platform::Dictionary dictionaryFromText(const std::string& text);
// Registers the three with the mapper (once; later calls do nothing).
void registerAll();
}  // namespace OLModelValueConversions

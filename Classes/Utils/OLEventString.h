// Text operations on child-record identifiers ("I+++i+++j").
#pragma once

#include <string>

// The campaign of a child identifier: the text before the first "+++" (the whole text when it has none).
std::string campaignIdentifier(const std::string& identifier);
// True when `part` occurs in `text`.
bool containsString(const std::string& text, const std::string& part);
// The identifier of child number `index` of `parent` ("%@+++%ld").
std::string childIdentifier(const std::string& parent, long index);

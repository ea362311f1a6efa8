/*
 * Joins and cuts identifiers at "+++": child 2 of "A" is "A+++2", and the campaign of "A+++2+++0"
 * is "A" again.
 */
#include "Utils/OLEventString.h"

#include "Utils/OLFormat.h"

std::string campaignIdentifier(const std::string& identifier) {
    auto pos = identifier.find("+++");
    return pos == std::string::npos ? identifier : identifier.substr(0, pos);
}

bool containsString(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string childIdentifier(const std::string& parent, long index) { return OLFormat("%@+++%ld", parent, index); }

// The library's four date patterns. Each formatter is fixed to its pattern,
// uses the POSIX locale, the Gregorian calendar and the device's time zone, and
// is safe to use from any thread at once (it holds no mutable state).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"

class OLDateFormatter {
public:
    explicit OLDateFormatter(std::string pattern);
    const std::string& dateFormat() const { return pattern_; }
    // Empty text for a date that cannot be shown (see canFormat).
    std::string stringFromDate(const platform::Date& date) const;
    // False for NaN, infinite and dates outside the years 1 to 9999.
    static bool canFormat(const platform::Date& date);
    // nullopt when the text does not match the pattern exactly.
    std::optional<platform::Date> dateFromString(const std::string& text) const;

    struct Token {
        enum Kind { Literal, Year, Month, Day, Hour, Minute, Second, Millis, Zone, ZoneColon } kind;
        std::string literal;
    };

private:
    std::string pattern_;
    std::vector<Token> tokens_;
};

class OLDateFormatterCache {
public:
    // "yyyy-MM-dd'T'HH:mm:ss.SSSZZZ": stored records, JSON conversion, API bodies.
    static const OLDateFormatter& dateFormatter();
    // "yyyy-MM-dd'T'HH:mm:ssZZZZZ": date-time attributes.
    static const OLDateFormatter& dateFormatterUserAttribute();
    // "yyyy-MM-dd": birth dates.
    static const OLDateFormatter& dateFormatterBirth();
    // "yyyy-MM-dd HH:mm:ss": campaign instants, inbox dates.
    static const OLDateFormatter& dateFormatterInstantCampaign();
};

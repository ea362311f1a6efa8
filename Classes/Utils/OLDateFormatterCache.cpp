/*
 * Turns a date pattern into a token list once, then walks that list to print a date or to read one
 * back. Printing adds the device zone's offset to the instant before splitting it into fields.
 * Reading builds the wall-clock time first, then takes off the offset found in the text or asks
 * the device's zone when the pattern has none.
 */
#include "Utils/OLDateFormatterCache.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "Platform/Device.h"

namespace {

using Token = OLDateFormatter::Token;

// A run of one letter gives one token whatever its length, as the field widths are fixed where
// tokens are printed and read. Only for Z does the length matter: "ZZZ" gives Zone, "ZZZZZ" gives
// ZoneColon.
std::vector<Token> tokenize(const std::string& p) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto run = [&](char c) {
        std::size_t n = 0;
        while (i + n < p.size() && p[i + n] == c) ++n;
        return n;
    };
    while (i < p.size()) {
        char c = p[i];
        if (c == '\'') {
            std::size_t end = p.find('\'', i + 1);
            // An unclosed quote takes the rest of the pattern as literal text; `i` then passes the
            // end and the loop stops.
            if (end == std::string::npos) end = p.size();
            out.push_back({Token::Literal, p.substr(i + 1, end - i - 1)});
            i = end + 1;
            continue;
        }
        std::size_t n = run(c);
        switch (c) {
            case 'y': out.push_back({Token::Year, {}}); break;
            case 'M': out.push_back({Token::Month, {}}); break;
            case 'd': out.push_back({Token::Day, {}}); break;
            case 'H': out.push_back({Token::Hour, {}}); break;
            case 'm': out.push_back({Token::Minute, {}}); break;
            case 's': out.push_back({Token::Second, {}}); break;
            case 'S': out.push_back({Token::Millis, {}}); break;
            case 'Z': out.push_back({n >= 5 ? Token::ZoneColon : Token::Zone, {}}); break;
            default: out.push_back({Token::Literal, std::string(n, c)}); break;
        }
        i += n;
    }
    return out;
}

// Needs exactly `count` digits, so "5" fails where "05" gives 5. `pos` moves only on success, but
// `value` may be left half built on failure.
bool readDigits(const std::string& s, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        char c = s[pos + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

}  // namespace

// `pattern_` is declared before `tokens_`, so it is already filled when tokenize reads it; the
// parameter has been moved from by then.
OLDateFormatter::OLDateFormatter(std::string pattern) : pattern_(std::move(pattern)), tokens_(tokenize(pattern_)) {}

// The lower bound is included, the upper one is not. The range also keeps the microsecond count in
// stringFromDate far inside a long long.
bool OLDateFormatter::canFormat(const platform::Date& date) {
    // Years 1 to 9999: what a four-digit year can show.
    return std::isfinite(date.secondsSince1970) && date.secondsSince1970 >= -62135596800.0 &&
           date.secondsSince1970 < 253402300800.0;
}

std::string OLDateFormatter::stringFromDate(const platform::Date& date) const {
    if (!canFormat(date)) return {};
    // The zone's offset at this very instant (daylight saving included).
    int offset = platform::Device::current().timeZone().secondsFromGMT(date);
    // Work in whole microseconds so that binary fractions never lose a millisecond.
    long long micros = std::llround(date.secondsSince1970 * 1e6) + static_cast<long long>(offset) * 1000000LL;
    // Rounds down rather than towards zero, so that times before 1970 keep a positive remainder:
    // -1 microsecond gives second -1 and 999 milliseconds, where plain division would give second
    // 0 and a remainder of -1.
    long long secs = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    int millis = static_cast<int>((micros - secs * 1000000) / 1000);
    time_t t = static_cast<time_t>(secs);
    tm parts{};
    // The offset is already in `secs`, so splitting it as UTC yields the device's wall-clock
    // fields.
    gmtime_r(&t, &parts);
    std::string out;
    char buf[32];
    for (const auto& tok : tokens_) {
        switch (tok.kind) {
            case Token::Literal: out += tok.literal; break;
            case Token::Year: std::snprintf(buf, sizeof buf, "%04d", parts.tm_year + 1900); out += buf; break;
            case Token::Month: std::snprintf(buf, sizeof buf, "%02d", parts.tm_mon + 1); out += buf; break;
            case Token::Day: std::snprintf(buf, sizeof buf, "%02d", parts.tm_mday); out += buf; break;
            case Token::Hour: std::snprintf(buf, sizeof buf, "%02d", parts.tm_hour); out += buf; break;
            case Token::Minute: std::snprintf(buf, sizeof buf, "%02d", parts.tm_min); out += buf; break;
            case Token::Second: std::snprintf(buf, sizeof buf, "%02d", parts.tm_sec); out += buf; break;
            case Token::Millis: std::snprintf(buf, sizeof buf, "%03d", millis); out += buf; break;
            case Token::Zone:
            case Token::ZoneColon: {
                // A zero offset prints as "Z" only in the colon form; Zone prints "+0000".
                if (tok.kind == Token::ZoneColon && offset == 0) {
                    out += "Z";
                    break;
                }
                // The sign is printed apart from the size: -12600 gives a = 12600, thus "-0330" or
                // "-03:30".
                int a = std::abs(offset);
                std::snprintf(buf, sizeof buf, tok.kind == Token::Zone ? "%c%02d%02d" : "%c%02d:%02d",
                              offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
                out += buf;
                break;
            }
        }
    }
    return out;
}

std::optional<platform::Date> OLDateFormatter::dateFromString(const std::string& text) const {
    tm parts{};
    // Fields the pattern lacks keep these defaults, 1 January 1970 at 00:00:00, so a birth date is
    // read as midnight.
    parts.tm_mday = 1;
    parts.tm_year = 70;
    double fraction = 0;
    bool zoneSeen = false;
    int zone = 0;
    std::size_t pos = 0;
    int v = 0;
    for (const auto& tok : tokens_) {
        switch (tok.kind) {
            case Token::Literal:
                // `compare` throws when `pos` lies beyond the text; that cannot happen, because
                // each step advances only over characters it has checked.
                if (text.compare(pos, tok.literal.size(), tok.literal) != 0) return std::nullopt;
                pos += tok.literal.size();
                break;
            case Token::Year:
                if (!readDigits(text, pos, 4, v)) return std::nullopt;
                parts.tm_year = v - 1900;
                break;
            case Token::Month:
                if (!readDigits(text, pos, 2, v) || v < 1 || v > 12) return std::nullopt;
                parts.tm_mon = v - 1;
                break;
            case Token::Day:
                if (!readDigits(text, pos, 2, v) || v < 1 || v > 31) return std::nullopt;
                parts.tm_mday = v;
                break;
            case Token::Hour:
                if (!readDigits(text, pos, 2, v) || v > 23) return std::nullopt;
                parts.tm_hour = v;
                break;
            case Token::Minute:
                if (!readDigits(text, pos, 2, v) || v > 59) return std::nullopt;
                parts.tm_min = v;
                break;
            case Token::Second:
                if (!readDigits(text, pos, 2, v) || v > 60) return std::nullopt;
                parts.tm_sec = v;
                break;
            case Token::Millis:
                if (!readDigits(text, pos, 3, v)) return std::nullopt;
                fraction = v / 1000.0;
                break;
            case Token::Zone:
            // Both zone tokens read the same three forms, "Z", "+hhmm" and "+hh:mm", whichever of
            // them they print.
            case Token::ZoneColon: {
                zoneSeen = true;
                if (pos < text.size() && text[pos] == 'Z') {
                    ++pos;
                    zone = 0;
                    break;
                }
                if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
                int sign = text[pos] == '-' ? -1 : 1;
                ++pos;
                int h = 0, m = 0;
                if (!readDigits(text, pos, 2, h)) return std::nullopt;
                if (pos < text.size() && text[pos] == ':') ++pos;
                if (!readDigits(text, pos, 2, m)) return std::nullopt;
                zone = sign * (h * 3600 + m * 60);
                break;
            }
        }
    }
    // Text left over after the last token makes the whole parse fail.
    if (pos != text.size()) return std::nullopt;
    double wallClock = static_cast<double>(timegm(&parts)) + fraction;
    // Without an offset in the text, the device's zone decides, with the offset in force then.
    if (!zoneSeen) return platform::Device::current().timeZone().dateFromWallClock(wallClock);
    // Offsets count east of UTC, so they are subtracted: 12:00 with "+02:00" has zone 7200 and
    // becomes 10:00 UTC.
    return platform::Date{wallClock - zone};
}

// This formatter and the three below are built on first use, which the language makes thread-safe
// for local statics, and never deleted, so the references stay valid even while the process shuts
// down.
const OLDateFormatter& OLDateFormatterCache::dateFormatter() {
    static const auto* f = new OLDateFormatter("yyyy-MM-dd'T'HH:mm:ss.SSSZZZ");
    return *f;
}

const OLDateFormatter& OLDateFormatterCache::dateFormatterUserAttribute() {
    static const auto* f = new OLDateFormatter("yyyy-MM-dd'T'HH:mm:ssZZZZZ");
    return *f;
}

const OLDateFormatter& OLDateFormatterCache::dateFormatterBirth() {
    static const auto* f = new OLDateFormatter("yyyy-MM-dd");
    return *f;
}

const OLDateFormatter& OLDateFormatterCache::dateFormatterInstantCampaign() {
    static const auto* f = new OLDateFormatter("yyyy-MM-dd HH:mm:ss");
    return *f;
}

#include "Platform/TimeZone.h"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The rules are asked only within this span (about 3000 years either side of
// 1970); instants beyond it take the offset of its end.
constexpr double kRuleSpan = 1e11;

date::sys_seconds sysSeconds(double seconds) {
    double s = std::isfinite(seconds) ? std::clamp(seconds, -kRuleSpan, kRuleSpan) : 0.0;
    return date::sys_seconds{std::chrono::seconds{static_cast<long long>(std::floor(s))}};
}

}  // namespace

TimeZone TimeZone::utc() { return TimeZone("UTC", nullptr, 0); }

std::optional<TimeZone> TimeZone::named(const std::string& name) {
    try {
        const date::time_zone* zone = date::locate_zone(name);
        if (!zone) return std::nullopt;
        return TimeZone(name, zone, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TimeZone TimeZone::fixed(std::string name, int secondsFromGMT) {
    return TimeZone(std::move(name), nullptr, secondsFromGMT);
}

int TimeZone::secondsFromGMT(Date at) const {
    if (!zone_) return fixedOffset_;
    return static_cast<int>(zone_->get_info(sysSeconds(at.secondsSince1970)).offset.count());
}

std::string TimeZone::abbreviation(Date at) const {
    if (zone_) return zone_->get_info(sysSeconds(at.secondsSince1970)).abbrev;
    if (fixedOffset_ == 0) return "GMT";
    int a = std::abs(fixedOffset_);
    char buf[16];
    std::snprintf(buf, sizeof buf, "GMT%c%02d%02d", fixedOffset_ < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    return buf;
}

Date TimeZone::dateFromWallClock(double wallClock) const {
    if (!zone_) return Date{wallClock - fixedOffset_};
    double whole = std::isfinite(wallClock) ? std::floor(std::clamp(wallClock, -kRuleSpan, kRuleSpan)) : 0.0;
    date::local_seconds local{std::chrono::seconds{static_cast<long long>(whole)}};
    date::local_info info = zone_->get_info(local);
    // Unique and repeated readings take the first offset; so does a reading in a gap.
    return Date{wallClock - static_cast<double>(info.first.offset.count())};
}

}  // namespace platform

// A time zone of the simulated device: a named zone of the system's zone
// database with its rules (daylight saving included), or a fixed offset.
// Offsets are always asked for an instant.
#pragma once

#include <optional>
#include <string>

#include "Platform/Value.h"

namespace date {
class time_zone;
}

namespace platform {

class TimeZone {
public:
    static TimeZone utc();
    // A zone of the system's database ("Europe/Paris"); nullopt when it has none of that name.
    static std::optional<TimeZone> named(const std::string& name);
    // A zone that keeps one offset at every instant.
    static TimeZone fixed(std::string name, int secondsFromGMT);

    const std::string& name() const { return name_; }
    // Seconds east of GMT at the instant.
    int secondsFromGMT(Date at) const;
    // Short name in force at the instant ("CET", "CEST"; "GMT+0100" style for a fixed zone).
    std::string abbreviation(Date at) const;
    // The instant at which clocks of this zone show `wallClock` (seconds since
    // 1970 of that wall-clock reading taken as UTC). A reading that occurs twice
    // (clocks set back) is the earlier instant; one that never occurs (clocks
    // set forward) is read with the offset before the change.
    Date dateFromWallClock(double wallClock) const;

private:
    TimeZone(std::string name, const date::time_zone* zone, int fixedOffset)
        : name_(std::move(name)), zone_(zone), fixedOffset_(fixedOffset) {}
    std::string name_;
    const date::time_zone* zone_ = nullptr;  // the database's, alive for the process
    int fixedOffset_ = 0;
};

}  // namespace platform

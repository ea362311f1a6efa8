#include "Managers/OLWatchManager.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLLog.h"
#include "Services/OLRequestManager.h"

using platform::Value;

const char* const OLWatchKitRequestsKey = "OLWatchKitRequestsKey";
const char* const OLAskParentVersion = "OLAskParentVersion";
const char* const OLWatchKitDeviceSDKInstalledKey = "OLWatchKitDeviceSDKInstalledKey";
const double OLMaxWatchTimeInBackground = 45;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();

std::int32_t clamp32(double v) {
    // NaN compares false with both limits and would reach the cast, which is undefined for it, so
    // it is taken out first.
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(kMin)) return static_cast<std::int32_t>(kMin);
    if (v >= static_cast<double>(kMax)) return static_cast<std::int32_t>(kMax);
    return static_cast<std::int32_t>(v);
}

// A text read as an integer: blanks, a sign, then digits up to the first
// other character; no digits read as 0; out of range clamps.
std::int32_t textAsInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t n = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        n = n * 10 + (text[i] - '0');
        // Stopping here keeps n far below the 64-bit limit however long the text is. 2147483648
        // itself is let through, so "-2147483648" still gives the exact minimum.
        if (n > kMax + 1) break;
    }
    return clamp32(static_cast<double>(negative ? -n : n));
}

}  // namespace

std::int32_t OLWatchManager::logTypeOf(const Value& type) {
    if (const auto* text = type.string()) return textAsInt(*text);
    if (auto d = type.doubleValue()) return clamp32(*d);
    // With nothing to read the type is 0, which passes the range check in
    // parseOLWatchKitSDKRequest.
    return 0;
}

void OLWatchManager::parseOLWatchKitSDKRequest(const Value& message) {
    const Value& name = message["name"];
    const Value& details = message["details"];
    if (!OLLog::validateName(name, details)) return;
    std::int32_t type = logTypeOf(message["type"]);
    // Only the log types there are make a log.
    if (type < 0 || type > 3) {
        OL_LOG_DEBUG("Watch event \"%@\" has an unknown log type %@", name, static_cast<std::int64_t>(type));
        return;
    }
    // A date only when the Watch sent one; anything else is dated now, not left
    // undated: the request file revives a log stored without a date as dated
    // 2001-01-01, so one still queued at the next launch would reach the
    // backend with that date.
    auto date = message["date"].date();
    auto log = date ? OLLog::logWithType(type, name, details, *date) : OLLog::logWithType(type, name, details);
    if (!log) return;
    const Value& context = message["context"];
    OLRequestManager::sharedRequestManager()->saveLog(log, 1, context.isDictionary() ? context : Value());
    OL_LOG_DEBUG("logged Watch event \"%@\" with details \"%@\"", name, details);
}

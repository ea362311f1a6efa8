#include "Managers/OLLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLJSONLib.h"

using platform::Value;

// Makes each constant's text equal to its identifier, so renaming a constant also changes the name
// written into logs. The spelling carries over as it is, including the names that begin with "Ol".
#define OL_NAME_CONSTANT(n) const char* const n = #n
OL_NAME_CONSTANT(OLLogNameStartSession);
OL_NAME_CONSTANT(OLLogNameEndSession);
OL_NAME_CONSTANT(OLLogNameCrash);
OL_NAME_CONSTANT(OlLogNameSilencedError);
OL_NAME_CONSTANT(OLLogNameMemoryWarning);
OL_NAME_CONSTANT(OLLogNameEnterForeground);
OL_NAME_CONSTANT(OLLogNameEnterBackground);
OL_NAME_CONSTANT(OLLogNameApplicationTerminated);
OL_NAME_CONSTANT(OLLogNameUserOptedOut);
OL_NAME_CONSTANT(OLLogNameUserOptedIn);
OL_NAME_CONSTANT(OLLogNameReceivedRemoteNotification);
OL_NAME_CONSTANT(OLLogNameApplicationOpenedFromPushMessage);
OL_NAME_CONSTANT(OLLogNameTriedRegistrationForRemoteNotificationThroughSDK);
OL_NAME_CONSTANT(OLLogNameHadToShutDownBackgroundSending);
OL_NAME_CONSTANT(OLLogNameConnectionStatus);
OL_NAME_CONSTANT(OLLogNameLocation);
OL_NAME_CONSTANT(OLLogNameUserEnteredArea);
OL_NAME_CONSTANT(OLLogNameUserExitedArea);
OL_NAME_CONSTANT(OLLogNameTriggersReached);
OL_NAME_CONSTANT(OLLogNameUnlessConditionsReached);
OL_NAME_CONSTANT(OLLogNameDidReceiveTheCampaign);
OL_NAME_CONSTANT(OLLogNameInAppDisplayed);
OL_NAME_CONSTANT(OLLogNameInAppDismissed);
OL_NAME_CONSTANT(OLLogNameInAppEvaluationNegPressed);
OL_NAME_CONSTANT(OLLogNameInAppEvaluationRatePressed);
OL_NAME_CONSTANT(OlLogNameDebugInfo);
OL_NAME_CONSTANT(OLLogNameAddUserAttribute);
OL_NAME_CONSTANT(OLLogNameRemoveUserAttribute);
OL_NAME_CONSTANT(OLLogNameSetUserAttribute);
OL_NAME_CONSTANT(OLLogNameNotificationToken);
OL_NAME_CONSTANT(OLLogNameInAppEvaluationPosPressed);
#undef OL_NAME_CONSTANT

const char* const OLLogDetailsConnectionWifi = "Wifi";
const char* const OLLogDetailsConnectionWWAN = "WWAN";
const char* const OLLogDetailsConnectionNone = "None";

// logFromDictionary reads with these keys and dictionaryRepresentation writes with them. The other
// form, in JSONCompatibleEquivalentObject, has its own shorter keys.
const char* const kOLAPIKeyLogType = "logType";
const char* const kOLAPIKeyLogDate = "logDate";
const char* const kOLAPIKeyLogName = "logName";
const char* const kOLAPIKeyLogDetails = "logDetails";
const char* const kOLAPIKeyLogUserId = "logUserId";
const char* const kOLAPIKeyLogUpTime = "logUpTime";
const char* const kOLAPIKeyLogInForeground = "logInForeground";

// Counted in bytes of UTF-8, not characters: a name of two-byte letters is cut after 127 of them.
const std::size_t OLMaxLogNameByteSize = 255;
// The limit itself is still allowed; a log is too big from 60001 bytes on.
const std::size_t OLMaxRequestSizeInBytes = 60000;
// Stays 16 levels below the JSON layer's own limit, which leaves room for the containers that a
// log's details end up nested in.
const std::size_t OLMaxLogDetailsDepth = platform::json::kMaxDepth - 16;

namespace {

// Length in bytes of the UTF-8 sequence that starts at s[i]; an invalid byte counts alone.
std::size_t sequenceLength(const std::string& s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 0x6, so 2; 0xE2 >> 4 is 0xE, so 3;
    // 0xF0 >> 3 is 0x1E, so 4. A continuation byte in lead position matches none and counts as 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts as single bytes. The result is at least 1,
    // so loops that step by it always advance.
    if (i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Joins the payload bits of a sequence whose length n came from sequenceLength; another n could
// read past the text. The bytes E2 80 83 give 0x2000 | 0 | 3 = 0x2003, which isWhiteSpace accepts
// as a space.
std::uint32_t codePoint(const std::string& s, std::size_t i, std::size_t n) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (n) {
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default: return b(0);
    }
}

// Unicode space separators and the tab; line breaks are kept.
bool isWhiteSpace(std::uint32_t cp) {
    return cp == 0x20 || cp == 0x09 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string trimWhiteSpace(const std::string& s) {
    std::size_t start = 0, end = s.size();
    while (start < end) {
        std::size_t n = sequenceLength(s, start);
        if (!isWhiteSpace(codePoint(s, start, n))) break;
        start += n;
    }
    // Walk forward to find the last non-space character (UTF-8 cannot be walked back blindly).
    std::size_t lastEnd = start;
    // For "  a b " the start is 2; "a" moves lastEnd to 3, the inner space leaves it there, and
    // "b" moves it to 5, so three bytes from 2 are returned: "a b". A text of spaces only leaves
    // both at the end and gives an empty text.
    for (std::size_t i = start; i < end;) {
        std::size_t n = sequenceLength(s, i);
        if (!isWhiteSpace(codePoint(s, i, n))) lastEnd = i + n;
        i += n;
    }
    return s.substr(start, lastEnd - start);
}

std::string describeDate(const std::optional<platform::Date>& d) {
    if (!d) return "(null)";
    // The cast drops fractions of a second. gmtime_r writes into the local struct and gives UTC,
    // which matches the fixed +0000 in the format.
    time_t t = static_cast<time_t>(d->secondsSince1970);
    tm parts{};
    gmtime_r(&t, &parts);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buf;
}

// Details are a text or a dictionary; null, numbers and arrays become an empty text here, so a log
// from the factory always has details.
Value detailsOrEmpty(const Value& details) {
    return details.isString() || details.isDictionary() ? details : Value("");
}

}  // namespace

std::string OLLog::cutName(const std::string& name) {
    // A name that fits is returned as it is, spaces included; trimming happens only after a cut.
    if (name.size() <= OLMaxLogNameByteSize) return name;
    std::size_t kept = 0;
    while (kept < name.size()) {
        std::size_t n = sequenceLength(name, kept);
        // Stops before a character that would cross the limit, so none is split: after 254 ASCII
        // bytes a two-byte letter would end at 256, and the name is cut at 254.
        if (kept + n > OLMaxLogNameByteSize) break;
        kept += n;
    }
    return trimWhiteSpace(name.substr(0, kept));
}

// Fills a record that no other thread can see yet: no lock.
OLLog::Ptr OLLog::logWithType(std::int64_t type, const Value& name, const Value& details, platform::Date date)
    OL_NO_THREAD_SAFETY_ANALYSIS {
    const std::string* text = name.string();
    if (!text) return nullptr;
    auto log = std::make_shared<OLLog>();
    log->f_.upTime = platform::Clock::upTime();
    log->f_.type = type;
    log->f_.name = cutName(*text);
    log->f_.details = detailsOrEmpty(details);
    log->f_.date = date;
    auto general = OLGeneralManager::sharedGeneralManager();
    log->f_.userId = general->currentUserId().value_or("");
    log->f_.inForeground = !general->isInBackground();
    return log;
}

// Fills a record that no other thread can see yet: no lock.
OLLog::Ptr OLLog::withFields(Fields fields) OL_NO_THREAD_SAFETY_ANALYSIS {
    auto log = std::make_shared<OLLog>();
    log->f_ = std::move(fields);
    return log;
}

OLLog::Ptr OLLog::logWithType(std::int64_t type, const Value& name, const Value& details) {
    return logWithType(type, name, details, platform::Clock::now());
}

OLLog::Ptr OLLog::logWithType(std::int64_t type, const Value& name) { return logWithType(type, name, Value()); }

// Logs made by name alone have type 2, the same type validateName uses for its trial log.
OLLog::Ptr OLLog::logWithName(const Value& name, const Value& details) { return logWithType(2, name, details); }

OLLog::Ptr OLLog::logWithName(const Value& name) { return logWithType(2, name, Value()); }

OLLog::Ptr OLLog::logFromDictionary(const Value& dictionary) {
    // A missing date becomes the current time and a missing type 0, but a missing name gives null
    // through logWithType. User, up time and foreground state are not read from the dictionary;
    // they are stamped anew.
    auto date = dictionary[kOLAPIKeyLogDate].date().value_or(platform::Clock::now());
    return logWithType(dictionary[kOLAPIKeyLogType].intOr(0), dictionary[kOLAPIKeyLogName],
                       dictionary[kOLAPIKeyLogDetails], date);
}

bool OLLog::detailsHaveRequiredType(const Value& details) {
    if (details.isNull() || details.isString()) return true;
    // A dictionary may be nested no deeper than the limit; null and texts were accepted above
    // without a depth check.
    return details.isDictionary() && platform::json::depth(details, OLMaxLogDetailsDepth) <= OLMaxLogDetailsDepth;
}

bool OLLog::validateName(const Value& name, const Value& details) {
    if (!name.isString()) {
        OL_LOG_DEV("Logname with wrong type. Expected NSString, got %@", name.className());
        return false;
    }
    if (!detailsHaveRequiredType(details)) {
        OL_LOG_DEBUG("log details are not of required type (NSString or NSDictionary)");
        return false;
    }
    // A trial log is built and thrown away, so the size is checked with the name already cut and
    // the current user id included. A name over 255 bytes therefore does not fail for its length.
    auto log = logWithType(2, name, details);
    if (!log || log->isTooBig()) {
        OL_LOG_DEBUG("ERROR: log name and details exceed allowed size - Could not save log \"%@\" with details \"%@\"",
                     name, details);
        return false;
    }
    return true;
}

Value OLLog::JSONCompatibleEquivalentObject() const {
    platform::ScopedLock lock(mutex_);
    platform::Dictionary d;
    d["type"] = static_cast<std::int64_t>(static_cast<std::uint16_t>(f_.type));
    if (f_.name) d["name"] = *f_.name;
    if (!f_.details.isNull()) d["details"] = f_.details;
    if (f_.date) d["date"] = OLDateFormatterCache::dateFormatter().stringFromDate(*f_.date);
    if (f_.userId) d["userId"] = *f_.userId;
    if (f_.sessionUpTime) d["sessionUpTime"] = *f_.sessionUpTime;
    if (f_.inForeground) d["inForeground"] = *f_.inForeground;
    if (f_.upTime) d["upTime"] = *f_.upTime;
    d["class"] = "OLLog";
    return d;
}

// Fills a record that no other thread can see yet: no lock.
OLLog::Ptr OLLog::objectFromJSONDecodedObject(const Value& value) OL_NO_THREAD_SAFETY_ANALYSIS {
    if (!value.isDictionary()) return nullptr;
    auto log = std::make_shared<OLLog>();
    log->f_.type = static_cast<std::uint16_t>(value["type"].intOr(0));
    if (auto s = value["name"].string()) log->f_.name = *s;
    if (value["details"].isString() || value["details"].isDictionary()) log->f_.details = value["details"];
    if (auto s = value["userId"].string()) log->f_.userId = *s;
    if (auto v = value["sessionUpTime"].doubleValue()) log->f_.sessionUpTime = *v;
    if (auto v = value["inForeground"].boolValue()) log->f_.inForeground = *v;
    if (auto v = value["upTime"].doubleValue()) log->f_.upTime = *v;
    if (auto s = value["date"].string()) log->f_.date = OLDateFormatterCache::dateFormatter().dateFromString(*s);
    if (!log->f_.sessionUpTime) log->f_.sessionUpTime = -1.0;
    if (!log->f_.inForeground) log->f_.inForeground = true;
    if (!log->f_.upTime) log->f_.upTime = -1;
    if (!log->f_.userId) log->f_.userId = "";
    if (!log->f_.date) log->f_.date = platform::Date::referenceDate();
    if (log->f_.details.isNull()) log->f_.details = "";
    if (!log->f_.name) log->f_.name = "";
    return log;
}

std::string OLLog::description() const {
    platform::ScopedLock lock(mutex_);
    char ptr[32];
    std::snprintf(ptr, sizeof ptr, "%p", static_cast<const void*>(this));
    return "<OLLog " + std::string(ptr) + ": type=" + std::to_string(f_.type) + ", name=" + f_.name.value_or("(null)") +
           ", details=" + (f_.details.isNull() ? std::string("(null)") : f_.details.description()) +
           ", date=" + describeDate(f_.date) + ", userId=" + f_.userId.value_or("(null)") + ">";
}

Value OLLog::dictionaryRepresentation() const {
    platform::ScopedLock lock(mutex_);
    platform::Dictionary d;
    d[kOLAPIKeyLogType] = static_cast<std::int64_t>(static_cast<std::int32_t>(f_.type));
    if (f_.date) d[kOLAPIKeyLogDate] = *f_.date;
    if (f_.name) d[kOLAPIKeyLogName] = *f_.name;
    if (!f_.details.isNull()) d[kOLAPIKeyLogDetails] = f_.details;
    if (f_.userId) d[kOLAPIKeyLogUserId] = *f_.userId;
    if (f_.sessionUpTime) d[kOLAPIKeyLogUpTime] = *f_.sessionUpTime;
    if (f_.inForeground) d[kOLAPIKeyLogInForeground] = *f_.inForeground;
    return d;
}

// Takes no lock itself, since dictionaryRepresentation locks while it copies the fields; the JSON
// is then measured on that copy.
std::size_t OLLog::JSONDataSize() const { return OLJSONLib::JSONDataSize(dictionaryRepresentation()); }

namespace {
// A bound that the writer's compact text never exceeds: every byte of a text
// at most 6 (a \u escape), numbers, dates and literals at most 40.
// Past this the value is measured anyway; sums stop there rather than wrap.
constexpr std::size_t kUnboundedSize = std::size_t(1) << 40;

// Adds up the worst case without writing any text. The text "abc" counts 2 + 18 = 20, and {"a": 1}
// counts 2 + (2 + 6 + 1 + 40 + 1) = 52, where the compact text needs 7 bytes.
std::size_t jsonSizeBound(const Value& v) {
    auto add = [](std::size_t a, std::size_t b) { return std::min(a + b, kUnboundedSize); };
    switch (v.kind()) {
        case Value::Kind::String: return 2 + 6 * v.string()->size();
        case Value::Kind::Array: {
            std::size_t n = 2;
            for (const auto& e : *v.array()) n = add(n, jsonSizeBound(e) + 1);
            return n;
        }
        case Value::Kind::Dictionary: {
            std::size_t n = 2;
            // For each entry: the key's two quotes and its bytes at six each, a colon, the value's
            // bound and a comma.
            for (const auto& [k, e] : *v.dictionary()) n = add(n, 2 + 6 * k.size() + 1 + jsonSizeBound(e) + 1);
            return n;
        }
        case Value::Kind::Record: return kUnboundedSize;  // unknown: measure
        default: return 40;
    }
}
}  // namespace

bool OLLog::isTooBig() const {
    // Small logs cannot reach the limit: the bound of the wire form, taken
    // from the fields themselves, spares writing (and allocating) its text.
    std::size_t bound = 2;
    auto entry = [&](const char* key, std::size_t valueBound) {
        bound += 2 + 6 * std::strlen(key) + 1 + valueBound + 1;
    };
    auto text = [](const std::string& t) { return 2 + 6 * t.size(); };
    {
        platform::ScopedLock lock(mutex_);
        entry(kOLAPIKeyLogType, 40);
        if (f_.date) entry(kOLAPIKeyLogDate, 40);
        if (f_.name) entry(kOLAPIKeyLogName, text(*f_.name));
        if (!f_.details.isNull()) entry(kOLAPIKeyLogDetails, jsonSizeBound(f_.details));
        if (f_.userId) entry(kOLAPIKeyLogUserId, text(*f_.userId));
        if (f_.sessionUpTime) entry(kOLAPIKeyLogUpTime, 40);
        if (f_.inForeground) entry(kOLAPIKeyLogInForeground, 40);
    }
    if (bound <= OLMaxRequestSizeInBytes) return false;
    return OLJSONLib::JSONDataSize(dictionaryRepresentation()) > OLMaxRequestSizeInBytes;
}

#define OL_FIELD(Type, getter, setter, member)        \
    Type OLLog::getter() const {                      \
        platform::ScopedLock lock(mutex_);                 \
        return member;                                \
    }                                                 \
    void OLLog::setter(Type v) {                      \
        platform::ScopedLock lock(mutex_);                 \
        member = std::move(v);                        \
    }
OL_FIELD(std::optional<platform::Date>, date, setDate, f_.date)
OL_FIELD(std::int64_t, type, setType, f_.type)
OL_FIELD(std::optional<std::string>, name, setName, f_.name)
OL_FIELD(Value, details, setDetails, f_.details)
OL_FIELD(std::optional<std::string>, userId, setUserId, f_.userId)
OL_FIELD(std::optional<double>, sessionUpTime, setSessionUpTime, f_.sessionUpTime)
OL_FIELD(std::optional<bool>, inForeground, setInForeground, f_.inForeground)
OL_FIELD(std::optional<double>, upTime, setUpTime, f_.upTime)
#undef OL_FIELD

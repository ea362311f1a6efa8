// Small helpers: typed casts, a dictionary setter, prefix trimming, colour from
// hexadecimal text, MD5 text, the URLs the library shows or opens, language
// and screen-density tokens.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Value.h"

// Sets the key only when the value is present (not null).
void setObjectIfNotNil(platform::Dictionary& dict, const platform::Value& value, const std::string& key);

// The rest of the text after `prefix` when the text starts with it; nullopt
// when the prefix is absent, elsewhere, or empty.
std::optional<std::string> ol_trimmingPrefix(const std::string& text, const std::string& prefix);

// Typed casts of dynamic values: the value when it is of the kind, else nullopt.
template <class T>
std::optional<T> ol_castOrNil(const platform::Value& value);
template <>
inline std::optional<std::string> ol_castOrNil<std::string>(const platform::Value& v) {
    if (auto s = v.string()) return *s;
    return std::nullopt;
}
template <>
inline std::optional<platform::Dictionary> ol_castOrNil<platform::Dictionary>(const platform::Value& v) {
    if (auto d = v.dictionary()) return *d;
    return std::nullopt;
}
template <>
inline std::optional<platform::Array> ol_castOrNil<platform::Array>(const platform::Value& v) {
    if (auto a = v.array()) return *a;
    return std::nullopt;
}
// Numbers: booleans, integers and doubles are all number objects.
template <>
inline std::optional<double> ol_castOrNil<double>(const platform::Value& v) {
    return v.doubleValue();
}
template <class T>
T ol_ast(const platform::Value& value, T fallback) {
    return ol_castOrNil<T>(value).value_or(std::move(fallback));
}
// Calls `then` once with the cast value when the cast succeeds.
template <class T, class F>
void ol_with(const platform::Value& value, F&& then) {
    if (auto cast = ol_castOrNil<T>(value)) then(*cast);
}

struct OLColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const OLColor&) const = default;
};
// "#RRGGBB": the first character is skipped and the hexadecimal digits after it
// read as one number; text without digits gives black.
OLColor colorFromHexString(const std::string& text);

// MD5 digest of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
std::string MD5String(const std::string& text);

// A page the library shows from a campaign: an http or https URL with a host.
// Any other text, another scheme included, is a refused URL.
bool isWebPageURL(const std::string& text);

// A link the library opens on the device for a notification or a campaign
// (a deep link, a button's URL): an absolute URL, with a host or without one
// (mailto:, tel:, sms:, an application's own scheme). javascript:, file: and
// data: links are never opened, nor text with spaces or control characters.
bool isOpenableLink(const std::string& text);

class OLPreferredLang {
public:
    // The first preferred language cut before its first "-".
    static std::string getPreferredLang();
};

class OLDeviceResolution {
public:
    // "retina" at screen scale 2, "hdpi" at 3, "normal" otherwise.
    static std::string getOptimalResolution();
};

/*
 * Turns texts and device settings into small results: colours, digests, language and density
 * tokens, and yes-or-no answers about URLs. Nothing here keeps state between calls, so their order
 * does not matter. Both URL checks go through schemeOf first, which rejects malformed text and
 * lower-cases the scheme, and then apply their own scheme rules and, where needed, the full URL
 * parse.
 */
#include "Utils/OLHelpers.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdint>

#include "Platform/Device.h"
#include "Platform/UrlLoading.h"

// A null value leaves an entry already stored under the key as it is; it does not remove it.
void setObjectIfNotNil(platform::Dictionary& dict, const platform::Value& value, const std::string& key) {
    if (!value.isNull()) dict[key] = value;
}

std::optional<std::string> ol_trimmingPrefix(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, while one equal to it gives an empty
    // string, not nullopt.
    if (prefix.empty() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return text.substr(prefix.size());
}

OLColor colorFromHexString(const std::string& text) {
    std::uint64_t rgb = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        rgb = rgb * 16 + static_cast<std::uint64_t>(digit);
        if (rgb > 0xFFFFFFFFu) rgb = 0xFFFFFFFFu;  // an overflowing scan saturates
    }
    // The masks keep the low 24 bits: "#FF8000" gives red 1, green 128/255 and blue 0, and of
    // eight digits the first two are dropped.
    auto v = static_cast<std::uint32_t>(rgb);
    return OLColor{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1.0};
}

std::string MD5String(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string OLPreferredLang::getPreferredLang() {
    auto langs = platform::Device::current().preferredLanguages();
    if (langs.empty()) return {};
    // "fr-CA" gives "fr", and a tag without a dash is returned whole.
    auto dash = langs.front().find('-');
    return dash == std::string::npos ? langs.front() : langs.front().substr(0, dash);
}

std::string OLDeviceResolution::getOptimalResolution() {
    double scale = platform::Device::current().screenScale();
    if (scale == 2.0) return "retina";
    if (scale == 3.0) return "hdpi";
    return "normal";
}

namespace {

// The scheme of an absolute URL (RFC 3986: a letter, then letters, digits,
// "+", "-" or "."), lower-cased; nullopt when the text has none or holds a
// space or a control character anywhere.
std::optional<std::string> schemeOf(const std::string& text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    auto colon = text.find(':');
    // Text must follow the colon, so "mailto:" alone has no scheme here; isOpenableLink relies on
    // this when it compares the characters after the colon.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')))) return std::nullopt;
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}

}  // namespace

bool isWebPageURL(const std::string& text) {
    auto scheme = schemeOf(text);
    return scheme && (*scheme == "http" || *scheme == "https") && platform::net::Url::parse(text).has_value();
}

bool isOpenableLink(const std::string& text) {
    auto scheme = schemeOf(text);
    // The scheme is already lower-case here, so "JavaScript:" is refused as well.
    if (!scheme || *scheme == "javascript" || *scheme == "file" || *scheme == "data") return false;
    // A link with an authority part must have a host there.
    if (text.compare(scheme->size() + 1, 2, "//") == 0) return platform::net::Url::parse(text).has_value();
    return true;
}

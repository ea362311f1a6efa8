/*
 * Gathers independent helpers for dictionaries, text, colours, digests and device tokens; they
 * share no state.
 */
#include "Utils/OLHelpers.h"

#include <openssl/evp.h>

#include <cstdint>

#include "Platform/Device.h"

// A null value leaves an entry already under the key as it was.
void setObjectIfNotNil(platform::Dictionary& dict, const platform::Value& value, const std::string& key) {
    if (!value.isNull()) dict[key] = value;
}

std::optional<std::string> ol_trimmingPrefix(const std::string& text, const std::string& prefix) {
    if (prefix.empty() || text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return text.substr(prefix.size());
}

OLColor colorFromHexString(const std::string& text) {
    std::uint64_t rgb = 0;
    // Scanning stops at the first character that is not a hexadecimal digit, keeping what was read
    // so far.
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
    auto v = static_cast<std::uint32_t>(rgb);
    // Only the low 24 bits count: "#FF8000" gives red 1, green 128/255 and blue 0, while the short
    // "#FFF" is read as 000FFF and gives red 0, green 15/255 and blue 1. A saturated number gives
    // white.
    return OLColor{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, 1.0};
}

std::string MD5String(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        // The high half of each byte comes first, so 0x3A becomes "3a".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

std::string OLPreferredLang::getPreferredLang() {
    auto langs = platform::Device::current().preferredLanguages();
    if (langs.empty()) return {};
    // "en-US" gives "en"; an empty list has already returned empty text.
    auto dash = langs.front().find('-');
    return dash == std::string::npos ? langs.front() : langs.front().substr(0, dash);
}

std::string OLDeviceResolution::getOptimalResolution() {
    double scale = platform::Device::current().screenScale();
    if (scale == 2.0) return "retina";
    if (scale == 3.0) return "hdpi";
    return "normal";
}

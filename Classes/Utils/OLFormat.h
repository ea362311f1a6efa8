// printf-style formatting for console messages. "%@" takes anything with a
// description: a platform::Value, a text, a record, a shared pointer to one.
// Only the library's own format literals are ever used as formats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Platform/Value.h"

struct OLFormatArg {
    enum class Kind { Text, Int, UInt, Double, Pointer };
    Kind kind = Kind::Text;
    std::string text;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    const void* p = nullptr;

    OLFormatArg(const std::string& s) : text(s) {}
    OLFormatArg(const char* s) : text(s ? s : "(null)") {}
    OLFormatArg(const platform::Value& v) : text(v.description()) {}
    OLFormatArg(bool b) : kind(Kind::Int), i(b ? 1 : 0) {}
    OLFormatArg(double v) : kind(Kind::Double), d(v) {}
    OLFormatArg(float v) : kind(Kind::Double), d(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    OLFormatArg(T v) : kind(Kind::Int), i(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
    OLFormatArg(T v) : kind(Kind::UInt), u(v) {}
    template <class T, std::enable_if_t<std::is_base_of_v<platform::JSONConverting, T>, int> = 0>
    OLFormatArg(const std::shared_ptr<T>& r) : text(r ? r->description() : "(null)") {}
    OLFormatArg(const void* ptr) : kind(Kind::Pointer), p(ptr) {}
};

// Expands `format` with `args`; unknown or missing arguments expand to nothing.
std::string OLFormatV(const char* format, const std::vector<OLFormatArg>& args);

template <class... Args>
std::string OLFormat(const char* format, const Args&... args) {
    return OLFormatV(format, std::vector<OLFormatArg>{OLFormatArg(args)...});
}

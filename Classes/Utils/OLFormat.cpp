/*
 * Expands a printf-like format from a list of typed arguments in one pass over the text. Each
 * conversion takes the next argument, and its stored kind, not the length letters in the format,
 * decides how the value is read, so a mismatch cannot misread memory as it could with C varargs.
 */
#include "Utils/OLFormat.h"

#include <cstdio>
#include <cstring>

namespace {
// What "%@" shows of an argument: numbers as their digits, as a boxed number describes itself.
std::string describe(const OLFormatArg& a) {
    char buf[40];
    switch (a.kind) {
        case OLFormatArg::Kind::Text: return a.text;
        case OLFormatArg::Kind::Int: return std::to_string(a.i);
        case OLFormatArg::Kind::UInt: return std::to_string(a.u);
        // Fifteen significant digits hide binary rounding: 0.1 shows as "0.1" and 3.0 as "3".
        case OLFormatArg::Kind::Double: std::snprintf(buf, sizeof buf, "%.15g", a.d); return buf;
        case OLFormatArg::Kind::Pointer: std::snprintf(buf, sizeof buf, "%p", a.p); return buf;
    }
    return a.text;
}
}  // namespace

std::string OLFormatV(const char* format, const std::vector<OLFormatArg>& args) {
    std::string out;
    if (!format) return out;
    std::size_t next = 0;
    for (const char* c = format; *c; ++c) {
        if (*c != '%') {
            out += *c;
            continue;
        }
        if (c[1] == '%') {
            out += '%';
            ++c;
            continue;
        }
        if (c[1] == '@') {
            if (next < args.size()) out += describe(args[next]);
            // Advances even when the arguments have run out; the placeholder then adds nothing.
            ++next;
            ++c;
            continue;
        }
        // A printf conversion: flags, width, precision, length, then the conversion letter.
        const char* start = c++;
        while (*c && std::strchr("-+ #0123456789.", *c)) ++c;
        while (*c && std::strchr("hlLqjzt", *c)) ++c;
        // A format that ends inside a conversion, such as "abc%5", yields just "abc".
        if (!*c) break;
        char conv = *c;
        std::string conversion(start, c);
        // Length letters are dropped because the value is widened to 64 bits: "%-5ld" becomes
        // "%-5" here and "%-5lld" below.
        std::string clean;
        for (char ch : conversion)
            if (!std::strchr("hlLqjzt", ch)) clean += ch;
        // snprintf keeps within this buffer, so one numeric conversion adds at most 127
        // characters.
        char buf[128];
        const OLFormatArg* a = next < args.size() ? &args[next] : nullptr;
        ++next;
        if (!a) continue;
        switch (conv) {
            case 'd':
            case 'i': {
                // A double is cut toward zero, so 3.9 prints as 3. A text argument prints 0, the
                // default of its integer field.
                long long v = a->kind == OLFormatArg::Kind::UInt ? static_cast<long long>(a->u)
                            : a->kind == OLFormatArg::Kind::Double ? static_cast<long long>(a->d)
                                                                   : a->i;
                std::snprintf(buf, sizeof buf, (clean + "lld").c_str(), v);
                out += buf;
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                // Signed values were stored as 64 bits, so an int of -1 under %x gives sixteen f
                // digits, not eight.
                unsigned long long v = a->kind == OLFormatArg::Kind::UInt ? a->u : static_cast<unsigned long long>(a->i);
                std::snprintf(buf, sizeof buf, (clean + "ll" + conv).c_str(), v);
                out += buf;
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'g': {
                double v = a->kind == OLFormatArg::Kind::Double ? a->d
                         : a->kind == OLFormatArg::Kind::UInt   ? static_cast<double>(a->u)
                                                                : static_cast<double>(a->i);
                std::snprintf(buf, sizeof buf, (clean + conv).c_str(), v);
                out += buf;
                break;
            }
            // Width and precision are ignored for text: "%10s" adds it unpadded. A numeric
            // argument adds nothing, as its text is empty.
            case 's': out += a->text; break;
            case 'p':
                std::snprintf(buf, sizeof buf, "%p", a->p);
                out += buf;
                break;
            default: out += a->text; break;
        }
    }
    return out;
}

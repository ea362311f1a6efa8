// Deeply nested values and texts for the nesting bounds, built and torn down
// level by level: a value nested this deep must never be copied or destroyed
// by recursion in the test itself.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Value.h"

namespace oltest {

// `levels` dictionaries {"k": {"k": ... "leaf"}} (or arrays [[... "leaf"]]).
inline platform::Value nestedValue(std::size_t levels, bool arrays = false) {
    platform::Value v("leaf");
    for (std::size_t i = 0; i < levels; ++i) {
        if (arrays) {
            platform::Array a;
            a.push_back(std::move(v));
            v = platform::Value(std::move(a));
        } else {
            platform::Dictionary d;
            d.emplace("k", std::move(v));
            v = platform::Value(std::move(d));
        }
    }
    return v;
}

// Empties a value made by nestedValue from the outside in.
inline void dismantle(platform::Value& v) {
    for (;;) {
        platform::Value inner;
        if (auto* a = v.array(); a && !a->empty())
            inner = std::move(a->front());
        else if (auto* d = v.dictionary(); d && !d->empty())
            inner = std::move(d->begin()->second);
        else
            break;
        v = std::move(inner);
    }
    v = platform::Value();
}

// Holds a nested value and tears it down safely.
struct NestedValue {
    explicit NestedValue(std::size_t levels, bool arrays = false) : value(nestedValue(levels, arrays)) {}
    ~NestedValue() { dismantle(value); }
    NestedValue(const NestedValue&) = delete;
    NestedValue& operator=(const NestedValue&) = delete;
    platform::Value value;
};

// JSON text of `levels` nested arrays, or objects {"k":{"k":...}}.
inline std::string nestedText(std::size_t levels, bool arrays = true) {
    std::string open = arrays ? "[" : "{\"k\":";
    std::string close = arrays ? "]" : "}";
    std::string out;
    out.reserve(levels * (open.size() + close.size()) + 2);
    for (std::size_t i = 0; i < levels; ++i) out += open;
    out += "0";
    for (std::size_t i = 0; i < levels; ++i) out += close;
    return out;
}

}  // namespace oltest

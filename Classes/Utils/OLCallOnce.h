// A callback that passes on only its first call: completions the system hands
// out must reach it exactly once, whoever calls them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

// The arguments are given explicitly: OLCallOnce<>(f), OLCallOnce<Result>(f).
template <class... Args>
std::function<void(Args...)> OLCallOnce(std::type_identity_t<std::function<void(Args...)>> callback) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [callback = std::move(callback), called](Args... args) {
        if (called->exchange(true)) return;
        if (callback) callback(args...);
    };
}

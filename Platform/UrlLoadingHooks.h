// What URL loading offers its test controls (Platform/testing/UrlLoading.h):
// a hook that sees every finished exchange before its caller does, and the
// count of exchanges started. Internal to the platform layer; not installed.
#pragma once

#include <functional>

#include "Platform/UrlLoading.h"

namespace platform::net::detail {

// Runs on the calling thread of sendSynchronousRequest, after the exchange;
// it may block that thread (a held answer).
using AnswerHook = std::function<void(const UrlRequest&, const UrlResponse&)>;
// An empty hook removes the one installed.
void setAnswerHook(AnswerHook hook);

long startedExchangeCount();

}  // namespace platform::net::detail

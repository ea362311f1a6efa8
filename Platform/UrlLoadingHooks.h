// What URL loading offers the rest of the platform layer (the transfer set-up
// downloads share) and its test controls (Platform/testing/UrlLoading.h): a
// hook that sees every finished exchange before its caller does, and the count
// of exchanges started. Internal to the platform layer; not installed.
#pragma once

#include <functional>
#include <string>

#include "Platform/UrlLoading.h"

namespace platform::net::detail {

// Runs on the calling thread of sendSynchronousRequest, after the exchange;
// it may block that thread (a held answer).
using AnswerHook = std::function<void(const UrlRequest&, const UrlResponse&)>;
// An empty hook removes the one installed.
void setAnswerHook(AnswerHook hook);

long startedExchangeCount();

// Sets up a libcurl transfer (a CURL*) of `url` the way every platform
// transfer is: http and https only, redirects followed (at most 10) but never
// from https to http, peer and host name always verified, the extra
// authorities trusted. `caPath` must outlive the transfer (pass
// extraCAFile()'s text kept by the caller).
void configureTransfer(void* curl, const std::string* caPath, const std::string& url);

// After a transfer set up by configureTransfer ended with `curlCode`: true
// when it stopped at a redirect that would have left https; the console is
// told (URLs without their queries, which may hold keys).
bool refusedInsecureRedirect(void* curl, int curlCode, const std::string& url);

}  // namespace platform::net::detail

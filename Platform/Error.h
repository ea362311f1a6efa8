// An error as the platform reports it: a domain, a code, a text for people
// and extra information. URL loading, downloads and web views use the URL
// error codes below (negative numbers, as the device's URL system has them).
#pragma once

#include <string>

#include "Platform/Value.h"

namespace platform {

struct Error {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    Dictionary userInfo;

    std::string description() const;
};

inline constexpr const char* kURLErrorDomain = "URLErrorDomain";
inline constexpr const char* kWebKitErrorDomain = "WebKitErrorDomain";
// userInfo key of a failed download's resume data (Data).
inline constexpr const char* kURLSessionDownloadTaskResumeData = "URLSessionDownloadTaskResumeData";
// userInfo key of the URL text that failed.
inline constexpr const char* kURLErrorFailingURLStringErrorKey = "URLErrorFailingURLStringErrorKey";

namespace url_error {
inline constexpr long Unknown = -1;
inline constexpr long Cancelled = -999;
inline constexpr long BadURL = -1000;
inline constexpr long TimedOut = -1001;
inline constexpr long UnsupportedURL = -1002;
inline constexpr long CannotFindHost = -1003;
inline constexpr long CannotConnectToHost = -1004;
inline constexpr long NetworkConnectionLost = -1005;
inline constexpr long HTTPTooManyRedirects = -1007;
inline constexpr long NotConnectedToInternet = -1009;
inline constexpr long BadServerResponse = -1011;
inline constexpr long FileDoesNotExist = -1100;
inline constexpr long NoPermissionsToReadFile = -1102;
inline constexpr long DataLengthExceedsMaximum = -1103;
// A redirect from https to http refused.
inline constexpr long InsecureRedirect = -1022;
inline constexpr long CannotWriteToFile = -3003;
inline constexpr long SecureConnectionFailed = -1200;
inline constexpr long ServerCertificateUntrusted = -1202;
}  // namespace url_error

// A URL error with its standard text and the failing URL.
Error makeURLError(long code, const std::string& failingURL = {}, const std::string& detail = {});

// Hosts of the reserved name ".invalid" (and "invalid" itself) never resolve:
// they are answered "cannot find host" at once, without asking a resolver.
bool isReservedInvalidHost(const std::string& host);

}  // namespace platform

/*
 * Builds URL errors with their printable text and recognises host names that can never resolve.
 * makeURLError takes its sentence from the fixed table below, so a caller passes just a code and
 * whatever context it has.
 */
#include "Platform/Error.h"

#include <algorithm>
#include <cctype>

namespace platform {

// The quoted part is left out when there is no text. For code -1001, makeURLError's result reads:
// Error Domain=URLErrorDomain Code=-1001 "The request timed out."
std::string Error::description() const {
    std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
    if (!localizedDescription.empty()) text += " \"" + localizedDescription + "\"";
    return text;
}

namespace {
const char* standardText(long code) {
    switch (code) {
        case url_error::Cancelled: return "cancelled";
        case url_error::BadURL: return "bad URL";
        case url_error::TimedOut: return "The request timed out.";
        case url_error::UnsupportedURL: return "unsupported URL";
        case url_error::CannotFindHost: return "A server with the specified hostname could not be found.";
        case url_error::CannotConnectToHost: return "Could not connect to the server.";
        case url_error::NetworkConnectionLost: return "The network connection was lost.";
        case url_error::HTTPTooManyRedirects: return "too many HTTP redirects";
        case url_error::NotConnectedToInternet: return "The Internet connection appears to be offline.";
        case url_error::BadServerResponse: return "bad server response";
        case url_error::FileDoesNotExist: return "The requested URL was not found on this server.";
        case url_error::NoPermissionsToReadFile: return "The file cannot be read.";
        case url_error::CannotWriteToFile: return "The file could not be written.";
        case url_error::DataLengthExceedsMaximum: return "The resource exceeds the maximum size allowed.";
        case url_error::InsecureRedirect: return "A redirect from a secure to an insecure connection was refused.";
        case url_error::SecureConnectionFailed: return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case url_error::ServerCertificateUntrusted: return "The certificate for this server is invalid.";
        // url_error::Unknown has no case of its own and gets this text too.
        default: return "An unknown error occurred.";
    }
}
}  // namespace

// Each userInfo key is set only when its argument is non-empty, so readers must expect either to
// be absent.
Error makeURLError(long code, const std::string& failingURL, const std::string& detail) {
    Error e{kURLErrorDomain, code, standardText(code), {}};
    if (!failingURL.empty()) e.userInfo[kURLErrorFailingURLStringErrorKey] = Value(failingURL);
    if (!detail.empty()) e.userInfo["detail"] = Value(detail);
    return e;
}

bool isReservedInvalidHost(const std::string& host) {
    std::string h = host;
    // The lambda takes unsigned char because std::tolower is undefined for most negative values,
    // which bytes above 127 are where char is signed.
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!h.empty() && h.back() == '.') h.pop_back();
    // The dot in the suffix makes it match whole labels: "Foo.INVALID." has become "foo.invalid"
    // and matches, while "notinvalid" does not. The size test also keeps h.size() - 8 from
    // wrapping round, which would make compare throw.
    return h == "invalid" || (h.size() > 8 && h.compare(h.size() - 8, 8, ".invalid") == 0);
}

}  // namespace platform

// Synchronous URL loading over libcurl: one request, one whole answer. Used
// only off the main thread (the call blocks for the exchange).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::net {

// The parts of an absolute URL, read and joined by libcurl's URL parser.
struct Url {
    std::string scheme;
    std::string host;
    std::string port;   // empty for the scheme's default
    std::string path;   // "/" at least
    std::string query;  // without "?", already encoded
    std::string user;   // the user name of the authority, decoded; empty for none (not written back by string())

    // nullopt when the text is not an absolute URL with a scheme and a host.
    static std::optional<Url> parse(const std::string& text);
    // The URL text; empty when the parts do not make a valid URL.
    std::string string() const;
    // "host" or "host:port".
    std::string hostAndPort() const { return port.empty() ? host : host + ":" + port; }
};

// The URL without its query and fragment (which may hold keys), for lines in
// the console.
std::string withoutQuery(const std::string& url);

// Percent-encodes every byte but letters, digits and "-._~".
std::string percentEncode(const std::string& text);

struct UrlRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Whole-exchange limit, real seconds.
    double timeoutSeconds = 60;
    // Answers with a longer body fail (tooLarge) as soon as they pass it; 0: no limit.
    std::size_t maxResponseBytes = 0;
};

struct UrlResponse {
    // HTTP status of the final answer (redirects are followed); 0 when no
    // answer arrived.
    long status = 0;
    std::string body;
    // Transport failure (connection, TLS, timeout), empty when an answer arrived.
    std::string error;
    // The answer's body passed the request's maxResponseBytes (error says so).
    bool tooLarge = false;
    // A redirect from https to http was refused (error says so).
    bool insecureRedirect = false;
    bool transportFailed() const { return !error.empty(); }
};

// Sends the request and waits for the whole answer. Only http and https are
// accepted; https always verifies the peer and its host name, and a request
// begun over https follows redirects to https only (a refused one is said in
// the system log and fails the exchange).
UrlResponse sendSynchronousRequest(const UrlRequest& request);
// Sends the request off the calling thread; the answer reaches `completion` on the main queue.
void sendAsynchronousRequest(UrlRequest request, std::function<void(UrlResponse)> completion);

// A PEM file of extra certificate authorities trusted besides the system ones
// (a test or demo backend's own authority). Empty for none.
void setExtraCAFile(const std::string& path);
std::string extraCAFile();

}  // namespace platform::net

// Loopback backend: a small simulation of the SDK's backend API, served over
// https (or http) on 127.0.0.1 by cpp-httplib. Tests run it in-process; the
// ol-backend program and the demo run it on their own. Installed as
// ostrelsoft::backend for a host's own tests (docs/getting-started.md).
//
// Requests are routed by their Host header below the API domain
// ("auth.api.localhost:PORT", "acme.api.localhost:PORT", "sor-acme.…"), and
// every request received is recorded.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Value.h"

namespace olbackend {

struct RecordedRequest {
    std::string method;
    std::string host;     // Host header, port included
    std::string path;     // without the query
    std::string query;    // raw query text, without "?"
    std::multimap<std::string, std::string> params;   // decoded query pairs
    std::multimap<std::string, std::string> headers;
    std::string body;
    // Routing results: the label(s) in front of the API domain, and the
    // endpoint name ("deployment", "logs", "attribute_values", ...).
    std::string subdomain;
    std::string endpoint;
    int status = 0;  // status answered
    std::string response;  // body answered (what the backend served)

    // The body parsed as JSON (null when empty or not JSON).
    platform::Value json() const;
    // The logs a "logs" body carries, in order (none for another body).
    std::vector<platform::Value> logs() const;
    std::string header(const std::string& name) const;  // case-insensitive, first value
    std::string param(const std::string& name) const;
    // One JSON line: method, host, path, query, headers, body, status and
    // response (bodies parsed when JSON).
    std::string jsonLine() const;
};

// Holds a scripted answer back until the test releases it, so that a test can
// act while a request is known to be on the wire (no delays, no polling).
class Hold {
public:
    // Blocks until a request reached the hold. False only when `safetySeconds`
    // of real time passed first (a safety net, never a schedule).
    bool waitUntilReached(double safetySeconds = 60);
    bool reached() const;
    // Lets the held answer go (and any later request that meets the hold).
    void release();

    // Backend side: notes the arrival, then waits for the release.
    void arriveAndWait();

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool reached_ = false;
    bool released_ = false;
};

// A scripted answer. An empty body with status 200 gives an empty answer.
struct Reply {
    int status = 200;
    std::string body;
    double delaySeconds = 0;  // real seconds before answering
    std::string contentType = "application/json";
    std::multimap<std::string, std::string> headers;  // extra answer headers ("Location", ...)
    // The connection drops before any answer data arrives: the client sees a
    // transport failure.
    bool dropConnection = false;
    // A large answer without holding it: the body followed by filler bytes
    // up to this length, made as it is sent (0: the body alone).
    std::size_t fillTo = 0;
    // Sent without a declared length (chunked), so a client learns the size
    // only by reading.
    bool chunked = false;
    std::shared_ptr<Hold> hold;  // when set, the answer waits for its release
    // After the hold or the delay, the answer the endpoint gives unscripted
    // (status, body and headers above are not used).
    bool ownAnswer = false;
};

inline Reply reply(int status, std::string body = {}, double delaySeconds = 0) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.delaySeconds = delaySeconds;
    return r;
}

// A file served as it is (a template package, say) at a path on every host
// of the API domain. Range requests are answered (206) for resumes.
struct Package {
    Package(std::string body = {}, int status = 200, std::string contentType = "application/zip")
        : body(std::move(body)), status(status), contentType(std::move(contentType)) {}
    std::string body;
    int status;
    std::string contentType;
    // When set, the next answer declares the whole length but the connection
    // drops after this many bytes of the body (a cut-off download); later
    // answers are whole.
    std::optional<std::size_t> cutOffAfter;
    // As for a Reply: filler up to this length, and no declared length.
    std::size_t fillTo = 0;
    bool chunked = false;
    std::multimap<std::string, std::string> headers;  // extra answer headers ("Location", ...)
};

// A dropped connection instead of an answer.
inline Reply dropped() {
    Reply r;
    r.dropConnection = true;
    return r;
}

// The answer `r`, held back by `hold` until it is released.
inline Reply held(std::shared_ptr<Hold> hold, Reply r = reply(200)) {
    r.hold = std::move(hold);
    return r;
}

// The endpoint's own answer, used once like a scripted one.
inline Reply ownAnswer() {
    Reply r;
    r.ownAnswer = true;
    return r;
}

struct Options {
    std::string apiDomain = "api.localhost";  // without the port
    // https, as the SDK's public API speaks; plain http only for tests that
    // point the API client at it themselves.
    bool https = true;
    int port = 0;  // 0: any free port
    std::string accountSubdomain = "acme";  // the "service_domain" deployment gives
};

// The default options over plain http.
inline Options plainHttp() {
    Options o;
    o.https = false;
    return o;
}

class Backend {
public:
    explicit Backend(Options options = {});
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own. False when it could not.
    bool start();
    void stop();
    bool isRunning() const;

    int port() const;
    bool https() const;
    std::string protocol() const { return https() ? "https" : "http"; }
    // The API domain as the SDK takes it: "api.localhost:PORT".
    std::string apiDomain() const;
    // "PROTOCOL://api.localhost:PORT".
    std::string address() const;
    // PEM file of the authority behind the https certificate (written at start
    // into `dir`); empty over http.
    std::string authorityFile() const;
    void setAuthorityDirectory(const std::string& dir);

    // --- Behaviour.
    void setAccountSubdomain(const std::string& subdomain);
    // Only these API keys are accepted by "deployment" (all when empty).
    void setValidApiKeys(std::set<std::string> keys);
    // The "result" of "campaigns" (an empty dictionary by default).
    void setCampaigns(platform::Value campaigns);
    // Attribute keys "attribute_values" knows; any other key in a body is
    // answered as unknown ("result.unknown" count and keys). All are known
    // while the set is empty.
    void setKnownAttributeKeys(std::set<std::string> keys);
    // Answers used once each, in order, for the next requests to `endpoint`
    // ("deployment", "sessionId", "logs", "notification", "campaigns",
    // "attribute_values", "register_device_id"; "*" for any).
    void enqueueReplies(const std::string& endpoint, std::vector<Reply> replies);
    // An answer used for every request to `endpoint` until cleared.
    void setStandingReply(const std::string& endpoint, Reply reply);
    void clearReplies();
    // Serves `package` at `path` ("/templates/c1.zip"); requests to it are
    // recorded under the endpoint "package".
    void servePackage(const std::string& path, Package package);
    // "PROTOCOL://cdn.api.localhost:PORT" + path.
    std::string packageURL(const std::string& path) const;
    // Body bytes sent so far in answers to `path` (a package's or a service's
    // path, "/api/campaigns"): how far a client read before it stopped.
    std::size_t bytesSent(const std::string& path) const;
    // Bodies above `bytes` sent to `endpoint` are refused with 413 (0: no limit).
    void setMaxBodyBytes(const std::string& endpoint, std::size_t bytes);

    // Called for every request once its answer is made and before it is sent
    // (on the server's thread), so an observer sees requests in the order they
    // happened and may hold the answer back while it reports.
    void setRequestObserver(std::function<void(const RecordedRequest&)> observer);

    // --- Records.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& endpoint) const;
    std::size_t count(const std::string& endpoint) const;
    // Waits until `endpoint` has recorded at least `n` requests; false when
    // `safetySeconds` of real time passed first (a safety net).
    bool waitForCount(const std::string& endpoint, std::size_t n, double safetySeconds = 60) const;
    // Every log received through "logs", in arrival order (the wire dictionaries).
    std::vector<platform::Value> receivedLogs() const;
    std::string jsonLines() const;
    bool writeJsonLines(const std::string& path) const;
    void clearRecords();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace olbackend

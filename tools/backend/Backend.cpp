/*
 * Answers HTTP requests on the loopback address the way the SDK's backend would and keeps a record
 * of what arrived. The server library calls one handler, which works out the endpoint from the
 * Host header and path, picks a package, a refusal, a scripted reply or a computed default answer,
 * then records the exchange, wakes waiting callers and calls the observer. One mutex in the
 * implementation struct guards the scripted behaviour and the records, because setters and queries
 * run on the caller's thread while handlers run on server threads. Set the authority directory
 * before starting. Stopping first releases the registered holds, so that blocked handlers can
 * finish and the thread can be joined.
 */
#include "backend/Backend.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "Platform/Json.h"
#include "backend/Certificates.h"

namespace olbackend {

using nlohmann::json;

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A string shorter than the prefix compares unequal, so no length check is needed.
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

// Builds the envelope shared by the service answers. The error fields default to null, so a
// success still carries all four keys.
json answer(bool success, json result, json errorCode = nullptr, json errorMessage = nullptr) {
    return json{{"success", success}, {"result", std::move(result)}, {"errorCode", std::move(errorCode)},
                {"errorMessage", std::move(errorMessage)}};
}

// A value of the URL's query (not of a form body).
std::string queryParam(const httplib::Request& req, const std::string& key) {
    // Reads the raw target instead of req.params, where the fields of a form body would be mixed
    // in. A missing key and an empty value both give an empty string.
    auto q = req.target.find('?');
    if (q == std::string::npos) return {};
    httplib::Params params;
    httplib::detail::parse_query_text(req.target.substr(q + 1), params);
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

// Parsing with exceptions off turns bad text into a discarded value. That, and valid JSON that is
// an array or a scalar, becomes null, so callers need one null check before using object access.
json parseObject(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    return j.is_object() ? j : json();
}

}  // namespace

// The flag stays set after the first arrival, so a call made after the request has come in returns
// true at once.
bool Hold::waitUntilReached(double safetySeconds) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::duration<double>(safetySeconds), [&] { return reached_; });
}

bool Hold::reached() const {
    std::lock_guard lock(m_);
    return reached_;
}

// The release is permanent: a request that arrives later finds released_ set and passes straight
// through.
void Hold::release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
}

// Sets reached_ before sleeping, so the test learns of the arrival while the answer is still held.
// The test and the handlers wait on the same condition variable for different flags, which is why
// both sides use notify_all and a predicate.
void Hold::arriveAndWait() {
    std::unique_lock lock(m_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
}

platform::Value RecordedRequest::json() const {
    if (body.empty()) return {};
    auto v = platform::json::parse(body, {.allowFragments = true});
    return v ? *v : platform::Value();
}

namespace {
// Joins the logs of all sessions into one flat list in body order. Text that does not parse, or a
// session without a "logs" array, adds nothing.
void appendLogsOf(const std::string& body, std::vector<platform::Value>& out) {
    auto parsed = platform::json::parse(body, {.allowFragments = true});
    if (!parsed) return;
    if (auto* sessions = (*parsed)["sessions"].array())
        for (auto& s : *sessions)
            if (auto* l = s["logs"].array()) out.insert(out.end(), l->begin(), l->end());
}
}  // namespace

std::vector<platform::Value> RecordedRequest::logs() const {
    std::vector<platform::Value> out;
    if (!body.empty()) appendLogsOf(body, out);
    return out;
}

// Lowers both sides and scans linearly, because the map itself orders names case-sensitively and
// find() would miss "content-type" stored as "Content-Type".
std::string RecordedRequest::header(const std::string& name) const {
    auto key = lower(name);
    for (auto& [k, v] : headers)
        if (lower(k) == key) return v;
    return {};
}

std::string RecordedRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Query and header pairs are folded into plain JSON objects, so a repeated name keeps one value
// here, the last one visited. Use params or headers when the repeats matter.
std::string RecordedRequest::jsonLine() const {
    nlohmann::json line;
    line["method"] = method;
    line["host"] = host;
    line["path"] = path;
    nlohmann::json q = nlohmann::json::object();
    for (auto& [k, v] : params) q[k] = v;
    line["query"] = q;
    nlohmann::json h = nlohmann::json::object();
    for (auto& [k, v] : headers) h[k] = v;
    line["headers"] = h;
    // A body as JSON when it is JSON, else as its text; null when empty.
    auto jsonOrText = [](const std::string& text) {
        if (text.empty()) return nlohmann::json(nullptr);
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json(text) : parsed;
    };
    line["body"] = jsonOrText(body);
    line["status"] = status;
    line["response"] = jsonOrText(response);
    // The replace handler swaps invalid UTF-8 for the replacement character. With the default
    // handler, dump would throw on a binary body.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Answers `body`, then filler up to `fillTo`, with or without a declared
// length; the connection drops after `limit` bytes (none: never). `sent`
// counts what went out.
void provideBody(httplib::Response& res, std::string body, std::size_t fillTo, bool chunked,
                 std::optional<std::size_t> limit, const std::string& contentType,
                 std::shared_ptr<std::atomic<std::size_t>> sent) {
    // The library calls the provider after the handler has returned, so the text must live in
    // shared storage that the lambda keeps alive.
    auto text = std::make_shared<std::string>(std::move(body));
    std::size_t total = std::max(fillTo, text->size());
    // total is the length announced to the client and stop is where the sending ends. With a
    // 10-byte body, fillTo 100 and limit 40, the client is promised 100 bytes and loses the
    // connection after 40.
    std::size_t stop = limit ? std::min(*limit, total) : total;
    // Writes what lies at [offset, offset + length) of the answer; false drops the connection.
    auto write = [text, stop, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= stop) return false;
        // The cap equals the size of the filler buffer, which is read from its start for each
        // piece, so a longer piece would read past its end.
        length = std::min({length, stop - offset, std::size_t(64 * 1024)});
        static const std::string filler(64 * 1024, 'x');
        // Ends a piece where the text ends, so that no piece mixes text and filler. A 10-byte body
        // filled to 100000 goes out as 10, 65536 and 34454 bytes.
        if (offset < text->size()) length = std::min(length, text->size() - offset);
        const char* data = offset < text->size() ? text->data() + offset : filler.data();
        // A failed write means that the client is gone. Returning before the counter is raised
        // keeps bytesSent to pieces the sink accepted.
        if (!sink.write(data, length)) return false;
        *sent += length;
        return true;
    };
    if (!chunked) {
        res.set_content_provider(total, contentType, write);
        return;
    }
    // Without a declared length the library cannot tell where the body ends, so the provider has
    // to call done() once the offset reaches total.
    res.set_chunked_content_provider(contentType, [write, total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
            sink.done();
            return true;
        }
        return write(offset, total - offset, sink);
    });
}

// The mutex m is not recursive: helpers that lock it, such as sentCounter, must be called with it
// free. No handler keeps it while waiting on a Hold or sleeping, so tests can go on calling
// setters and queries meanwhile.
struct Backend::Impl {
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<Certificates> certificates;
    std::thread thread;
    std::atomic<int> port{0};
    std::atomic<bool> running{false};
    std::string authorityDir;
    std::string authorityFile;

    mutable std::mutex m;
    // Mutable, like the mutex, so that the const waitForCount can wait on it.
    mutable std::condition_variable recorded;  // a request was recorded
    std::string account;
    std::set<std::string> validKeys;
    json campaigns = json::object();
    std::set<std::string> knownAttributeKeys;
    std::map<std::string, std::deque<Reply>> queued;
    std::map<std::string, Reply> standing;
    std::map<std::string, std::size_t> maxBody;
    std::vector<std::shared_ptr<Hold>> holds;  // released at stop, so that no handler waits for ever
    std::vector<RecordedRequest> records;
    std::function<void(const RecordedRequest&)> observer;
    std::vector<std::string> logBodies;  // accepted "logs" bodies, in arrival order
    long sessionCounter = 0;
    std::map<std::string, Package> packages;
    std::map<std::string, std::shared_ptr<std::atomic<std::size_t>>> sentBytes;  // by path

    // Creates the counter on first use, so asking about a path that was never served gives 0.
    // Callers get shared ownership and can add to the atomic without taking m again.
    std::shared_ptr<std::atomic<std::size_t>> sentCounter(const std::string& path) {
        std::lock_guard lock(m);
        auto& c = sentBytes[path];
        if (!c) c = std::make_shared<std::atomic<std::size_t>>(0);
        return c;
    }

    // Answers a served file, whole or from the requested offset; true when `path` is one.
    bool servePackage(const httplib::Request& req, httplib::Response& res, RecordedRequest& rec) {
        // Looks at the path alone, whatever the host or method. When it returns false, the answer
        // and the record are untouched and the handler goes on to the endpoints.
        Package p;
        {
            std::lock_guard lock(m);
            auto it = packages.find(req.path);
            if (it == packages.end()) return false;
            p = it->second;
            // Clears the cut-off in the stored package while the copy p keeps it, so exactly one
            // answer is cut short and a retry gets the whole body. Doing both under one lock keeps
            // two simultaneous requests from sharing the cut-off.
            it->second.cutOffAfter.reset();
        }
        rec.endpoint = "package";
        res.status = p.status;
        // One answer per connection: a client holding it open never delays a stop.
        res.set_header("Connection", "close");
        for (auto& [k, v] : p.headers) res.set_header(k, v);
        // The server library answers a "Range" itself (offsets and Content-Range)
        // but leaves the status as it is: a part is a 206.
        if (p.status == 200 && !req.ranges.empty() && !p.chunked) res.status = 206;
        provideBody(res, std::move(p.body), p.fillTo, p.chunked, p.cutOffAfter, p.contentType, sentCounter(req.path));
        return true;
    }

    // Picks by priority: the endpoint's own queue, then the "*" queue, then the standing reply.
    // Queued replies are used up; a standing one is copied and stays. Standing replies are looked
    // up by the endpoint's own name only.
    std::optional<Reply> scripted(const std::string& endpoint) {
        std::lock_guard lock(m);
        for (const auto& key : {endpoint, std::string("*")}) {
            auto it = queued.find(key);
            if (it != queued.end() && !it->second.empty()) {
                Reply r = it->second.front();
                it->second.pop_front();
                return r;
            }
        }
        auto it = standing.find(endpoint);
        if (it != standing.end()) return it->second;
        return std::nullopt;
    }

    // Endpoint for a host label and a path below "/api/"; empty when none.
    std::string route(const std::string& method, const std::string& subdomain, const std::string& rest) {
        std::string acct;
        {
            std::lock_guard lock(m);
            acct = account;
        }
        // Accepts the label alone or followed by a dash: for "acme", both "acme" and "acme-eu"
        // match, but "acmeeu" does not.
        auto on = [&](const std::string& label) { return subdomain == label || startsWith(subdomain, label + "-"); };
        if (rest == "deployment" && method == "POST" && on("auth")) return "deployment";
        if (rest == "attribute_values" && method == "POST" && startsWith(subdomain, "sor")) return "attribute_values";
        if (rest == "user_test_devices/register_device_id" && method == "POST" && on("api")) return "register_device_id";
        // An empty account would make the bare API domain match, since its subdomain is empty too,
        // so the account endpoints are switched off in that case.
        if (!acct.empty() && on(acct)) {
            if (method == "POST" && (rest == "sessionId" || rest == "logs" || rest == "notification")) return rest;
            if (method == "GET" && rest == "campaigns") return rest;
        }
        return {};
    }

    json defaultAnswer(const std::string& endpoint, const httplib::Request& req, int& status) {
        // Most refusals below keep status 200 and report the error inside the envelope; only a
        // malformed body changes the status, to 400.
        status = 200;
        // Has to come before the body is parsed: campaigns is a GET that carries its key in the
        // query, and an empty body would be answered as malformed.
        if (endpoint == "campaigns") {
            if (queryParam(req, "OLID").empty()) return answer(false, nullptr, 2, "Missing OLID");
            std::lock_guard lock(m);
            return answer(true, campaigns);
        }
        json body = parseObject(req.body);
        if (body.is_null()) {
            status = 400;
            return answer(false, nullptr, 400, "Malformed body");
        }
        // A missing key yields null, so the is_string() checks below cover both an absent and a
        // wrongly typed OLID.
        auto key = body.value("OLID", json());
        if (endpoint == "deployment") {
            if (!key.is_string()) return answer(false, nullptr, 2, "Missing OLID");
            std::lock_guard lock(m);
            // An empty set accepts every string key; the check starts to bite once at least one
            // key has been set.
            if (!validKeys.empty() && !validKeys.count(key.get<std::string>()))
                return answer(false, nullptr, 1, "Invalid API key");
            return answer(true, json{{"service_domain", account}});
        }
        if (endpoint == "sessionId") {
            if (!key.is_string() || !body.value("sessionData", json()).is_object())
                return answer(false, nullptr, 2, "Missing OLID or sessionData");
            std::lock_guard lock(m);
            // Incremented first, so the ids run "session-1", "session-2" and so on. Clearing the
            // records does not reset the counter, which keeps ids distinct for the life of the
            // backend.
            return answer(true, json{{"sessionId", "session-" + std::to_string(++sessionCounter)}});
        }
        if (endpoint == "logs") {
            auto sessions = body.value("sessions", json());
            if (!key.is_string() || !sessions.is_array()) return answer(false, nullptr, 2, "Missing OLID or sessions");
            std::size_t n = 0;
            for (auto& s : sessions) {
                auto l = s.value("logs", json());
                if (l.is_array()) n += l.size();
            }
            // Read back into values only when asked for.
            std::lock_guard lock(m);
            // Stores the raw text of accepted bodies that hold at least one log. Bodies refused
            // above or answered by a script never get here, so receivedLogs does not report them.
            if (n > 0) logBodies.push_back(req.body);
            return answer(true, json{{"logs", n}});
        }
        if (endpoint == "notification") {
            if (!key.is_string() || !body.value("deviceToken", json()).is_string())
                return answer(false, nullptr, 2, "Missing OLID or deviceToken");
            return answer(true, nullptr);
        }
        if (endpoint == "attribute_values") return attributeAnswer(body);
        return answer(true, nullptr);  // register_device_id
    }

    // {"success": 1, "result": {"unknown": {"count", "keys"}}}: keys not in the known set, first order.
    json attributeAnswer(const json& body) {
        auto values = body.value("customer_attribute_values", json::array());
        json unknown = json::array();
        std::lock_guard lock(m);
        for (auto& v : values) {
            if (!v.is_object()) continue;
            auto key = v.value("attribute_key", json());
            // Skips entries without a usable key and keys that are known. An empty known set
            // counts as knowing everything.
            if (!key.is_string() || knownAttributeKeys.empty() || knownAttributeKeys.count(key.get<std::string>()))
                continue;
            // Lists a repeated unknown key once. With "a" known, the keys b, a, b, c give count 2
            // and keys b, c.
            if (std::find(unknown.begin(), unknown.end(), key) == unknown.end()) unknown.push_back(key);
        }
        json a = answer(true, json{{"unknown", json{{"count", unknown.size()}, {"keys", unknown}}}});
        // This endpoint reports success as the number 1, so the boolean set by answer() is
        // overwritten.
        a["success"] = 1;
        return a;
    }

    // Runs on the server's threads, possibly for several requests at once. Everything about the
    // request goes into a local record, which is shared only at the end under the lock.
    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.host = req.get_header_value("Host");
        rec.path = req.path;
        auto qpos = req.target.find('?');
        if (qpos != std::string::npos) rec.query = req.target.substr(qpos + 1);
        // The URL's own query only (a form body also lands in req.params).
        httplib::Params query;
        httplib::detail::parse_query_text(rec.query, query);
        for (auto& [k, v] : query) rec.params.emplace(k, v);
        for (auto& [k, v] : req.headers)
            if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") rec.headers.emplace(k, v);
        rec.body = req.body;

        // Host names are compared in lower case and without the port: "Auth.API.localhost:8443"
        // becomes "auth.api.localhost", which leaves "auth" as the subdomain.
        std::string hostname = lower(rec.host);
        if (auto colon = hostname.rfind(':'); colon != std::string::npos) hostname.resize(colon);
        const std::string& domain = options.apiDomain;
        bool known = true;
        if (hostname == domain)
            rec.subdomain.clear();
        else if (hostname.size() > domain.size() + 1 && hostname.ends_with("." + domain))
            rec.subdomain = hostname.substr(0, hostname.size() - domain.size() - 1);
        else
            known = false;
        // Skips the five characters of "/api/", so "/api/logs" is routed as "logs". A foreign host
        // or another path leaves the endpoint empty, which ends in a 404 unless a package is
        // served there.
        if (known && startsWith(req.path, "/api/")) rec.endpoint = route(req.method, rec.subdomain, req.path.substr(5));

        bool dropped = false;
        std::size_t limit = 0;
        {
            std::lock_guard lock(m);
            auto it = maxBody.find(rec.endpoint);
            if (it != maxBody.end()) limit = it->second;
        }
        // The order of these branches matters. Packages come first because they have no routed
        // endpoint, and the size limit comes before scripted(), so a refused body does not use up
        // a queued reply.
        if (servePackage(req, res, rec)) {
            // answered
        } else if (rec.endpoint.empty()) {
            res.status = 404;
            res.set_content(answer(false, nullptr, 404, "Unknown endpoint").dump(), "application/json");
        } else if (limit > 0 && req.body.size() > limit) {
            res.status = 413;
            res.set_content(answer(false, nullptr, 413, "Payload too large").dump(), "application/json");
        } else if (auto reply = scripted(rec.endpoint); reply && !reply->ownAnswer) {
            if (reply->hold) reply->hold->arriveAndWait();
            if (reply->delaySeconds > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(reply->delaySeconds));
            res.status = reply->status;
            for (auto& [k, v] : reply->headers) res.set_header(k, v);
            if (reply->dropConnection) {
                dropped = true;
                // A provider that fails closes the connection before any body byte.
                res.set_content_provider(1, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
            } else if (reply->fillTo > 0 || reply->chunked) {
                provideBody(res, reply->body, reply->fillTo, reply->chunked, std::nullopt, reply->contentType,
                            sentCounter(req.path));
            } else if (!reply->body.empty()) {
                res.set_content(reply->body, reply->contentType);
            }
        } else {
            // The reply is still in scope here: an ownAnswer reply has been taken from the queue
            // and contributes only its hold and delay.
            if (reply && reply->hold) reply->hold->arriveAndWait();
            if (reply && reply->delaySeconds > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(reply->delaySeconds));
            int status = 200;
            json a = defaultAnswer(rec.endpoint, req, status);
            res.status = status;
            res.set_content(a.dump(), "application/json");
        }
        rec.status = res.status;
        // A dropped connection is recorded with status 0, since the client never sees one.
        if (dropped) rec.status = 0;
        // Answers sent through a content provider leave res.body empty, so packages, filled and
        // chunked replies are recorded without their response text.
        rec.response = res.body;
        std::function<void(const RecordedRequest&)> observe;
        {
            // Recording happens before the library sends the answer, so waitForCount can return
            // while the client is still waiting for its response.
            std::lock_guard lock(m);
            observe = observer;
            records.push_back(rec);
            recorded.notify_all();
        }
        // Called on a copy after the lock is released, so the observer may call the backend's own
        // methods without deadlocking on m.
        if (observe) observe(rec);
    }
};

Backend::Backend(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // The handler compares this with a lowered host name, so a domain given in mixed case would
    // otherwise never match.
    impl_->options.apiDomain = lower(impl_->options.apiDomain);
    impl_->account = impl_->options.accountSubdomain;
}

// Joins the serving thread before the implementation is destroyed; destroying a std::thread that
// is still joinable would terminate the process.
Backend::~Backend() { stop(); }

void Backend::setAuthorityDirectory(const std::string& dir) { impl_->authorityDir = dir; }

// Returns true at once when already running. Otherwise it creates a new server, binds the port,
// writes the authority file for https, and only then starts the thread, so the failures it reports
// come before any thread exists.
bool Backend::start() {
    auto& d = *impl_;
    if (d.running) return true;
    if (d.options.https) {
        d.certificates = Certificates::generate({d.options.apiDomain});
        if (!d.certificates) return false;
        d.server = std::make_unique<httplib::SSLServer>(d.certificates->serverCertificate(), d.certificates->serverKey());
    } else {
        d.server = std::make_unique<httplib::Server>();
    }
    if (!d.server->is_valid()) return false;
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    // One catch-all handler serves these methods, so requests to unknown paths also reach it and
    // are recorded with their 404.
    d.server->Get(".*", handler);
    d.server->Post(".*", handler);
    d.server->Put(".*", handler);
    d.server->Delete(".*", handler);
    d.server->set_payload_max_length(64 * 1024 * 1024);
    int port = d.options.port;
    if (port == 0) port = d.server->bind_to_any_port("127.0.0.1");
    else if (!d.server->bind_to_port("127.0.0.1", port)) port = -1;
    if (port <= 0) return false;
    d.port = port;
    if (d.options.https) {
        namespace fs = std::filesystem;
        fs::path dir = d.authorityDir.empty() ? fs::temp_directory_path() : fs::path(d.authorityDir);
        std::error_code ec;
        fs::create_directories(dir, ec);
        // The process id and port in the name keep backends running at the same time from
        // overwriting each other's authority file.
        d.authorityFile =
            (dir / ("ol-backend-ca-" + std::to_string(::getpid()) + "-" + std::to_string(port) + ".pem")).string();
        if (!d.certificates->writeAuthority(d.authorityFile)) return false;
    }
    d.running = true;
    // The thread uses a raw pointer to the server; this holds because stop() joins the thread
    // while the server still exists.
    d.thread = std::thread([srv = d.server.get()] { srv->listen_after_bind(); });
    // A stop before the accept loop runs would be missed by the server: wait for it.
    for (int i = 0; i < 5000 && !d.server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void Backend::stop() {
    auto& d = *impl_;
    if (!d.running) return;
    {
        // Handlers blocked in a hold would keep the join below from finishing, so they are
        // released first. Taking each hold's mutex under m cannot deadlock, as arriveAndWait never
        // takes m.
        std::lock_guard lock(d.m);
        for (auto& h : d.holds) h->release();
    }
    d.server->stop();
    if (d.thread.joinable()) d.thread.join();
    d.running = false;
    if (!d.authorityFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(d.authorityFile, ec);
    }
}

bool Backend::isRunning() const { return impl_->running; }
int Backend::port() const { return impl_->port; }
bool Backend::https() const { return impl_->options.https; }
// The port is 0 until start() has bound one, so addresses and package URLs are meaningful only
// after that.
std::string Backend::apiDomain() const { return impl_->options.apiDomain + ":" + std::to_string(port()); }
std::string Backend::address() const { return protocol() + "://" + apiDomain(); }
std::string Backend::authorityFile() const { return impl_->authorityFile; }

// Changes two things together: the service_domain that deployment hands out and the host label
// under which the account endpoints answer.
void Backend::setAccountSubdomain(const std::string& subdomain) {
    std::lock_guard lock(impl_->m);
    impl_->account = subdomain;
}

void Backend::setValidApiKeys(std::set<std::string> keys) {
    std::lock_guard lock(impl_->m);
    impl_->validKeys = std::move(keys);
}

void Backend::setRequestObserver(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(impl_->m);
    impl_->observer = std::move(observer);
}

void Backend::setCampaigns(platform::Value campaigns) {
    // Converts between the two JSON types by way of text, before taking the lock. If the value
    // cannot be written, campaigns falls back to an empty object.
    auto text = platform::json::write(campaigns);
    std::lock_guard lock(impl_->m);
    impl_->campaigns = text ? json::parse(*text, nullptr, false) : json::object();
}

void Backend::setKnownAttributeKeys(std::set<std::string> keys) {
    std::lock_guard lock(impl_->m);
    impl_->knownAttributeKeys = std::move(keys);
}

void Backend::enqueueReplies(const std::string& endpoint, std::vector<Reply> replies) {
    std::lock_guard lock(impl_->m);
    for (auto& r : replies) {
        // The hold must be registered before the next line moves the reply away, otherwise stop()
        // could not release it.
        if (r.hold) impl_->holds.push_back(r.hold);
        impl_->queued[endpoint].push_back(std::move(r));
    }
}

// Replaces an earlier package at the same path, including its pending cut-off; the byte counter of
// the path goes on from where it was.
void Backend::servePackage(const std::string& path, Package package) {
    std::lock_guard lock(impl_->m);
    impl_->packages[path] = std::move(package);
}

std::size_t Backend::bytesSent(const std::string& path) const { return impl_->sentCounter(path)->load(); }

std::string Backend::packageURL(const std::string& path) const {
    return protocol() + "://cdn." + apiDomain() + path;
}

void Backend::setStandingReply(const std::string& endpoint, Reply reply) {
    std::lock_guard lock(impl_->m);
    if (reply.hold) impl_->holds.push_back(reply.hold);
    impl_->standing[endpoint] = std::move(reply);
}

void Backend::setMaxBodyBytes(const std::string& endpoint, std::size_t bytes) {
    std::lock_guard lock(impl_->m);
    impl_->maxBody[endpoint] = bytes;
}

// Holds stay registered, since a handler may already be waiting on one and stop() has to be able
// to free it. Packages and body limits also stay in force.
void Backend::clearReplies() {
    std::lock_guard lock(impl_->m);
    impl_->queued.clear();
    impl_->standing.clear();
}

// Returns a copy, which later requests do not change.
std::vector<RecordedRequest> Backend::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->records;
}

std::vector<RecordedRequest> Backend::requests(const std::string& endpoint) const {
    std::vector<RecordedRequest> out;
    std::lock_guard lock(impl_->m);
    for (auto& r : impl_->records)
        if (r.endpoint == endpoint) out.push_back(r);
    return out;
}

std::size_t Backend::count(const std::string& endpoint) const {
    std::lock_guard lock(impl_->m);
    return static_cast<std::size_t>(std::count_if(impl_->records.begin(), impl_->records.end(),
                                                  [&](const RecordedRequest& r) { return r.endpoint == endpoint; }));
}

bool Backend::waitForCount(const std::string& endpoint, std::size_t n, double safetySeconds) const {
    std::unique_lock lock(impl_->m);
    // Counts the records directly, because count() would lock m a second time. The test is
    // repeated after each recorded request, and clearRecords() can lower the number while a caller
    // waits.
    return impl_->recorded.wait_for(lock, std::chrono::duration<double>(safetySeconds), [&] {
        return static_cast<std::size_t>(std::count_if(impl_->records.begin(), impl_->records.end(), [&](const RecordedRequest& r) {
                   return r.endpoint == endpoint;
               })) >= n;
    });
}

std::vector<platform::Value> Backend::receivedLogs() const {
    std::vector<std::string> bodies;
    {
        std::lock_guard lock(impl_->m);
        // Copies the bodies under the lock and parses them outside it, so that a large backlog
        // does not hold up the handlers.
        bodies = impl_->logBodies;
    }
    std::vector<platform::Value> out;
    for (auto& body : bodies) appendLogsOf(body, out);
    return out;
}

std::string Backend::jsonLines() const {
    std::string out;
    for (auto& r : requests()) out += r.jsonLine() + "\n";
    return out;
}

bool Backend::writeJsonLines(const std::string& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << jsonLines();
    // Flushing before the stream is tested brings out buffered write errors; a file that could not
    // be opened gives false as well.
    return static_cast<bool>(f.flush());
}

// Empties the request records and the accepted log bodies together. Session numbering, byte
// counters and scripted replies carry on unchanged.
void Backend::clearRecords() {
    std::lock_guard lock(impl_->m);
    impl_->records.clear();
    impl_->logBodies.clear();
}

}  // namespace olbackend

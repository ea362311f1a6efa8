#include "Platform/UrlLoading.h"

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/SystemLog.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "Platform/UrlLoadingHooks.h"

namespace platform::net {

namespace {

platform::Mutex g_mutex;
std::string g_extraCA OL_GUARDED_BY(g_mutex);
std::atomic<long> g_sent{0};
std::once_flag g_init;
platform::Mutex g_hookMutex;
std::shared_ptr<detail::AnswerHook> g_hook OL_GUARDED_BY(g_hookMutex);

struct Collected {
    std::string* body;
    std::size_t limit;  // 0: none
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    std::size_t n = size * count;
    // Past the cap the transfer stops: nothing more is read or kept.
    if (c->limit > 0 && c->body->size() + n > c->limit) {
        c->tooLarge = true;
        return 0;
    }
    c->body->append(data, n);
    return n;
}

bool startsHttps(const std::string& url) {
    if (auto parsed = Url::parse(url)) return parsed->scheme == "https";
    return false;
}

// Adds the extra authorities to the context's store, keeping the system ones.
CURLcode addExtraAuthorities(CURL*, void* sslctx, void* user) {
    const auto* path = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    // A file that cannot be loaded fails the TLS set-up, so the https request ends with an error
    // instead of going on with the system authorities alone.
    if (!store || X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

std::string part(CURLU* u, CURLUPart what, unsigned int flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, what, &text, flags) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

}  // namespace

std::optional<Url> Url::parse(const std::string& text) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Url> out;
    // The flag lets through schemes libcurl cannot transfer, so a caller can tell an unsupported
    // scheme from a malformed URL.
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        Url url;
        url.scheme = part(u, CURLUPART_SCHEME);
        url.host = part(u, CURLUPART_HOST);
        url.user = part(u, CURLUPART_USER, CURLU_URLDECODE);
        url.port = part(u, CURLUPART_PORT);
        url.path = part(u, CURLUPART_PATH);
        url.query = part(u, CURLUPART_QUERY);
        if (!url.scheme.empty() && !url.host.empty()) out = std::move(url);
    }
    curl_url_cleanup(u);
    return out;
}

std::string Url::string() const {
    std::string text = scheme + "://" + hostAndPort() + (path.empty() ? "/" : path);
    if (!query.empty()) text += "?" + query;
    // Round trip through the parser so that only valid URLs come out.
    auto parsed = parse(text);
    // Comparing hosts catches parts that run into each other: a host of "a/b" is read back as "a"
    // with the rest in the path, so the result is empty.
    if (!parsed || parsed->host != host) return {};
    CURLU* u = curl_url();
    std::string out;
    if (u && curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK)
        out = part(u, CURLUPART_URL);
    curl_url_cleanup(u);
    return out;
}

std::string withoutQuery(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed) return "(unreadable URL)";
    return parsed->scheme + "://" + parsed->hostAndPort() + (parsed->path.empty() ? "/" : parsed->path);
}

// For example, "a b&c" becomes "a%20b%26c".
std::string percentEncode(const std::string& text) {
    std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped) return {};
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

void sendAsynchronousRequest(UrlRequest request, std::function<void(UrlResponse)> completion) {
    dispatch::Queue::global().async([request = std::move(request), completion = std::move(completion)] {
        auto response = sendSynchronousRequest(request);
        dispatch::Queue::main().async([response = std::move(response), completion] {
            if (completion) completion(response);
        });
    });
}

void setExtraCAFile(const std::string& path) {
    platform::MutexLock lock(g_mutex);
    g_extraCA = path;
}

std::string extraCAFile() {
    platform::MutexLock lock(g_mutex);
    return g_extraCA;
}

namespace detail {

void configureTransfer(void* handle, const std::string* caPath, const std::string& url) {
    std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // What began over https stays on https: a redirect to http would carry
    // the request (keys in bodies and queries) in clear.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, startsHttps(url) ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caPath && !caPath->empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraAuthorities);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, caPath);
    }
}

bool refusedInsecureRedirect(void* handle, int curlCode, const std::string& url) {
    if (curlCode != CURLE_UNSUPPORTED_PROTOCOL || !startsHttps(url)) return false;
    CURL* curl = static_cast<CURL*>(handle);
    char* target = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &target);
    std::string to = target ? target : "";
    if (to.empty() || to == url) return false;
    SystemLog::write("URL loading: redirect from " + withoutQuery(url) + " to " + withoutQuery(to) +
                     " refused: a request begun over https goes on over https only");
    return true;
}

}  // namespace detail

UrlResponse sendSynchronousRequest(const UrlRequest& request) {
    std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    UrlResponse response;
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "could not create a transfer";
        return response;
    }
    std::string ca = extraCAFile();
    curl_slist* headers = nullptr;
    for (auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // An empty Expect keeps curl from waiting for "100 Continue" on large bodies.
    headers = curl_slist_append(headers, "Expect:");

    detail::configureTransfer(curl, &ca, request.url);
    long timeoutMs = request.timeoutSeconds > 0 ? static_cast<long>(std::ceil(request.timeoutSeconds * 1000)) : 0;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Collected collected{&response.body, request.maxResponseBytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    // A declared length over the cap is refused before any body byte.
    if (request.maxResponseBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") curl_easy_setopt(curl, CURLOPT_POST, 1L);
        else curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    g_sent++;
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        response.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        if (rc == CURLE_SSL_CACERT_BADFILE && !ca.empty())
            response.error = "could not load the extra certificate authority file " + ca + " (" + response.error + ")";
        response.body.clear();
        response.status = 0;
        if (collected.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            response.tooLarge = true;
            response.error = "answer larger than " + std::to_string(request.maxResponseBytes) + " bytes";
        } else if (detail::refusedInsecureRedirect(curl, rc, request.url)) {
            response.insecureRedirect = true;
            response.error = "redirect from https to http refused";
        }
    } else {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    std::shared_ptr<detail::AnswerHook> hook;
    {
        platform::MutexLock lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) (*hook)(request, response);
    return response;
}

namespace detail {

void setAnswerHook(AnswerHook hook) {
    platform::MutexLock lock(g_hookMutex);
    g_hook = hook ? std::make_shared<AnswerHook>(std::move(hook)) : nullptr;
}

long startedExchangeCount() { return g_sent.load(); }

}  // namespace detail

}  // namespace platform::net

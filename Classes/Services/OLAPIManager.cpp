/*
 * Turns service calls into HTTP exchanges with the backend and reduces each outcome to one
 * OLAPIResponse. A service call builds a dictionary, which becomes a JSON POST body or a GET
 * query; urlForService then picks the host, and sendRequest blocks the calling thread through
 * tries and waits. Except for the "deployment" call, a URL needs the subdomain held by
 * OLGeneralManager, so without it those calls end as malformed requests before the network is
 * touched. The URL settings sit behind one mutex and the reachability monitor behind another,
 * while the failure counter that sets the retry waits is shared by concurrent calls. Reachability
 * changes come back through the main thread, where they restart the request queue and log the new
 * status.
 */
#include "Services/OLAPIManager.h"

#include <random>

#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLContextManager.h"
#include "Managers/OLGeneralManager.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLJSONLib.h"

using platform::Dictionary;
using platform::Value;
using platform::net::Url;

// Namespace-scope constants have internal linkage in C++ unless declared extern first. The
// declarations in the included header are what let other sources link to these.
const char* const kOLAPIURLDomainDefault = "api.ostrelsoft.com";
const char* const kOLHostNameForReachabilityTestDefault = "www.ostrelsoft.com";
const char* const kOLTemplateStorageURLDefault = "https://templates.ostrelsoft.com";

// Looks the key up again at each call and keeps no copy. An empty string in the plist counts as
// missing, so a blank entry cannot produce a URL without a host.
std::string OLInfoSetting(const char* key, const char* fallback) {
    auto v = platform::Bundle::main().objectForInfoDictionaryKey(key);
    if (auto s = v.string(); s && !s->empty()) return *s;
    return fallback;
}

namespace {

const char* const kRequestDateKey = "requestDate";   // OLSessionInfoKeyRequestDate
const char* const kPackageNameKey = "packageName";   // OLSessionInfoKeyPackageName
}  // namespace

std::string kOLAPIURLDomain() { return OLInfoSetting("OLAPIURLDomain", kOLAPIURLDomainDefault); }
std::string kOLHostNameForReachabilityTest() {
    return OLInfoSetting("OLHostNameForReachabilityTest", kOLHostNameForReachabilityTestDefault);
}
std::string kOLTemplateStorageURL() { return OLInfoSetting("OLTemplateStorageURL", kOLTemplateStorageURLDefault); }

const char* const kOLAPIURLBasePath = "/api";
const char* const kOLAPISORBasePath = "/api/attribute_values";
const char* const kOLAPISubdomainForSubdomainRequest = "auth";
const char* const kOLAPIServiceNameSubdomain = "deployment";
const char* const kOLAPIServiceNameSessionId = "sessionId";
const char* const kOLAPIServiceNamelogs = "logs";
const char* const kOLAPIServiceNameDeviceToken = "notification";
const char* const kOLAPIServiceNameCampaigns = "campaigns";
const char* const kOLAPIKeySuccess = "success";
const char* const kOLAPIKeyOLId = "OLID";
const char* const kOLAPIKeySessionInfo = "sessionData";
const char* const kOLAPIKeySessions = "sessions";
const char* const kOLAPIKeySessionId = "sessionId";
const char* const kOLAPIKeyLogs = "logs";
const char* const kOLAPIKeyDeviceId = "deviceId";
const char* const kOLAPIKeyDeviceToken = "deviceToken";
const char* const kOLAPIKeyAcceptBadge = "acceptBadge";
const char* const kOLAPIKeyAcceptSound = "acceptSound";
const char* const kOLAPIKeyAcceptAlert = "acceptAlert";
const int OLRequestTimeOut = 15;
const char* const OLAPIInAppVersion = "1";
const int OLBackOffService = 5;
// Counts the first try too: 3 means one send and at most two repeats, hence at most two waits.
const int OLAPIMaxTriesPerRequest = 3;
const double OLAPIMaxRetryWait = 60;
// 16 * 1024 * 1024 = 16,777,216 bytes. sendRequest applies it only to a request whose own
// maxResponseBytes is 0.
const std::size_t OLAPIMaxAnswerBytes = 16u * 1024 * 1024;

// Guards text that is about to be joined into a host name. "acme-1" passes; "-acme", "acme.evil"
// and "a/b" fail, so a subdomain can neither add a further label nor end the host early.
bool OLIsDNSLabel(const std::string& text) {
    if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
    // The unsigned type matters: std::isalnum is undefined for negative values other than EOF. Its
    // answer also depends on the locale, so the test against 127 keeps bytes of non-ASCII letters
    // out whatever the locale says.
    for (unsigned char c : text)
        if (!std::isalnum(c) || c > 127) {
            if (c != '-') return false;
        }
    return true;
}

std::string OLAPIResponse::description() const {
    return OLFormat("<OLAPIResponse %p: success=%@, errorCode=%@, errorMessage=%@, result=%@>",
                    static_cast<const void*>(this), success ? "YES" : "NO", errorCode,
                    errorMessage ? Value(*errorMessage) : Value(), result);
}

std::shared_ptr<OLAPIManager> OLAPIManager::sharedAPIManager() {
    // The shared_ptr itself is allocated and never freed, so no destructor runs at exit while
    // queued blocks or observers may still use the manager. Initialization of a local static is
    // thread-safe, so concurrent first callers get the same instance.
    static auto* instance = new std::shared_ptr<OLAPIManager>(std::make_shared<OLAPIManager>());
    return *instance;
}

OLAPIManager::OLAPIManager() {
    setAPIEnvironment("", kOLAPIURLDomain(), "https");
    // Observed for the life of the process (the manager is never released).
    platform::Reachability::addObserver([](platform::Reachability&) {
        // The instance is looked up when the notification arrives. The constructor runs inside the
        // static initialization of sharedAPIManager, so calling that method directly from the
        // constructor would re-enter an initialization that has not finished.
        OLAPIManager::sharedAPIManager()->logcurrentNetworkType();
    });
}

// --- URLs -------------------------------------------------------------------

void OLAPIManager::setAPIEnvironment(const std::string& environment, const std::string& domain,
                                     const std::string& protocol) {
    std::string url;
    {
        platform::MutexLock lock(mutex_);
        environment_ = environment;
        domain_ = domain;
        protocol_ = protocol;
        // The leading "-" is deliberate: it leaves room for a subdomain in front.
        // apiURLComponentsWithSubdomain later turns "-staging" and "acme" into the single label
        // "acme-staging".
        environmentPart_ = environment.empty() ? "" : "-" + environment;
        std::string host = environment.empty() ? domain : environmentPart_ + "." + domain;
        url = environment.empty() ? OLFormat("%@://%@%@", protocol, domain, kOLAPIURLBasePath)
                                  : OLFormat("%@://%@.%@%@", protocol, environmentPart_, domain, kOLAPIURLBasePath);
        // Valid only when the whole text parses back to the host and path it was made of.
        auto parsed = Url::parse(url);
        // Comparing the parts catches input that parses but means something else. An environment
        // "a/b" would end the host at "-a", which differs from the intended host, so the default
        // URL is taken and the environment is cleared.
        if (!parsed || parsed->hostAndPort() != host || parsed->path != kOLAPIURLBasePath || parsed->string().empty()) {
            url = OLFormat("https://%@%@", kOLAPIURLDomain(), kOLAPIURLBasePath);
            environment_.clear();
            environmentPart_.clear();
            OL_LOG("invalid API URL for environment, the default API URL %@ will be used", url);
        }
        apiURL_ = url;
        std::string proto = protocol_, envPart = environmentPart_, dom = domain_;
        sorTemplate_ = [proto, envPart, dom]() {
            auto sub = OLGeneralManager::sharedGeneralManager()->subdomain();
            std::string subPart = (sub && !sub->empty() && OLIsDNSLabel(*sub)) ? "-" + *sub : "";
            std::string text = OLFormat("%@://sor%@%@.%@%@", proto, subPart, envPart, dom, kOLAPISORBasePath);
            auto parsed = Url::parse(text);
            if (!parsed || parsed->path != kOLAPISORBasePath || parsed->string().empty())
                return OLFormat("https://sor-sdk.%@%@", kOLAPIURLDomain(), kOLAPISORBasePath);
            return text;
        };
    }
    OL_LOG("OLAApiManager didSet API URL: %@", url);
}

std::string OLAPIManager::apiEnvironment() {
    platform::MutexLock lock(mutex_);
    return environment_;
}
std::string OLAPIManager::apiDomain() {
    platform::MutexLock lock(mutex_);
    return domain_;
}
std::string OLAPIManager::apiProtocol() {
    platform::MutexLock lock(mutex_);
    return protocol_;
}
std::string OLAPIManager::APIURL() {
    platform::MutexLock lock(mutex_);
    return apiURL_;
}
std::function<std::string()> OLAPIManager::SORURLTemplate() {
    platform::MutexLock lock(mutex_);
    return sorTemplate_;
}
std::string OLAPIManager::SORURL() {
    // The template is copied out under the lock and run after its release, so the call into
    // OLGeneralManager does not happen while mutex_ is held.
    auto t = SORURLTemplate();
    return t ? t() : std::string();
}

std::optional<Url> OLAPIManager::apiURLComponentsWithSubdomain(const std::optional<std::string>& subdomain,
                                                               const std::optional<std::string>& path,
                                                               const std::optional<std::string>& queryString) {
    auto url = Url::parse(APIURL());
    if (!url) return std::nullopt;
    if (subdomain && !subdomain->empty()) {
        // An invalid subdomain gives no URL at all. Falling back to the bare base host would send
        // the request to a different host than the caller asked for.
        if (!OLIsDNSLabel(*subdomain)) return std::nullopt;
        // A host that starts with "-" carries an environment and is joined directly: "acme" +
        // "-staging.api.ostrelsoft.com". Otherwise a dot separates the two: "acme" + "." +
        // "api.ostrelsoft.com".
        url->host = url->host.front() == '-' ? *subdomain + url->host : *subdomain + "." + url->host;
    }
    if (path && !path->empty()) {
        if (url->path.empty() || url->path.back() != '/') url->path += "/";
        url->path += *path;
    }
    if (queryString && !queryString->empty()) {
        // Pairs are joined by "&" and "="; anything a query cannot hold is encoded.
        std::string q;
        for (unsigned char c : *queryString) {
            // "%" is let through because queryStringWithArgs has already encoded its keys and
            // values; encoding it again would turn "%20" into "%2520". "#" is not in the set,
            // since left plain it would start the fragment and cut the query short.
            if (std::isalnum(c) || std::string_view("-._~&=%+,;:@/?!$'()*").find(c) != std::string_view::npos)
                q += static_cast<char>(c);
            else
                q += platform::net::percentEncode(std::string(1, static_cast<char>(c)));
        }
        url->query = q;
    }
    if (url->string().empty()) return std::nullopt;
    return url;
}

std::string OLAPIManager::apiURLWithSubdomain(const std::optional<std::string>& subdomain,
                                              const std::optional<std::string>& path,
                                              const std::optional<std::string>& queryString) {
    auto url = apiURLComponentsWithSubdomain(subdomain, path, queryString);
    return url ? url->string() : std::string();
}

// Only "deployment" uses the fixed host label "auth", because that call is the one that asks for
// the subdomain and so cannot depend on it. An empty result means no URL, which the request
// builders turn into nullopt.
std::string OLAPIManager::urlForService(const std::string& service, const std::optional<std::string>& queryString) {
    std::optional<std::string> subdomain = service == kOLAPIServiceNameSubdomain
                                               ? std::optional<std::string>(kOLAPISubdomainForSubdomainRequest)
                                               : OLGeneralManager::sharedGeneralManager()->subdomain();
    std::string url;
    if (subdomain && !subdomain->empty()) url = apiURLWithSubdomain(subdomain, service, queryString);
    if (url.empty())
        OL_LOG_DEV("could not create URL for service %@ and subdomain %@", service,
                   subdomain ? Value(*subdomain) : Value());
    return url;
}

// Encodes keys and values before joining them, so a value such as "a&b" stays one value and does
// not split into two pairs. Strings are used as they are; other types go through description(). An
// empty dictionary gives an empty string.
std::string OLAPIManager::queryStringWithArgs(const Dictionary& args) {
    std::string out;
    for (auto& [key, value] : args) {
        std::string plain = value.isString() ? *value.string() : value.description();
        out += OLFormat("%@%@=%@", out.empty() ? "" : "&", platform::net::percentEncode(key),
                        platform::net::percentEncode(plain));
    }
    return out;
}

// Walks the text once and copies it byte by byte, except where an OLID value starts.
// {"OLID":"abc","x":1} becomes {"OLID":"********","x":1}, and ?OLID=abc&dpi=2 becomes
// ?OLID=********&dpi=2. The mask has a fixed length, so it does not reveal how long the value was.
std::string OLAPIManager::maskedForConsole(const std::string& text) {
    static const std::string kMask = "********";
    const std::string jsonKey = std::string("\"") + kOLAPIKeyOLId + "\"";
    const std::string queryKey = std::string(kOLAPIKeyOLId) + "=";
    auto skipSpaces = [&](std::size_t j) {
        while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        return j;
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // "OLID": "…" in a JSON text, whatever the spacing; the string's escapes are skipped.
        if (text.compare(i, jsonKey.size(), jsonKey) == 0) {
            std::size_t colon = skipSpaces(i + jsonKey.size());
            // text.size() stands for "no opening quote here": the test below then fails, and the
            // key is copied like ordinary text.
            std::size_t quote = colon < text.size() && text[colon] == ':' ? skipSpaces(colon + 1) : text.size();
            if (quote < text.size() && text[quote] == '"') {
                // Looks for the closing quote, stepping over escaped pairs so that \" does not end
                // the value early. A string cut off before its closing quote is masked to the end
                // of the text; a final backslash can carry the index one past the end, hence the
                // std::min below.
                std::size_t end = quote + 1;
                while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
                out.append(text, i, quote + 1 - i);
                out += kMask;
                // Points at the closing quote, which the next pass copies, so the masked text
                // keeps its JSON form.
                i = std::min(end, text.size());
                continue;
            }
        }
        // OLID=… as a pair of a query, up to the next pair or the fragment.
        if (text.compare(i, queryKey.size(), queryKey) == 0 && (i == 0 || text[i - 1] == '?' || text[i - 1] == '&')) {
            std::size_t end = text.find_first_of("&#", i + queryKey.size());
            out += queryKey + kMask;
            i = end == std::string::npos ? text.size() : end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// --- Requests ---------------------------------------------------------------

std::optional<OLURLRequest> OLAPIManager::requestWithService(const std::string& service, const std::string& body) {
    auto url = urlForService(service, std::nullopt);
    if (url.empty()) return std::nullopt;
    OLURLRequest r;
    r.method = "POST";
    r.url = url;
    r.timeoutSeconds = OLRequestTimeOut;
    r.headers = {{"Content-type", "application/json"}, {"APIContext", OLContextManager::manager()->APIContext()}};
    r.body = body;
    // The test stands outside the log call so that the masked copies of URL and body are made only
    // in debug mode. A body of logs can be large.
    if (OLDevDebugMode)
        OL_LOG_DEV("created request with URL:%@, timeout: %lf, \nbody:%@", maskedForConsole(url), r.timeoutSeconds,
                   maskedForConsole(body));
    return r;
}

std::optional<OLURLRequest> OLAPIManager::requestWithServiceQueryString(const std::string& service,
                                                                        const std::string& queryString) {
    auto url = urlForService(service, queryString);
    if (url.empty()) return std::nullopt;
    OLURLRequest r;
    r.method = "GET";
    r.url = url;
    r.timeoutSeconds = OLRequestTimeOut;
    // The GET sends just "DEV" or "PROD" here, whereas the POST sends the text of APIContext().
    // There is no body, so there is no content type either.
    r.headers = {{"APIContext", OLContextManager::manager()->isDebug() ? "DEV" : "PROD"}};
    if (OLDevDebugMode)
        OL_LOG_DEV("created request with URL:%@, timeout: %lf, \nqueryString:%@", maskedForConsole(url),
                   r.timeoutSeconds, maskedForConsole(queryString));
    return r;
}

// Describes a call that failed before sending. answered and refusedByBackend keep their false
// defaults, which lets a caller tell this apart from a backend refusal.
OLAPIResponse::Ptr OLAPIManager::OLAPIResponseForMalformedRequest() {
    auto r = std::make_shared<OLAPIResponse>();
    r->errorMessage = "Malformed request or serialization error";
    return r;
}

void OLAPIManager::waitBetweenTries(double seconds) {
    // Written as a negated comparison so that NaN returns at once too, along with zero and
    // negative values.
    if (!(seconds > 0)) return;
    platform::Clock::sleep(seconds);
}

// Blocks the calling thread for up to three exchanges and two waits, so with the 15-second timeout
// and the 60-second cap it can last minutes. It reports failure through the response and does not
// return null.
OLAPIResponse::Ptr OLAPIManager::sendRequest(const OLURLRequest& given) {
    OLURLRequest request = given;
    if (request.maxResponseBytes == 0) request.maxResponseBytes = OLAPIMaxAnswerBytes;
    // The generator changes its state at each draw and is shared by the callers, so draws go
    // through this mutex. The wait itself happens after the mutex is released, so one call's pause
    // does not hold up another.
    static platform::Mutex randomMutex;
    static std::mt19937 random{std::random_device{}()};
    auto response = std::make_shared<OLAPIResponse>();
    platform::net::UrlResponse answer;
    for (int attempt = 1;; ++attempt) {
        // Checked again before each try, so a connection lost during a wait ends the call at once.
        if (!checkNetworkConnection()) {
            response->errorMessage = "Could not send request - No connection";
            return response;
        }
        answer = platform::net::sendSynchronousRequest(request);
        // Repeats only when a status from 400 to 511 came back, client errors such as 404
        // included. A failed transport is not repeated and goes straight to the error handling
        // below.
        bool retried = !answer.transportFailed() && answer.status >= 400 && answer.status <= 511;
        if (!retried || attempt >= OLAPIMaxTriesPerRequest) break;
        // The increment and the read are one atomic step, so concurrent calls get different
        // numbers. Counting from 0, n is at least 1 here, which the modulo below relies on.
        int n = ++failedTry_;
        std::uint32_t r;
        {
            platform::MutexLock lock(randomMutex);
            r = static_cast<std::uint32_t>(random());
        }
        // (R mod n) × n seconds, but never more
        // than a minute: the shared counter keeps growing during an outage.
        double wait = static_cast<double>(r % static_cast<std::uint32_t>(n)) * n;
        waitBetweenTries(std::min(wait, OLAPIMaxRetryWait));
    }
    // Tested before the transport error so that an oversized answer gets its own message.
    if (answer.tooLarge) {
        // Never read whole, never parsed: the request fails like any refused answer.
        OL_LOG("backend answer refused: larger than %@ bytes (%@)", std::to_string(request.maxResponseBytes),
               platform::net::withoutQuery(request.url));
        response->errorMessage = "Answer too large";
        return response;
    }
    if (answer.transportFailed()) {
        response->errorMessage = answer.error;
        OL_LOG_DEV("Request failed with error: %@", answer.error);
        return response;
    }
    response->answered = true;
    // The loop leaves before counting its last try. Three 503 answers therefore add two in the
    // loop and one here, three in total, and a later call starts from that count.
    if (answer.status >= 400 && answer.status <= 511) ++failedTry_;  // the last retried answer counts too
    auto parsed = OLJSONLib::objectFromJSONData(answer.body);
    std::size_t count = parsed ? parsed->size() : 0;
    // Only status 200 with a non-empty JSON object is read as a backend verdict. An array, another
    // status or an empty object goes on to the generic messages at the end.
    if (answer.status == 200 && parsed && parsed->isDictionary() && count > 0) {
        response->success = (*parsed)[kOLAPIKeySuccess].boolOr(false);
        if (response->success) {
            // Only a successful answer clears the shared counter, which makes the next failure
            // retry without a wait. A refusal with "success" false leaves it as it is.
            failedTry_ = 0;
            response->result = (*parsed)["result"];
            OL_LOG_DEV("request succeeded, result: %@", response->result);
        } else {
            response->refusedByBackend = true;
            response->errorCode = (*parsed)["errorCode"];
            auto& message = (*parsed)["errorMessage"];
            if (message.isString()) response->errorMessage = *message.string();
            else if (!message.isNull()) response->errorMessage = message.description();
        }
        return response;
    }
    OL_LOG_DEV("Request failed with status code %d and result count %d", static_cast<int>(answer.status),
               static_cast<int>(count));
    // The text depends on the body and not on the status: a 500 with a non-empty JSON object gives
    // "HTTP Error", while a 500 with a body that does not parse gives "No result".
    response->errorMessage = count > 0 ? "HTTP Error" : "No result";
    return response;
}

// --- Service calls ----------------------------------------------------------

OLAPIResponse::Ptr OLAPIManager::sendBody(const std::string& service, const Value& body) {
    auto text = OLJSONLib::JSONStringWithOptions(body, OLJSONWritingCompact);
    if (!text) return OLAPIResponseForMalformedRequest();
    return sendBodyText(service, *text);
}

// Common end of the POST calls. Both an empty text and a missing URL, for example when the
// subdomain is not known yet, end as a malformed request.
OLAPIResponse::Ptr OLAPIManager::sendBodyText(const std::string& service, const std::string& text) {
    if (text.empty()) return OLAPIResponseForMalformedRequest();
    auto request = requestWithService(service, text);
    if (!request) return OLAPIResponseForMalformedRequest();
    return sendRequest(*request);
}

OLAPIResponse::Ptr OLAPIManager::getSubdomainWithOLId(const std::string& OLId) {
    Dictionary body{{kOLAPIKeyOLId, OLId}};
    return sendBody(kOLAPIServiceNameSubdomain, body);
}

OLAPIResponse::Ptr OLAPIManager::getSessionIdWithOLId(const std::string& OLId, const Value& info) {
    Dictionary body{{kOLAPIKeyOLId, OLId}, {kOLAPIKeySessionInfo, info}};
    return sendBody(kOLAPIServiceNameSessionId, body);
}

std::optional<std::string> OLAPIManager::wireText(const OLLog& log) {
    return OLJSONLib::JSONStringWithOptions(log.dictionaryRepresentation(), OLJSONWritingCompact);
}

// Null entries are skipped, but one log without a JSON text fails the whole batch before anything
// is sent.
OLAPIResponse::Ptr OLAPIManager::sendLogs(const std::vector<OLLog::Ptr>& logs, const std::string& sessionId,
                                          const std::string& OLId) {
    std::vector<std::string> texts;
    texts.reserve(logs.size());
    for (auto& log : logs) {
        if (!log) continue;
        auto text = wireText(*log);
        if (!text) return OLAPIResponseForMalformedRequest();
        texts.push_back(std::move(*text));
    }
    return sendLogTexts(texts, sessionId, OLId);
}

// Builds the body around a placeholder and splices the finished log texts in, so they are not
// parsed or written a second time. Each text must already be valid JSON, because it goes in
// unchanged. No texts give "logs":[] and the request is still sent.
OLAPIResponse::Ptr OLAPIManager::sendLogTexts(const std::vector<std::string>& logTexts, const std::string& sessionId,
                                              const std::string& OLId) {
    // The logs go between the parts of the body written around them.
    Dictionary session{{kOLAPIKeySessionId, sessionId}, {kOLAPIKeyLogs, OLJSONLib::JSONPlaceholder()}};
    Dictionary body{{kOLAPIKeyOLId, OLId},
                    {OLSessionInfoKeySDKPlatform, OLPlatformIOS},
                    {OLSessionInfoKeySDKVersion, OLSDKVersion},
                    {kRequestDateKey, OLDateFormatterCache::dateFormatter().stringFromDate(platform::Clock::now())},
                    {kPackageNameKey, platform::Bundle::main().bundleIdentifier()},
                    {kOLAPIKeySessions, platform::Array{session}}};
    auto deviceId = OLGeneralManager::sharedGeneralManager()->deviceId();
    // The key is left out when there is no id, so the backend does not get an empty string.
    if (!deviceId.empty()) body[kOLAPIKeyDeviceId] = deviceId;
    auto parts = OLJSONLib::JSONStringAroundPlaceholder(body);
    if (!parts) return OLAPIResponseForMalformedRequest();
    // Two bytes for the brackets and one per log for the commas. Three logs need two commas, so
    // this is one byte more than used, and the appends below do not reallocate.
    std::size_t size = parts->first.size() + parts->second.size() + 2 + logTexts.size();
    for (auto& t : logTexts) size += t.size();
    std::string text;
    text.reserve(size);
    text += parts->first;
    text += '[';
    for (std::size_t i = 0; i < logTexts.size(); ++i) {
        if (i > 0) text += ',';
        text += logTexts[i];
    }
    text += ']';
    text += parts->second;
    return sendBodyText(kOLAPIServiceNamelogs, text);
}

// Four strings and then three flags stand in a row, so swapped arguments still compile. The flags
// come in the order badge, sound, alert.
OLAPIResponse::Ptr OLAPIManager::registerForRemoteNotificationsWithOLId(const std::string& OLId,
                                                                        const std::string& deviceToken,
                                                                        const std::string& bundleId,
                                                                        const std::string& deviceId, bool acceptBadge,
                                                                        bool acceptSound, bool acceptAlert) {
    Dictionary body{{kOLAPIKeyOLId, OLId},
                    {kOLAPIKeyDeviceId, deviceId},
                    {kOLAPIKeyDeviceToken, deviceToken},
                    {OLSessionInfoKeyAppBundleId, bundleId},
                    {kOLAPIKeyAcceptAlert, acceptAlert},
                    {kOLAPIKeyAcceptSound, acceptSound},
                    {kOLAPIKeyAcceptBadge, acceptBadge}};
    return sendBody(kOLAPIServiceNameDeviceToken, body);
}

// The only GET among the service calls. The arguments are encoded by queryStringWithArgs and then
// pass unchanged through the query filter of apiURLComponentsWithSubdomain.
OLAPIResponse::Ptr OLAPIManager::getConversationsWithOLId(const Value& OLId, const std::string& bundleId,
                                                          const Value& deviceId, const std::string& language,
                                                          const std::string& dpi) {
    Dictionary args{{kOLAPIKeyOLId, OLId},
                    {kOLAPIKeyDeviceId, deviceId},
                    {OLSessionInfoKeyAppBundleId, bundleId},
                    {OLSessionInfoKeyLanguage, language},
                    {OLSessionInfoKeySDKPlatform, OLPlatformIOS},
                    {"dpi", dpi},
                    {OLSessionInfoKeySDKVersion, OLSDKVersion},
                    {"inapp_api_version", OLAPIInAppVersion}};
    auto request = requestWithServiceQueryString(kOLAPIServiceNameCampaigns, queryStringWithArgs(args));
    if (!request) return OLAPIResponseForMalformedRequest();
    return sendRequest(*request);
}

// --- Reachability -----------------------------------------------------------

void OLAPIManager::ensureReachability() {
    // The main thread and a worker may both arrive here; one makes the monitor, and the other
    // waits until it is stored. After this method returns, reachability() can be used without a
    // null test.
    std::call_once(reachabilityOnce_, [this] {
        auto monitor = platform::Reachability::forHost(kOLHostNameForReachabilityTest());
        monitor->setChangeHandler([](platform::Reachability&) {
            OLAPIManager::sharedAPIManager()->logcurrentNetworkType();
        });
        platform::MutexLock lock(reachabilityMutex_);
        reachability_ = monitor;
    });
}

std::shared_ptr<platform::Reachability> OLAPIManager::reachability() {
    platform::MutexLock lock(reachabilityMutex_);
    return reachability_;
}

// On the main thread the monitor is made directly, since queuing a block there and waiting for it
// would stall the thread that has to run it. Later calls find the monitor and skip this part.
bool OLAPIManager::checkNetworkConnection() {
    if (!reachability()) {
        if (platform::dispatch::isMainThread()) {
            ensureReachability();
        } else {
            // Made on the main thread; a bounded wait, then made here, so a
            // worker never hangs on a main thread that is not pumped.
            auto made = std::make_shared<platform::dispatch::Gate>();
            auto self = sharedAPIManager();
            platform::dispatch::Queue::main().async([self, made] {
                self->ensureReachability();
                made->open();
            });
            made->wait(10);
            // Does nothing if the main thread was in time. If it was not, the monitor is made
            // here, and the late block finds the once flag already used.
            ensureReachability();
        }
    }
    bool reachable = reachability()->isReachable();
    OL_LOG_DEV("Reachable: %@", reachable ? "YES" : "NO");
    return reachable;
}

void OLAPIManager::logcurrentNetworkType() {
    auto self = sharedAPIManager();
    // The status is read when the block runs, not now. A drop and recovery within the second is
    // seen as the unchanged status and leaves no log. Both the observer and the monitor's handler
    // may schedule a check for one change; the second check finds nothing new.
    platform::dispatch::Queue::main().after(1.0, [self] { self->checkNetworkTypeOnMain(); });
}

void OLAPIManager::checkNetworkTypeOnMain() {
    // lastLoggedStatus_ has no lock; staying on one thread is what protects it.
    OL_ASSERT_MAIN_THREAD();
    ensureReachability();
    auto monitor = reachability();
    // The order decides: unreachable first, then cellular only. A reachable connection that is not
    // cellular only is reported as Wifi.
    std::string status = !monitor->isReachable()    ? OLLogDetailsConnectionNone
                         : monitor->isCellularOnly() ? OLLogDetailsConnectionWWAN
                                                     : OLLogDetailsConnectionWifi;
    // The optional is empty at first, so the first check after launch is not skipped, even when
    // there is no connection.
    if (lastLoggedStatus_ == status) return;
    lastLoggedStatus_ = status;
    // Runs on each change to a connected status, so a switch from cellular to Wifi restarts the
    // queue as well as a return from no connection.
    if (status != OLLogDetailsConnectionNone) OLRequestManager::sharedRequestManager()->runRequestQueue();
    OL_LOG_DEV("Network status is now %@", status);
    OLRequestManager::sharedRequestManager()->saveLog(OLLog::logWithType(3, OLLogNameConnectionStatus, status));
}

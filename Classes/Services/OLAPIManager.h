// The library's one client of the backend's HTTPS JSON API: base and service
// URLs, POST and GET requests, synchronous sending with bounded retries, the
// reachability monitor and the connection-status logs.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Managers/OLLog.h"
#include "Platform/Mutex.h"
#include "Platform/Reachability.h"
#include "Platform/UrlLoading.h"
#include "Platform/Value.h"

// Settings: the host overrides them with its Info.plist keys "OLAPIURLDomain",
// "OLHostNameForReachabilityTest" and "OLTemplateStorageURL" (the https base
// address of the remote template storage, which holds the debug embedded
// templates).
std::string kOLAPIURLDomain();
// A text setting of the host's Info.plist; `fallback` when missing or empty.
std::string OLInfoSetting(const char* key, const char* fallback);
std::string kOLHostNameForReachabilityTest();
std::string kOLTemplateStorageURL();
extern const char* const kOLAPIURLDomainDefault;             // "api.ostrelsoft.com"
extern const char* const kOLHostNameForReachabilityTestDefault;  // "www.ostrelsoft.com"
extern const char* const kOLTemplateStorageURLDefault;       // "https://templates.ostrelsoft.com"

extern const char* const kOLAPIURLBasePath;                   // "/api"
extern const char* const kOLAPISORBasePath;                   // "/api/attribute_values"
extern const char* const kOLAPISubdomainForSubdomainRequest;  // "auth"
extern const char* const kOLAPIServiceNameSubdomain;          // "deployment"
extern const char* const kOLAPIServiceNameSessionId;          // "sessionId"
extern const char* const kOLAPIServiceNamelogs;               // "logs"
extern const char* const kOLAPIServiceNameDeviceToken;        // "notification"
extern const char* const kOLAPIServiceNameCampaigns;          // "campaigns"
extern const char* const kOLAPIKeySuccess;                    // "success"
extern const char* const kOLAPIKeyOLId;                       // "OLID"
extern const char* const kOLAPIKeySessionInfo;                // "sessionData"
extern const char* const kOLAPIKeySessions;                   // "sessions"
extern const char* const kOLAPIKeySessionId;                  // "sessionId"
extern const char* const kOLAPIKeyLogs;                       // "logs"
extern const char* const kOLAPIKeyDeviceId;                   // "deviceId"
extern const char* const kOLAPIKeyDeviceToken;                // "deviceToken"
extern const char* const kOLAPIKeyAcceptBadge;                // "acceptBadge"
extern const char* const kOLAPIKeyAcceptSound;                // "acceptSound"
extern const char* const kOLAPIKeyAcceptAlert;                // "acceptAlert"
extern const int OLRequestTimeOut;                            // 15
extern const char* const OLAPIInAppVersion;                   // "1"
extern const int OLBackOffService;                            // 5
// Retry bounds for answers with status 400 to 511: tries of one call, and the
// longest single wait between two tries (seconds).
extern const int OLAPIMaxTriesPerRequest;   // 3
extern const double OLAPIMaxRetryWait;      // 60
// Backend answers longer than this are refused as they arrive (16 MiB; a real
// campaigns answer is a few hundred kilobytes).
extern const std::size_t OLAPIMaxAnswerBytes;

using OLURLRequest = platform::net::UrlRequest;

// A DNS label: 1 to 63 letters, digits and "-", not starting or ending with
// "-". Only such a subdomain ever becomes part of a URL host.
bool OLIsDNSLabel(const std::string& text);

class OLAPIResponse {
public:
    using Ptr = std::shared_ptr<OLAPIResponse>;
    bool success = false;
    platform::Value errorCode;                // null unless the backend gave one
    std::optional<std::string> errorMessage;
    platform::Value result;                   // null unless success
    // True when the backend itself answered with "success" false (a refusal),
    // as opposed to transport, HTTP or format failures.
    bool refusedByBackend = false;
    // True when the backend answered at all (any status), as opposed to no
    // connection, a failed exchange or a request that could not be made.
    bool answered = false;

    std::string description() const;
};

class OLAPIManager {
public:
    static std::shared_ptr<OLAPIManager> sharedAPIManager();

    void setAPIEnvironment(const std::string& environment, const std::string& domain, const std::string& protocol);
    std::string apiEnvironment();
    std::string apiDomain();
    std::string apiProtocol();
    std::string APIURL();
    std::function<std::string()> SORURLTemplate();
    // The user-attribute URL, built at each call.
    std::string SORURL();

    std::optional<platform::net::Url> apiURLComponentsWithSubdomain(const std::optional<std::string>& subdomain,
                                                                    const std::optional<std::string>& path,
                                                                    const std::optional<std::string>& queryString);
    // Empty when there is no URL.
    std::string apiURLWithSubdomain(const std::optional<std::string>& subdomain, const std::optional<std::string>& path,
                                    const std::optional<std::string>& queryString);
    std::string urlForService(const std::string& service, const std::optional<std::string>& queryString);

    // POST with a JSON body, and GET with a query; nullopt when there is no URL.
    std::optional<OLURLRequest> requestWithService(const std::string& service, const std::string& body);
    std::optional<OLURLRequest> requestWithServiceQueryString(const std::string& service,
                                                              const std::string& queryString);
    // "key=value&…" in the dictionary's order, keys and values percent-encoded.
    static std::string queryStringWithArgs(const platform::Dictionary& args);
    // `text` (a JSON body, a query or a URL) with the value of every "OLID"
    // masked, for lines in the console: the API key is never written there.
    static std::string maskedForConsole(const std::string& text);

    OLAPIResponse::Ptr sendRequest(const OLURLRequest& request);
    static OLAPIResponse::Ptr OLAPIResponseForMalformedRequest();

    OLAPIResponse::Ptr getSubdomainWithOLId(const std::string& OLId);
    OLAPIResponse::Ptr getSessionIdWithOLId(const std::string& OLId, const platform::Value& info);
    OLAPIResponse::Ptr sendLogs(const std::vector<OLLog::Ptr>& logs, const std::string& sessionId,
                                const std::string& OLId);
    // The same with each log's wire form already written (its compact text,
    // as JSONDataSize measures it): the body is the same text.
    OLAPIResponse::Ptr sendLogTexts(const std::vector<std::string>& logTexts, const std::string& sessionId,
                                    const std::string& OLId);
    // A log's wire form as it goes into a body; nullopt when it has no JSON text.
    static std::optional<std::string> wireText(const OLLog& log);
    OLAPIResponse::Ptr registerForRemoteNotificationsWithOLId(const std::string& OLId, const std::string& deviceToken,
                                                              const std::string& bundleId, const std::string& deviceId,
                                                              bool acceptBadge, bool acceptSound, bool acceptAlert);
    OLAPIResponse::Ptr getConversationsWithOLId(const platform::Value& OLId, const std::string& bundleId,
                                                const platform::Value& deviceId, const std::string& language,
                                                const std::string& dpi);

    // Whether the watched host is reachable (makes the monitor on first use).
    bool checkNetworkConnection();
    // Schedules the connection-status check (1 s later, on the main thread).
    void logcurrentNetworkType();

    std::shared_ptr<platform::Reachability> reachability();
    int failedTry() const { return failedTry_.load(); }

    OLAPIManager();

    // Waits `seconds` of clock time on the calling thread (the retry wait).
    static void waitBetweenTries(double seconds);

private:
    OLAPIResponse::Ptr sendBody(const std::string& service, const platform::Value& body);
    OLAPIResponse::Ptr sendBodyText(const std::string& service, const std::string& text);
    void ensureReachability();
    void checkNetworkTypeOnMain();

    platform::Mutex mutex_;
    std::string environment_ OL_GUARDED_BY(mutex_);
    std::string domain_ OL_GUARDED_BY(mutex_);
    std::string protocol_ OL_GUARDED_BY(mutex_);
    std::string apiURL_ OL_GUARDED_BY(mutex_);
    std::string environmentPart_ OL_GUARDED_BY(mutex_);
    std::function<std::string()> sorTemplate_ OL_GUARDED_BY(mutex_);

    std::once_flag reachabilityOnce_;
    platform::Mutex reachabilityMutex_;
    std::shared_ptr<platform::Reachability> reachability_ OL_GUARDED_BY(reachabilityMutex_);

    std::atomic<int> failedTry_{0};
    std::optional<std::string> lastLoggedStatus_;  // main thread only
};

// The backend's answers over real HTTP from the loopback backend: the same
// body answers the deployment, session-identifier, logs and campaigns calls,
// and each campaign of a campaigns answer is taken in.
#include "FuzzSupport.h"
#include "Managers/OLDatabaseManager.h"
#include "Managers/OLLog.h"
#include "Services/OLAPIManager.h"
#include "Services/OLConversationRequest.h"
#include "backend/Backend.h"

namespace {
olbackend::Backend* g_backend = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    olfuzz::setUpSandbox();
    g_backend = new olbackend::Backend(olbackend::plainHttp());
    if (!g_backend->start()) std::abort();
    OLAPIManager::sharedAPIManager()->setAPIEnvironment("", g_backend->apiDomain(), "http");
    OLDatabaseManager::manager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_backend->clearRecords();
    for (const char* endpoint : {"deployment", "sessionId", "logs", "campaigns"})
        g_backend->setStandingReply(endpoint, olbackend::reply(200, olfuzz::text(data, size)));
    auto api = OLAPIManager::sharedAPIManager();
    (void)api->getSubdomainWithOLId("key");
    (void)api->getSessionIdWithOLId("key", platform::Value(platform::Dictionary{{"model", "x"}}));
    (void)api->sendLogs({OLLog::logWithType(2, platform::Value("fuzz"))}, "session-1", "key");
    auto answer = api->getConversationsWithOLId(platform::Value("key"), "com.example.host", platform::Value("device"),
                                                "en", "1x");
    if (const auto* campaigns = answer->result.dictionary())
        for (const auto& [key, value] : *campaigns) OLConversationRequest::takeInCampaign(value);
    return 0;
}

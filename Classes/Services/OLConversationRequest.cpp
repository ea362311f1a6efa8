#include "Services/OLConversationRequest.h"

#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Application.h"
#include "Platform/Bundle.h"
#include "Services/OLAPIManager.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLHelpers.h"

using platform::Value;

namespace {

const char* const kTemplateType = "oliatemplate";
const char* const kEmbeddedTemplate = "embedded";

std::shared_ptr<OLRequestManager> requests() { return OLRequestManager::sharedRequestManager(); }

void prefetchTemplate(const std::string& identifier) {
    if (auto inApp = OLCampaignManager::presenter(OLCampaignPresenterKind::InAppTemplate))
        inApp->downloadCampaignZipWithIdentifier(identifier);
}

// Hands `work` to the intake queue inside a background task of its own: the
// send pass that fetched the answer may end (and its task with it) first.
void onIntakeQueue(std::function<void()> work) {
    auto& app = platform::Application::shared();
    auto task = std::make_shared<std::atomic<platform::Application::BackgroundTaskId>>(
        platform::Application::kInvalidBackgroundTask);
    auto end = [task] {
        auto id = task->exchange(platform::Application::kInvalidBackgroundTask);
        if (id != platform::Application::kInvalidBackgroundTask) platform::Application::shared().endBackgroundTask(id);
    };
    task->store(app.beginBackgroundTask(end));
    OLConversationRequest::intakeQueue()->async([work = std::move(work), end] {
        work();
        end();
    });
}

void reevaluate() { OLAutomaticCampaignManager::manager()->manageTriggeringConditionsForLog(nullptr); }

}  // namespace

std::shared_ptr<platform::dispatch::Queue> OLConversationRequest::intakeQueue() {
    static auto* queue = new std::shared_ptr<platform::dispatch::Queue>(platform::dispatch::Queue::serial(kIntakeQueueLabel));
    return *queue;
}

void OLConversationRequest::registerSender() {
    OLRequestManager::setSenderFactory(OLRequestTypeRequestConversations, [](const OLSession::Ptr& session) {
        // OLRequestProtocol is a second base of the sender, so the cast adjusts the pointer while
        // the shared count still owns the whole object.
        return std::static_pointer_cast<OLRequestProtocol>(std::make_shared<OLConversationRequest>(session));
    });
}

bool OLConversationRequest::sendRequest() {
    auto api = OLAPIManager::sharedAPIManager();
    if (!api->checkNetworkConnection()) return false;
    auto manager = requests();
    if (!manager->managerIsConfigured()) return false;
    auto s = session();
    if (!s) return false;

    OLRequest::Ptr last;
    manager->logQueue()->sync([&] {
        auto* q = s->queueForType(OLRequestTypeRequestConversations);
        if (q && !q->empty()) last = q->back();
    });
    auto emptyList = [&] {
        manager->logQueue()->sync([&] {
            if (auto* q = s->queueForType(OLRequestTypeRequestConversations)) q->clear();
        });
    };
    if (manager->sentConversationRequest()) {
        emptyList();
        // The engine's check comes after any answer still being taken in.
        onIntakeQueue(reevaluate);
        return true;
    }

    Value data = last ? last->data() : Value(platform::Dictionary{});
    auto general = OLGeneralManager::sharedGeneralManager();
    auto olId = general->OLId();
    auto response = api->getConversationsWithOLId(olId ? Value(*olId) : Value(), platform::Bundle::main().bundleIdentifier(),
                                                  data[kOLAPIKeyDeviceId], data[OLSessionInfoKeyLanguage].stringOr(),
                                                  OLDeviceResolution::getOptimalResolution());
    if (!response->success) return false;
    emptyList();
    // Fetched: the flag now, so that no other request of this pass fetches
    // again; the engine's check once the answer is in.
    manager->markConversationRequestSent();
    // The answer is taken in beside the send loop, not in front of it: the
    // logs that follow go out while a long answer is still being stored.
    onIntakeQueue([result = std::move(response->result)] {
        takeInAnswer(result);
        reevaluate();
    });
    return true;
}

void OLConversationRequest::takeInAnswer(const Value& result) {
    OL_ASSERT_ON_QUEUE(*intakeQueue());
    const auto* campaigns = result.dictionary();
    if (!campaigns) return;
    for (const auto& [key, value] : *campaigns) takeInCampaign(value);
    OLAutomaticCampaignManager::manager()->deleteNonReceivedCampaigns(result);
}

void OLConversationRequest::takeInCampaign(const Value& value) {
    auto campaign = OLCampaign::fromDictionary(value);
    if (!campaign) return;
    if (!campaign->identifier()) {
        OL_LOG_DEBUG("skipping a received campaign without an identifier");
        return;
    }
    const std::string& identifier = *campaign->identifier();
    auto base = OLCampaignManager::manager();
    if (base->campaignHasAlreadyBeenShown(identifier)) return;
    // A stored campaign with triggers keeps its counters and flags.
    if (campaign->triggersConf() && OLCampaign::campaignWithId(identifier)) return;
    // Stored, a new one with its receipt log; one the store could not take goes no further.
    if (auto error = OLCampaignManager::saveCampaign(campaign)) return;

    bool isTemplate = campaign->type() == std::optional<std::string>(kTemplateType);
    auto contents = campaign->contents();
    auto options = contents ? contents->sdk_options() : nullptr;
    if (isTemplate && options && options->type() == std::optional<std::string>(kEmbeddedTemplate)) {
        // Embedded banners are shown only where the host places them.
        prefetchTemplate(identifier);
        return;
    }
    if (campaign->triggersConf()) {
        if (isTemplate) prefetchTemplate(identifier);
        return;
    }
    base->manageCampaign(campaign);
}

/*
 * Sends the campaigns request of one session and passes each campaign of the answer through a
 * chain of filters. sendRequest builds the call from the newest queued request, keeps the network
 * call off the log queue, and empties the session's queue after a successful answer or when
 * campaigns were already fetched. takeInCampaign then decides whether a campaign is dropped,
 * prefetched or handed to the campaign manager. The order of its checks matters, because each
 * early return rules out the later steps.
 */
#include "Services/OLConversationRequest.h"

#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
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

}  // namespace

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
    // The request refers to its session weakly; this strong reference keeps the session alive
    // through the network call.
    if (!s) return false;

    // Stays null when the queue is empty; the call then goes out with an empty dictionary as its
    // data.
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
        manager->setSentConversationRequest(true);
        return true;
    }

    Value data = last ? last->data() : Value(platform::Dictionary{});
    auto general = OLGeneralManager::sharedGeneralManager();
    auto olId = general->OLId();
    auto response = api->getConversationsWithOLId(olId ? Value(*olId) : Value(), platform::Bundle::main().bundleIdentifier(),
                                                  data[kOLAPIKeyDeviceId], data[OLSessionInfoKeyLanguage].stringOr(),
                                                  OLDeviceResolution::getOptimalResolution());
    // A failed call leaves the queue and the sent mark as they were, so the request can be tried
    // again.
    if (!response->success) return false;
    // A successful answer that is not a dictionary takes in and deletes nothing, yet still counts
    // as fetched below.
    if (const auto* campaigns = response->result.dictionary()) {
        for (const auto& [key, value] : *campaigns) takeInCampaign(value);
        OLAutomaticCampaignManager::manager()->deleteNonReceivedCampaigns(response->result);
    }
    emptyList();
    manager->setSentConversationRequest(true);
    return true;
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
    // Checked before save, so a campaign already shown is neither stored nor prefetched again.
    if (base->campaignHasAlreadyBeenShown(identifier)) return;
    // A stored campaign with triggers keeps its counters and flags.
    if (campaign->triggersConf() && OLCampaign::campaignWithId(identifier)) return;
    if (campaign->save()) return;

    // Comparing optionals covers a missing type: an empty optional never equals the template name,
    // so nothing is dereferenced.
    bool isTemplate = campaign->type() == std::optional<std::string>(kTemplateType);
    auto contents = campaign->contents();
    auto options = contents ? contents->sdk_options() : nullptr;
    if (isTemplate && options && options->type() == std::optional<std::string>(kEmbeddedTemplate)) {
        // Embedded banners are shown only where the host places them.
        prefetchTemplate(identifier);
        return;
    }
    // A campaign with triggers stops here and never reaches manageCampaign; only a template has
    // its archive downloaded ahead.
    if (campaign->triggersConf()) {
        if (isTemplate) prefetchTemplate(identifier);
        return;
    }
    base->manageCampaign(campaign);
}

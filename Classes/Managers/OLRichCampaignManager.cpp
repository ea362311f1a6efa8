/*
 * Takes a page campaign from the routing thread to the main queue, where the library displays it
 * or the host is offered its URL. showCampaign drops a campaign without a URL, then reaches decide
 * at once or through a delay timer. decide picks the path from the content's auto-display flag,
 * and both the library path and the fallback without a host end in holdAndDisplay, which works on
 * the shared OLCampaignManager rather than on this singleton.
 */
#include "Managers/OLRichCampaignManager.h"

#include "App/OLOstrelsoft.h"
#include "Managers/OLLog.h"
#include "Platform/Dispatch.h"

using platform::Value;

OL_REGISTER_CAMPAIGN_PRESENTER(OLCampaignPresenterKind::Rich, OLRichCampaignManager)

OLRichCampaignManager::Ptr OLRichCampaignManager::manager() {
    static auto* instance = new Ptr(std::make_shared<OLRichCampaignManager>());
    return *instance;
}

bool OLRichCampaignManager::showCampaign(const OLCampaign::Ptr& campaign) {
    // Content text that is no URL counts as none: there is no page to show.
    if (!campaign || !urlFromObject(campaign)) return false;
    auto self = manager();
    if (campaign->delay() > 0) {
        scheduleDelayedDisplay(campaign, [self](platform::OneShotTimer& t) { self->timerFired(t); });
        return false;
    }
    platform::dispatch::Queue::main().async([self, campaign] { self->decide(campaign); });
    return false;
}

void OLRichCampaignManager::timerFired(platform::OneShotTimer& timer) {
    OL_ASSERT_MAIN_THREAD();
    auto campaign = std::any_cast<std::shared_ptr<OLCampaign>>(timer.userInfo());
    auto self = manager();
    // This is already the main queue, yet decide is posted as a new block, so it runs after the
    // timer's callback has returned.
    platform::dispatch::Queue::main().async([self, campaign] { self->decide(campaign); });
}

void OLRichCampaignManager::decide(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    // Asked here and not only at routing, because a delayed campaign may have been shown while its
    // timer ran.
    if (OLCampaignManager::manager()->campaignHasAlreadyBeenShown(campaign->identifier())) return;
    auto contents = campaign->contents();
    if (contents && contents->inappContentAutoDisplay())
        handleStandardCampaign(campaign);
    else
        handleCustomCampaign(campaign);
}

void OLRichCampaignManager::holdAndDisplay(const OLCampaign::Ptr& campaign) {
    auto base = OLCampaignManager::manager();
    base->addRichCampaignOrURL(campaign);
    base->displayRichCampaigns();
}

void OLRichCampaignManager::handleStandardCampaign(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    if (!campaign || OLCampaignManager::manager()->campaignHasAlreadyBeenShown(campaign->identifier())) return;
    holdAndDisplay(campaign);
}

void OLRichCampaignManager::handleCustomCampaign(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    if (!campaign) return;
    auto host = OLOstrelsoft::sharedOL()->getRespondDelegate(OLOstrelsoftDelegate::HostOperation::ShouldHandleWebViewUrl);
    auto url = urlFromObject(campaign);
    if (!host || !url) {
        holdAndDisplay(campaign);
        return;
    }
    auto contents = campaign->contents();
    host->ostrelsoftShouldHandleWebViewUrl(*url, contents->messageTitle(),
                                           contents->inappParameters() ? Value(*contents->inappParameters()) : Value());
    // The display log and the end of the campaign follow the host call directly, without waiting
    // for word that the page appeared.
    saveCampaignLog(OLLogNameInAppDisplayed, campaign->identifier() ? Value(*campaign->identifier()) : Value());
    manageEndCampaign(campaign);
}

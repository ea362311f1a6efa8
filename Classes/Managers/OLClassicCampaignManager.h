// Native alert campaigns ("classic" types): the campaign's delay, the
// one-alert-at-a-time gate, the display and dismissal logs, the chosen
// button's action and the end-of-display rule.
#pragma once

#include <memory>

#include "Managers/OLCampaignManager.h"
#include "Platform/OneShotTimer.h"

class OLClassicCampaignManager : public OLCampaignManager {
public:
    using Ptr = std::shared_ptr<OLClassicCampaignManager>;
    static Ptr manager();

    // Routing thread. false only for a triggered campaign whose stored copy is no
    // longer marked triggered.
    bool showCampaign(const OLCampaign::Ptr& campaign) override;
    // The delay timer's callback (main queue); its user information is the campaign.
    void timerFired(platform::OneShotTimer& timer);
    // Main thread: shows the alert now, or queues the campaign behind the one on screen.
    void handleStandardCampaign(const OLCampaign::Ptr& campaign) override;
    // Whether the trigger engine's cached list holds a campaign with this identifier.
    bool automaticCampaignContainsCampaign(const OLCampaign::Ptr& campaign);

private:
    void buttonChosen(const OLCampaign::Ptr& campaign, std::size_t index);
    void dismissed(const OLCampaign::Ptr& campaign, const std::string& buttonIdentifier);
};

// Rich page campaigns ("rich"): a web page given by URL. The library shows
// the page itself, full screen in the pop-up controller and one rich page at
// a time, or offers it to the host's delegate, which shows it as it likes.
// A campaign whose content text does not form a URL is not shown.
#pragma once

#include <memory>

#include "Managers/OLCampaignManager.h"
#include "Platform/OneShotTimer.h"

class OLRichCampaignManager : public OLCampaignManager {
public:
    using Ptr = std::shared_ptr<OLRichCampaignManager>;
    static Ptr manager();

    // Routing thread. Always false: the router ignores the answer.
    bool showCampaign(const OLCampaign::Ptr& campaign) override;
    // The delay timer's callback (main queue); its user information is the campaign.
    void timerFired(platform::OneShotTimer& timer);
    // Main thread: the library shows the page.
    void handleStandardCampaign(const OLCampaign::Ptr& campaign) override;
    // Main thread: the page is offered to the host (shown by the library without a taker).
    void handleCustomCampaign(const OLCampaign::Ptr& campaign) override;

private:
    // Library or host, unless the campaign was shown meanwhile (main thread).
    void decide(const OLCampaign::Ptr& campaign);
    static void holdAndDisplay(const OLCampaign::Ptr& campaign);
};

/*
 * Takes a routed campaign through its trigger check and optional delay to a native alert, then
 * logs the user's answer and runs the chosen button's action. The display must first be claimed
 * from the shared OLCampaignManager, and it is that same manager which is told when the alert has
 * gone. A button and the cancel action have separate handlers, but both close with the same two
 * calls, so the claim and the dismissal stay paired. The trigger engine is consulted just for
 * campaigns that carry a triggers configuration.
 */
#include "Managers/OLClassicCampaignManager.h"

#include "App/OLOstrelsoft.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Utils/OLHelpers.h"

using platform::Value;

OL_REGISTER_CAMPAIGN_PRESENTER(OLCampaignPresenterKind::Classic, OLClassicCampaignManager)

namespace {

std::shared_ptr<OLAutomaticCampaignManager> engine() { return OLAutomaticCampaignManager::manager(); }

}  // namespace

OLClassicCampaignManager::Ptr OLClassicCampaignManager::manager() {
    static auto* instance = new Ptr(std::make_shared<OLClassicCampaignManager>());
    return *instance;
}

bool OLClassicCampaignManager::automaticCampaignContainsCampaign(const OLCampaign::Ptr& campaign) {
    // A null campaign or one without an identifier counts as not held, so showCampaign drops a
    // triggered campaign that has no identifier.
    return campaign && campaign->identifier() && engine()->cacheHoldsCampaign(*campaign->identifier());
}

bool OLClassicCampaignManager::showCampaign(const OLCampaign::Ptr& campaign) {
    if (!campaign) return true;
    if (campaign->triggersConf()) {
        // The engine no longer holds this campaign: it ends here without a display, yet the result
        // is true because false is kept for the stored-copy test below.
        if (!automaticCampaignContainsCampaign(campaign)) return true;
        if (!isRecurrent(campaign)) {
            // A recurrent campaign is re-armed once routed, so this test would
            // refuse every deferred or held display of it.
            auto stored = campaign->identifier() ? OLCampaign::campaignWithId(*campaign->identifier()) : nullptr;
            // A record that is gone is treated like one no longer marked triggered.
            if (!stored || !stored->isTriggered()) return false;
        } else {
            engine()->cancelCampaign(campaign);
        }
    }
    // True here means accepted, not yet displayed. A delay of zero or less goes straight on to the
    // display.
    if (campaign->delay() > 0) {
        auto self = manager();
        scheduleDelayedDisplay(campaign, [self](platform::OneShotTimer& t) { self->timerFired(t); });
        return true;
    }
    handleStandardCampaignOnMain(campaign);
    return true;
}

void OLClassicCampaignManager::timerFired(platform::OneShotTimer& timer) { handleTimerCampaign(timer); }

void OLClassicCampaignManager::handleStandardCampaign(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    if (!campaign) return;
    auto base = OLCampaignManager::manager();
    // The claim comes before the deletion and the log, so a campaign that is refused keeps its
    // record and is not logged as displayed.
    if (!base->claimNativeDisplay(campaign)) return;
    // Being displayed uses up a triggered campaign unless it is recurrent: its record goes, then
    // the engine's list is reset so that it does not keep the deleted campaign. The object in
    // memory still supplies the log, texts and buttons below.
    if (campaign->triggersConf() && !isRecurrent(campaign)) {
        campaign->deleteRecord();
        engine()->setAllCampaigns(std::nullopt);
    }
    offerToInbox(campaign);
    saveCampaignLog(OLLogNameInAppDisplayed, campaign->identifier() ? Value(*campaign->identifier()) : Value());

    // Missing texts are empty; the dismiss button is always there.
    auto contents = campaign->contents();
    std::string dismiss = contents ? contents->dismissBtn().value_or("") : std::string();
    platform::AlertRequest alert{contents ? contents->messageTitle().value_or("") : std::string(),
                                 contents ? contents->messageContents().value_or("") : std::string(),
                                 std::optional<std::string>(std::move(dismiss)),
                                 {},
                                 nullptr,
                                 nullptr};
    // Every button keeps its position; one without a text has an empty title.
    if (contents && contents->buttons())
        for (const auto& button : *contents->buttons())
            alert.otherTitles.push_back(button && button->text() ? *button->text() : std::string());
    auto self = manager();
    // The index is the position in contents->buttons(). With the texts "A", none and "C" the
    // titles are "A", "" and "C", so choosing "C" gives 2 and finds the third button; leaving out
    // the empty title would give 1 and the wrong action.
    alert.onOther = [self, campaign](int index) { self->buttonChosen(campaign, static_cast<std::size_t>(index)); };
    alert.onCancel = [self, campaign] { self->dismissed(campaign, OLCampaignContentCancelButtonIdentifier); };
    platform::AlertPresenter::shared().show(std::move(alert));
}

void OLClassicCampaignManager::buttonChosen(const OLCampaign::Ptr& campaign, std::size_t index) {
    OL_ASSERT_MAIN_THREAD();
    auto contents = campaign->contents();
    std::shared_ptr<OLCampaignButton> button;
    // An index outside the list leaves button null; a negative one became a huge size_t in the
    // cast and fails the same test. The dismissal is then logged with an empty button identifier
    // and the campaign still ends.
    if (contents && contents->buttons() && index < contents->buttons()->size()) button = (*contents->buttons())[index];
    std::string campaignId = campaign->identifier().value_or("");
    std::string buttonId = button && button->identifier() ? *button->identifier() : std::string();
    saveCampaignLog(OLLogNameInAppDismissed, Value(platform::Dictionary{{campaignId, Value(buttonId)}}));
    // A button without an action holds nullopt, which equals neither key, so it just closes the
    // alert.
    if (button && button->action() == std::optional<std::string>(OLCampaignContentButtonUrlKey)) {
        std::string url = button->url().value_or("");
        // This already runs on the main thread, so the queued block waits until this method has
        // returned: the end-of-display calls below come before the link opens. The url is captured
        // by value for that reason.
        if (isOpenableLink(url))
            platform::dispatch::Queue::main().async([url] {
                if (platform::Application::shared().canOpenURL(url)) OLGeneralManager::openUrl(url);
            });
    } else if (button && button->action() == std::optional<std::string>(OLCampaignContentButtonParametersKey)) {
        if (auto host = OLOstrelsoft::sharedOL()->getRespondDelegate(
                OLOstrelsoftDelegate::HostOperation::ShouldHandleParameters)) {
            Value parameters = button->parameters() ? Value(*button->parameters()) : Value();
            host->ostrelsoftShouldHandleParameters(parameters, std::nullopt, std::nullopt, nullptr);
        }
    }
    manageEndCampaign(campaign);
    OLCampaignManager::manager()->nativeCampaignGetDismiss();
}

// The cancel path logs the same dictionary shape as a button, campaign identifier to button
// identifier, with a fixed identifier in the button's place, and runs no action.
void OLClassicCampaignManager::dismissed(const OLCampaign::Ptr& campaign, const std::string& buttonIdentifier) {
    OL_ASSERT_MAIN_THREAD();
    saveCampaignLog(OLLogNameInAppDismissed,
            Value(platform::Dictionary{{campaign->identifier().value_or(""), Value(buttonIdentifier)}}));
    manageEndCampaign(campaign);
    OLCampaignManager::manager()->nativeCampaignGetDismiss();
}

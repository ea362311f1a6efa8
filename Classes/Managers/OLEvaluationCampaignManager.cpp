/*
 * Presents the rating prompt as a chain of one or two native alerts. showCampaign, called off the
 * main thread, sends a campaign through a timer or straight to the main thread;
 * handleStandardCampaign then claims the native display and shows the first alert, whose answer
 * picks the second. No state is kept between the alerts: their callbacks carry the campaign along.
 * Whichever alert closes the chain, the path ends in endSequence, which must run for the claim to
 * be given back.
 */
#include "Managers/OLEvaluationCampaignManager.h"

#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Platform/AlertPresenter.h"
#include "Platform/Application.h"
#include "Platform/Dispatch.h"

using platform::Value;

const char* const OLUserDefaultsEvaluationLaunchCountKey = "OLUserDefaultsEvaluationLaunchCountKey";
const char* const OLUserDefaultsEvaluationAnsweredKey = "OLUserDefaultsEvaluationAnsweredKey";
const char* const OLUserDefaultsReminderDateKey = "OLUserDefaultsReminderDateKey";
const char* const OLLocalReminderNotificationKey = "localReminder";
const char* const OLAppStoreURL = "itms-apps://itunes.apple.com/app/id%@?action=write-review";

OL_REGISTER_CAMPAIGN_PRESENTER(OLCampaignPresenterKind::Evaluation, OLEvaluationCampaignManager)

namespace {

// A campaign without an identifier gives a null Value, so callers can log without checking first.
Value identifierOf(const OLCampaign::Ptr& campaign) {
    return campaign->identifier() ? Value(*campaign->identifier()) : Value();
}

}  // namespace

// Leaves onOther unset; a caller that passes further buttons assigns it before showing the alert.
platform::AlertRequest OLEvaluationCampaignManager::alertOf(const OLCampaign::Ptr& campaign, Text title, Text message,
                                                            Text dismiss, std::initializer_list<Text> others) {
    auto contents = campaign->contents();
    // Calls the getter through its member pointer. Without contents the alert is still built, with
    // empty texts.
    auto text = [&](Text get) { return contents ? ((*contents).*get)().value_or("") : std::string(); };
    platform::AlertRequest alert{text(title), text(message), std::optional<std::string>(text(dismiss)), {}, nullptr,
                                 nullptr};
    // The order of the list fixes the index given to onOther: with {globalPos, globalNeg}, 0 is
    // the positive answer and 1 the negative one.
    for (Text other : others) alert.otherTitles.push_back(text(other));
    // Dismissing any alert of the chain ends it.
    alert.onCancel = [campaign] {
        // A static method has no this, so the callback goes through manager(). The captured
        // pointer keeps the campaign alive while the alert is up.
        saveCampaignLog(OLLogNameInAppDismissed, identifierOf(campaign));
        manager()->endSequence(campaign);
    };
    return alert;
}

OLEvaluationCampaignManager::Ptr OLEvaluationCampaignManager::manager() {
    static auto* instance = new Ptr(std::make_shared<OLEvaluationCampaignManager>());
    return *instance;
}

bool OLEvaluationCampaignManager::showCampaign(const OLCampaign::Ptr& campaign) {
    if (!campaign) return false;
    // A zero or negative delay skips the timer.
    if (campaign->delay() > 0) {
        auto self = manager();
        scheduleDelayedDisplay(campaign, [self](platform::OneShotTimer& t) { self->timerFired(t); });
    } else {
        handleStandardCampaignOnMain(campaign);
    }
    return false;
}

void OLEvaluationCampaignManager::timerFired(platform::OneShotTimer& timer) { handleTimerCampaign(timer); }

void OLEvaluationCampaignManager::handleStandardCampaign(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    if (!campaign) return;
    // Held until the chain ends, so no other native alert comes between its alerts.
    if (!OLCampaignManager::manager()->claimNativeDisplay(campaign)) return;
    offerToInbox(campaign);
    saveCampaignLog(OLLogNameInAppDisplayed, identifierOf(campaign));

    using C = OLCampaignContents;
    auto alert = alertOf(campaign, &C::globalTitle, &C::globalContents, &C::globalDismiss, {&C::globalPos, &C::globalNeg});
    auto self = manager();
    // Neither answer ends the sequence here; the claim passes on to the second alert.
    alert.onOther = [self, campaign](int index) {
        if (index == 0) {
            saveCampaignLog(OLLogNameInAppEvaluationPosPressed, identifierOf(campaign));
            self->handlePositiveChoiceWithCampaign(campaign);
        } else {
            saveCampaignLog(OLLogNameInAppEvaluationNegPressed, identifierOf(campaign));
            self->handleNegativeChoiceWithCampaign(campaign);
        }
    };
    platform::AlertPresenter::shared().show(std::move(alert));
}

void OLEvaluationCampaignManager::handlePositiveChoiceWithCampaign(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    using C = OLCampaignContents;
    auto alert = alertOf(campaign, &C::posTitle, &C::posContents, &C::posDismiss, {&C::posRate});
    auto self = manager();
    auto contents = campaign->contents();
    // Read before the alert is shown; missing contents or a missing address become an empty
    // string.
    std::string rateUrl = contents ? contents->posRateUrl().value_or("") : std::string();
    alert.onOther = [self, campaign, rateUrl](int) {
        saveCampaignLog(OLLogNameInAppEvaluationRatePressed, identifierOf(campaign));
        // The press is logged and the chain ended even when the address cannot be opened, so the
        // claim is not left held.
        if (platform::Application::shared().canOpenURL(rateUrl)) OLGeneralManager::openUrl(rateUrl);
        self->endSequence(campaign);
    };
    platform::AlertPresenter::shared().show(std::move(alert));
}

void OLEvaluationCampaignManager::handleNegativeChoiceWithCampaign(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    using C = OLCampaignContents;
    // With no further buttons, the cancel callback set by alertOf is what ends this branch.
    auto alert = alertOf(campaign, &C::negTitle, &C::negContents, &C::negDismiss, {});
    platform::AlertPresenter::shared().show(std::move(alert));
}

void OLEvaluationCampaignManager::endSequence(const OLCampaign::Ptr& campaign) {
    OL_ASSERT_MAIN_THREAD();
    manageEndCampaign(campaign);
    OLCampaignManager::manager()->nativeCampaignGetDismiss();
}

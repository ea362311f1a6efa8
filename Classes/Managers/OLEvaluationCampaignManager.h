// Rating prompt campaigns ("evaluation"): a first alert asks whether the user
// likes the application; a positive answer leads to an alert offering to rate
// it, a negative one to an alert that only acknowledges. The whole chain holds
// the one-native-alert-at-a-time gate, and the end-of-display rule runs once,
// when the chain ends.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "Managers/OLCampaignManager.h"
#include "Platform/AlertPresenter.h"
#include "Platform/OneShotTimer.h"

// Exported user-defaults keys and values of the rating prompt that nothing in
// the library reads.
extern const char* const OLUserDefaultsEvaluationLaunchCountKey;
extern const char* const OLUserDefaultsEvaluationAnsweredKey;
extern const char* const OLUserDefaultsReminderDateKey;
extern const char* const OLLocalReminderNotificationKey;  // "localReminder"
// The review page of an application in the store; "%@" is its store identifier.
extern const char* const OLAppStoreURL;

class OLEvaluationCampaignManager : public OLCampaignManager {
public:
    using Ptr = std::shared_ptr<OLEvaluationCampaignManager>;
    static Ptr manager();

    // Routing thread. Schedules the display (after the delay); always false.
    bool showCampaign(const OLCampaign::Ptr& campaign) override;
    // The delay timer's callback (main queue); its user information is the campaign.
    void timerFired(platform::OneShotTimer& timer);
    // Main thread: shows the first alert now, or queues the campaign behind the one on screen.
    void handleStandardCampaign(const OLCampaign::Ptr& campaign) override;
    // Main thread: the second alert after a positive, or a negative, first answer.
    void handlePositiveChoiceWithCampaign(const OLCampaign::Ptr& campaign);
    void handleNegativeChoiceWithCampaign(const OLCampaign::Ptr& campaign);

private:
    using Text = const std::optional<std::string>& (OLCampaignContents::*)() const;
    // An alert of the chain from the contents' texts (a missing text is empty,
    // every further button keeps its position); its cancel button ends the chain.
    static platform::AlertRequest alertOf(const OLCampaign::Ptr& campaign, Text title, Text message, Text dismiss,
                                          std::initializer_list<Text> others);
    // The last alert of the chain went away: the end-of-display rule, then the gate.
    void endSequence(const OLCampaign::Ptr& campaign);
};

// Inbox messages of the reliability tests, made the same way by the earlier
// launch (the seeding child) and by the launch that finds its files damaged.
#pragma once

#include <string>

#include "Model/OLCampaign.h"
#include "Platform/UserNotifications.h"
#include "Platform/Value.h"

namespace reliabilitytest {

// A displayed campaign that is kept (it has no trigger).
inline OLCampaign::Ptr inboxCampaign(const std::string& identifier) {
    using platform::Dictionary;
    using platform::Value;
    return OLCampaign::fromDictionary(Value(Dictionary{{"identifier", identifier}, {"name", "Kept"}, {"type", "classic"},
                                                       {"contents", Value(Dictionary{{"message_title", "Kept"}})}}));
}

// A delivered notification of the library (its payload has an "OL" dictionary).
inline platform::UserNotification inboxPush(const std::string& identifier) {
    using platform::Dictionary;
    using platform::Value;
    platform::UserNotification n;
    n.request.identifier = identifier;
    n.request.title = "Title";
    n.request.body = "Body";
    n.request.userInfo = Value(Dictionary{{"OL", Value(Dictionary{{"i", "camp-" + identifier}})},
                                          {"aps", Value(Dictionary{{"alert", "Body"}})}});
    return n;
}

}  // namespace reliabilitytest

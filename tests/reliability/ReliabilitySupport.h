// Shared by the reliability tests: the store check of the crash-consistency
// tool, and a campaign that is stored (it has a trigger) and never shown.
#pragma once

#include "Platform/Json.h"
#include "Platform/Value.h"
#include "crashcheck/StoreCheck.h"

namespace reliabilitytest {

using olcrashcheck::integrity;

inline platform::Value storedCampaign() {
    return platform::json::parse(R"({"identifier": "camp-1", "name": "Sale", "type": "nothing",
        "contents": {"message_title": "Sale"},
        "triggers_conf": {"every_time": false, "boolean_logic": "and", "triggers": [
            {"boolean_logic": "and", "events_conf": [{"identifier": "c", "threshold": 3, "operator": ">=",
                "event": {"name": "item_viewed", "type": 2}}]}]}})")
        .value();
}

}  // namespace reliabilitytest

// Helpers of the campaign engine tests: campaigns in the backend's form, a
// host delegate that records the parameters it is handed, and a fixture that
// configures the library against the loopback backend on the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "delivery/DeliveryFixture.h"
#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLClassicCampaignManager.h"
#include "Managers/OLDatabaseManager.h"
#include "Managers/OLLog.h"
#include "Model/OLCampaign.h"
#include "Platform/Application.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "Platform/testing/AlertPresenter.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Device.h"
#include "Platform/testing/UrlOpening.h"
#include "Services/OLRequestManager.h"
#include "support/RequestManagerView.h"

namespace enginetest {

using platform::Dictionary;
using platform::Value;

// Text that does not parse fails the test but does not stop it: the text is printed and the caller
// goes on with a null value.
inline Value json(const std::string& text) {
    auto v = platform::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// Seconds since 1970 of the manual clock's start (2026-01-01 00:00:00 UTC).
constexpr double kClockStart = 1767225600.0;

// An event condition: `count` logs of `name` (type 2 unless given) with an operator.
struct Condition {
    std::string identifier = "c";
    std::string name;
    // An empty operator is left out of the JSON altogether, which lets a test serve a condition
    // that has none.
    std::string op = ">=";
    int threshold = 1;
    std::int64_t type = 2;
    Value detailString;  // text or null
    Value detailHash;    // dictionary or null
    Value count;         // the count as received, or null
    // Optional parts are written only when set, so a null field means a missing key and not a JSON
    // null. condition("item_viewed", 3) gives identifier "c", threshold 3, operator ">=" and an
    // event of that name with type 2, with no "count" and no details.
    Value toJSON() const {
        Dictionary event{{"name", name}, {"type", type}};
        if (!detailString.isNull()) event["detail_string"] = detailString;
        if (!detailHash.isNull()) event["detail_hash"] = detailHash;
        Dictionary c{{"identifier", identifier}, {"threshold", threshold}, {"event", Value(std::move(event))}};
        if (!op.empty()) c["operator"] = op;
        if (!count.isNull()) c["count"] = count;
        return Value(std::move(c));
    }
};

// Sets the four fields tests vary most. The type stays 2 and the details and count stay null; a
// test that needs them sets them on the returned value.
inline Condition condition(std::string name, int threshold, std::string op = ">=", std::string identifier = "c") {
    Condition c;
    c.identifier = std::move(identifier);
    c.name = std::move(name);
    c.op = std::move(op);
    c.threshold = threshold;
    return c;
}

// A native alert campaign in the backend's form: three buttons (url,
// parameters, section), a dismiss button, a window around the clock's start.
struct TestCampaign {
    // Also the key under which answerOf() serves the campaign, so two definitions in one answer
    // need different identifiers.
    std::string identifier = "camp-1";
    std::string type = "classic";
    int delay = 0;
    // Written as "every_time" inside "triggers_conf", so it has no effect when `triggers` is
    // false.
    bool recurrent = false;
    // When false, the whole "triggers_conf" is left out, and the unless events and the recurrence
    // go with it.
    bool triggers = true;
    std::string triggersLogic = "and";
    // The outer list holds one entry per trigger, the inner list the conditions of that trigger.
    // By default there is one trigger with one condition, "item_viewed" logged at least 3 times.
    std::vector<std::vector<Condition>> conditionGroups{{condition("item_viewed", 3)}};
    std::vector<std::string> groupLogic;  // per trigger; "and" when missing
    std::vector<std::pair<std::string, std::string>> unlessEvents;  // (name, detail_string or "")
    std::string unlessLogic = "or";
    // The default window runs from one day before the clock's start to 30 days after it:
    // 1767139200 to 1769817600. A test that advances the clock further leaves the window.
    Value startDate = Value(kClockStart - 86400);
    Value endDate = Value(kClockStart + 30 * 86400);
    // Null by default, and then left out of the JSON like a null start or end date.
    Value startInstant, endInstant;

    // Builds a fresh value on every call, so a test may change the result, as the rating and local
    // notification helpers do, without touching the definition.
    Value toJSON() const {
        Dictionary buttons0{{"identifier", "btn-url"}, {"text", "See offer"}, {"action", "url"},
                            {"url", "https://shop.example/offer"}};
        Dictionary buttons1{{"identifier", "btn-params"}, {"text", "Open cart"}, {"action", "parameters"},
                            {"parameters", Value(Dictionary{{"screen", "cart"}, {"coupon", 10}})}};
        Dictionary buttons2{{"identifier", "btn-section"}, {"text", "Later"}, {"action", "section"}, {"section", 2}};
        Dictionary contents{{"message_title", "Spring sale"},
                            {"message_contents", "Everything at half price"},
                            {"dismiss_btn", "No thanks"},
                            {"buttons", Value(platform::Array{Value(buttons0), Value(buttons1), Value(buttons2)})}};
        Dictionary c{{"identifier", identifier}, {"name", "Sale"}, {"type", type}, {"delay", delay},
                     {"contents", Value(std::move(contents))}};
        if (!startDate.isNull()) c["start_date"] = startDate;
        if (!endDate.isNull()) c["end_date"] = endDate;
        if (!startInstant.isNull()) c["start_instant"] = startInstant;
        if (!endInstant.isNull()) c["end_instant"] = endInstant;
        if (triggers) {
            platform::Array list;
            for (std::size_t i = 0; i < conditionGroups.size(); ++i) {
                platform::Array confs;
                for (auto& cond : conditionGroups[i]) confs.push_back(cond.toJSON());
                Dictionary t{{"events_conf", Value(std::move(confs))}};
                // `groupLogic` may be shorter than the list of triggers. With two triggers and
                // {"or"}, the first gets "or" and the second falls back to "and".
                t["boolean_logic"] = i < groupLogic.size() ? groupLogic[i] : std::string("and");
                list.push_back(Value(std::move(t)));
            }
            // "boolean_logic" appears on two levels: here it stands beside the list of triggers,
            // and inside each trigger beside its conditions.
            Dictionary conf{{"every_time", recurrent}, {"boolean_logic", triggersLogic},
                            {"triggers", Value(std::move(list))}};
            // With no unless events the key is absent, not an empty list.
            if (!unlessEvents.empty()) {
                platform::Array events;
                for (auto& [name, detail] : unlessEvents) {
                    Dictionary e{{"name", name}, {"type", 2}};
                    // An empty detail means the event carries no "detail_string", so a test cannot
                    // ask for an empty text here.
                    if (!detail.empty()) e["detail_string"] = detail;
                    events.push_back(Value(std::move(e)));
                }
                conf["unless_events"] = Value(Dictionary{{"boolean_logic", unlessLogic}, {"events", Value(std::move(events))}});
            }
            c["triggers_conf"] = Value(std::move(conf));
        }
        return Value(std::move(c));
    }
    // Goes through the same JSON the backend would serve, so a campaign made here is parsed like a
    // fetched one.
    OLCampaign::Ptr campaign() const { return OLCampaign::fromDictionary(toJSON()); }
};

// The backend's answer: identifier -> campaign.
inline Value answerOf(const std::vector<TestCampaign>& defs) {
    // Two definitions with one identifier collapse into one, and the later wins. An empty list
    // gives an empty dictionary, an answer without campaigns.
    Dictionary d;
    for (auto& s : defs) d[s.identifier] = s.toJSON();
    return Value(std::move(d));
}

// A host delegate that records every parameters call.
class RecordingHost : public OLOstrelsoftDelegate {
public:
    // Tells the library which operations this host takes. The parameters call is always among
    // them; the link call only once a test has set `opensLinks`, and other operations are
    // declined.
    bool respondsToHost(HostOperation op) const override {
        return op == HostOperation::ShouldHandleParameters ||
               (opensLinks && op == HostOperation::NotificationHandleOpenURLWithCompletion);
    }
    void ostrelsoftShouldHandleParameters(const Value& parameters, const std::optional<std::string>& actionIdentifier,
                                          const std::optional<std::string>&, std::function<void()> completion) override {
        // `calls` and `actions` grow together, a missing action being kept as "", so the same
        // index in both lists belongs to the same call.
        calls.push_back(parameters);
        actions.push_back(actionIdentifier.value_or(""));
        // The completion may be empty, so it is checked first. It runs at once, after the call has
        // been recorded.
        if (completion) completion();
    }
    void ostrelsoftNotificationHandleOpenURLWithCompletion(std::function<void()> completion) override {
        linkCalls++;
        if (completion) completion();
    }
    bool opensLinks = false;
    std::vector<Value> calls;
    std::vector<std::string> actions;
    int linkCalls = 0;
};

// Base of the campaign tests. A test calls start() once, then alternates event() or taps with
// reads of the screen, the logs and the store. Both start() and event() settle before they return,
// so the reads that follow see the finished state.
class EngineTest : public oltest::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        platform::testing::setBackgroundTimeAllowance(1000);
    }
    // These accessors ask for the shared instance on each call instead of keeping a pointer in the
    // fixture.
    static std::shared_ptr<OLAutomaticCampaignManager> engine() { return OLAutomaticCampaignManager::manager(); }
    static std::shared_ptr<OLCampaignManager> base() { return OLCampaignManager::manager(); }
    static std::shared_ptr<OLRequestManager> rm() { return OLRequestManager::sharedRequestManager(); }

    // Configures with automatic integration, then launches (the first campaigns fetch goes out).
    void start(const std::vector<TestCampaign>& served) {
        // The answer must be in place before the launch, because the launch sends the first fetch.
        // A campaign set later is seen only after another fetch.
        backend_->setCampaigns(answerOf(served));
        // A failed ASSERT leaves start() but not the test that called it, which then runs on
        // without a launch.
        ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
        platform::testing::launchApplication();
        settle();
    }
    // Logs one event and lets its consequences play out, so an alert that is due without a delay
    // is already on screen when this returns. To reach a threshold of 3, call it three times.
    void event(const std::string& name, const Value& details = Value()) {
        ASSERT_TRUE(OLOstrelsoft::logEventWithName(Value(name), details));
        settle();
    }
    // Details of the library's logs named `name` handed to intake, in order.
    std::vector<Value> logDetails(const std::string& name) {
        // Returns the details of every matching log, repeats included, so a comparison with a
        // one-entry list also proves that the log was written only once.
        std::vector<Value> out;
        for (auto& log : OLRequestManagerTestView::acceptedLogs())
            if (log->name() == name) out.push_back(log->details());
        return out;
    }
    // Names of the campaign logs (display, dismissal, triggers, cancels, receipts) in order.
    std::vector<std::string> campaignLogNames() {
        // Logs outside this set, such as the events a test logs itself, are left out, so a test
        // can compare the exact order of the campaign logs.
        static const std::set<std::string> names{OLLogNameInAppDisplayed, OLLogNameInAppDismissed,
                                                 OLLogNameTriggersReached, OLLogNameUnlessConditionsReached,
                                                 OLLogNameDidReceiveTheCampaign};
        std::vector<std::string> out;
        // A log may have no name; that is checked before the name is read.
        for (auto& log : OLRequestManagerTestView::acceptedLogs())
            if (log->name() && names.count(*log->name())) out.push_back(*log->name());
        return out;
    }
    static std::vector<std::string> shownList() {
        std::vector<std::string> out;
        // Reads the list from the saved defaults rather than from a manager, so it shows what was
        // really stored. Before the first campaign has ended there may be no list, and the result
        // is empty.
        Value list = platform::UserDefaults::standard()->objectForKey(OLShownCampaignsKey);
        if (auto* a = list.array())
            for (auto& v : *a) out.push_back(v.stringOr());
        return out;
    }
    // Empty when no alert is showing, so it can be used directly as a condition.
    static std::optional<platform::ShownAlert> onScreen() { return platform::testing::alertOnScreen(); }
    // The URLs the application opened, in order.
    static std::vector<std::string> openedURLs() {
        // The recorder also holds attempts that did not open; those are filtered out here.
        std::vector<std::string> out;
        for (auto& u : platform::testing::openedURLs())
            if (u.opened) out.push_back(u.url);
        return out;
    }
    static bool stored(const std::string& id) { return OLCampaign::campaignWithId(id) != nullptr; }
    // Walks from the campaign to its trigger and then to the condition, and gives null as soon as
    // a step is missing or an index is out of range. `trigger` counts the triggers and `index` the
    // conditions inside that one, both from 0.
    static std::shared_ptr<OLEventConf> storedCondition(const std::string& id, std::size_t trigger = 0,
                                                        std::size_t index = 0) {
        auto c = OLCampaign::campaignWithId(id);
        if (!c || !c->triggersConf() || !c->triggersConf()->triggers()) return nullptr;
        auto& triggers = *c->triggersConf()->triggers();
        if (trigger >= triggers.size() || !triggers[trigger]->eventsConf()) return nullptr;
        auto& confs = *triggers[trigger]->eventsConf();
        return index < confs.size() ? confs[index] : nullptr;
    }
    // The count of the first condition of the stored campaign.
    static std::int64_t storedCount(const std::string& id, std::size_t trigger = 0, std::size_t index = 0) {
        // A missing campaign or condition gives -1, which a test can tell from a stored count of
        // 0.
        auto c = storedCondition(id, trigger, index);
        return c ? c->count() : -1;
    }
};

}  // namespace enginetest

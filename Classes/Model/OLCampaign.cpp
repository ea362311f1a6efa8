/*
 * Maps a campaign and its child objects to named properties, SQL tables and JSON text, and decides
 * when an event condition fires. For each class, describe() ties property names to fields, and two
 * name lists pick the ones used for comparison and for storage, so a renamed property has to
 * change in all of these and in its table's column. Child objects have tables of their own, linked
 * through a campaign identifier column. Firing depends on counters held in each condition and on
 * one area state shared by the whole process, which is read and replaced under a mutex.
 */
#include "Model/OLCampaign.h"

#include <algorithm>

#include "App/OLNotificationPayload.h"
#include "Managers/OLGeneralManager.h"
#include "Utils/OLJSONLib.h"
#include "Platform/Mutex.h"

using platform::Dictionary;
using platform::Value;
using platform::model::Model;
using platform::model::Property;
using platform::model::prop;
using platform::model::withExportGetter;
using platform::model::withSetter;

// The pointer is const as well as the text, so a key cannot be redirected at run time. In C++ such
// a constant is private to its source file unless an earlier declaration marks it extern.
#define OL_CONSTANT(name, value) const char* const name = value
OL_CONSTANT(OLCampaignContentMessageTitleKey, "message_title");
OL_CONSTANT(OLCampaignContentMessageContentsKey, "message_contents");
OL_CONSTANT(OLCampaignContentDismissButtonKey, "dismiss_btn");
OL_CONSTANT(OLCampaignContentButtonsKey, "buttons");
OL_CONSTANT(OLCampaignContentButtonIdentifierKey, "identifier");
OL_CONSTANT(OLCampaignContentButtonActionKey, "action");
OL_CONSTANT(OLCampaignContentButtonSectionKey, "section");
OL_CONSTANT(OLCampaignContentButtonUrlKey, "url");
OL_CONSTANT(OLCampaignContentButtonParametersKey, "parameters");
OL_CONSTANT(OLCampaignContentTextKey, "text");
OL_CONSTANT(OLCampaignContentCancelButtonIdentifier, "OLCancelBtn");
OL_CONSTANT(OLCampaignInAppContentUrlKey, "inapp_content_url");
OL_CONSTANT(OLCampaignInAppContentAutoDisplayKey, "inapp_content_auto_display");
OL_CONSTANT(OLCampaignInAppContentTitleKey, "inapp_content_title");
OL_CONSTANT(OLCampaignInAppCustomParamsKey, "inapp_parameters");
OL_CONSTANT(OLCampaignEvaluationGlobalTitleKey, "global_title");
OL_CONSTANT(OLCampaignEvaluationGlobalContentsKey, "global_contents");
OL_CONSTANT(OLCampaignEvaluationGlobalDismissKey, "global_dismiss");
OL_CONSTANT(OLCampaignEvaluationGlobalPosKey, "global_pos");
OL_CONSTANT(OLCampaignEvaluationGlobalNegKey, "global_neg");
OL_CONSTANT(OLCampaignEvaluationPosTitleKey, "pos_title");
OL_CONSTANT(OLCampaignEvaluationPosContentsKey, "pos_contents");
OL_CONSTANT(OLCampaignEvaluationPosDismissKey, "pos_dismiss");
OL_CONSTANT(OLCampaignEvaluationPosRateKey, "pos_rate");
OL_CONSTANT(OLCampaignEvaluationPosRateUrlKey, "pos_rate_url");
OL_CONSTANT(OLCampaignEvaluationNegTitleKey, "neg_title");
OL_CONSTANT(OLCampaignEvaluationNegContentsKey, "neg_contents");
OL_CONSTANT(OLCampaignEvaluationNegDismissKey, "neg_dismiss");
OL_CONSTANT(OLCampaignEvaluationPosButtonValue, "OLPosBtn");
OL_CONSTANT(OLCampaignEvaluationNegButtonValue, "OLNegBtn");
OL_CONSTANT(OLCampaignEvaluationRateButtonValue, "OLRateBtn");
OL_CONSTANT(OLCampaignDelegateIdentifier, "OLDelegate");
OL_CONSTANT(OLCampaignSDKIdentifier, "OLSDK");
#undef OL_CONSTANT

namespace {

// Dictionaries that the store keeps as JSON text.
template <class C>
std::function<Value(const Model&)> jsonTextOf(const std::optional<Dictionary>& (C::*getter)() const) {
    // The returned function keeps only the member pointer, so one instance serves every object of
    // the class. The cast is unchecked: the model passed in must really be a C. An absent
    // dictionary and a failed JSON conversion both come out as an empty Value.
    return [getter](const Model& m) -> Value {
        const auto& d = (static_cast<const C&>(m).*getter)();
        if (!d) return {};
        auto text = OLJSONLib::JSONStringWithOptions(Value(*d), OLJSONWritingPrettyPrinted);
        return text ? Value(*text) : Value();
    };
}

// A value inside nested dictionaries; any level that is no dictionary reads as absent.
const Value& valueAt(const Value& root, std::initializer_list<const char*> path) {
    // Walks by pointer and returns a reference into root, so the caller must keep root alive while
    // it uses the result. With the path other, OL, c, the input {"other":{"OL":{"c":{"k":1}}}}
    // gives {"k":1}, while {"other":"x"} stops at OL because "x" is no dictionary. The kind of the
    // final value is not checked here, so callers test it themselves.
    const Value* v = &root;
    for (const char* key : path) {
        if (!v->isDictionary()) return platform::nullValue();
        v = &(*v)[key];
    }
    return *v;
}

// Accepts text or a number, so a field sent as 3 and one sent as "3" can both be stored as text.
// Other kinds, such as a dictionary, give no value rather than a converted one.
std::optional<std::string> textOf(const Value& v) {
    if (auto s = v.string()) return *s;
    if (v.isNumber()) return platform::model::textOfNumber(v);
    return std::nullopt;
}

// Allocated once and never deleted, so the mutex can still be locked while other static objects
// are being destroyed at exit. The initialisation of a function-local static is thread-safe in
// C++11 and later.
platform::Mutex& areaStateMutex() {
    static auto* m = new platform::Mutex;
    return *m;
}

// The reference is valid to use only while areaStateMutex() is held. Code that needs the state for
// longer copies it out, as checkIfTriggered() does. It is never deleted, for the same reason as
// the mutex.
OLAreaState& areaStateSlot() OL_REQUIRES(areaStateMutex()) {
    static auto* s = new OLAreaState;
    return *s;
}

}  // namespace

// ---------------------------------------------------------------- OLCampaign

std::vector<platform::model::Property> OLCampaign::describe() {
    // The strings here are the vocabulary of the two name lists below. A name used in a list but
    // not described here has no field behind it.
    return {
        prop("identifier", &OLCampaign::identifier_),
        prop("name", &OLCampaign::name_),
        prop("type", &OLCampaign::type_),
        prop("startDate", &OLCampaign::startDate_),
        prop("endDate", &OLCampaign::endDate_),
        prop("startInstant", &OLCampaign::startInstant_),
        prop("endInstant", &OLCampaign::endInstant_),
        prop("delay", &OLCampaign::delay_),
        prop("isTriggered", &OLCampaign::isTriggered_),
        prop("hasScheduledMessage", &OLCampaign::hasScheduledMessage_),
        prop("contents", &OLCampaign::contents_),
        prop("triggersConf", &OLCampaign::triggersConf_),
    };
}

const platform::model::ClassInfo& OLCampaign::classInfoStatic() {
    return OLMakeClassInfo<OLCampaign>("OLCampaign", &OLCampaign::describe);
}

// Covers the nested contents and triggersConf as well as the plain fields, so a campaign whose
// texts or triggers differ counts as different even when its own columns match.
OLPropertyNames OLCampaign::propertyNamesToCompare() {
    return std::vector<std::string>{"name",         "type",       "startDate",    "endDate",
                                    "startInstant", "endInstant", "identifier",   "contents",
                                    "triggersConf", "isTriggered", "hasScheduledMessage", "delay"};
}
// Leaves out contents and triggersConf, because those objects have their own tables and no column
// in Campaigns.
OLPropertyNames OLCampaign::propertyNamesForLocalStorage() {
    return std::vector<std::string>{"name",       "type",        "startDate",           "endDate", "startInstant",
                                    "endInstant", "identifier",  "isTriggered", "hasScheduledMessage", "delay"};
}
std::optional<std::string> OLCampaign::tableName() { return std::string("Campaigns"); }
// Column names are the snake_case form of the stored property names, for example
// hasScheduledMessage becomes has_scheduled_message. A property added to the storage list
// therefore needs a matching column here. A plain CREATE TABLE fails in SQL when the table already
// exists, so this statement is for a database that does not have it yet.
std::optional<std::string> OLCampaign::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `Campaigns` (`identifier` TEXT, `name` TEXT, `start_date` TEXT, `end_date` TEXT, "
        "`start_instant` TEXT, `end_instant` TEXT, `type` TEXT, `is_triggered` INTEGER, `has_scheduled_message` "
        "INTEGER, `delay` INTEGER, PRIMARY KEY(`identifier`));");
}

// The presence of an alert inside the aps part is the whole test. A payload that is no dictionary,
// or whose aps part is none, gives false instead of an error, thanks to valueAt().
bool OLCampaign::isScheduleCampaign(const Value& payload) {
    return !valueAt(payload, {OLServerKeyOstrelAppNotificationApsKey, OLServerKeyOstrelAppNotificationAlertKey}).isNull();
}

// Brings two payload shapes to one result with up to three entries. The shape decides what counts
// as the notification information; the opening parameters and the URL come from the same nested
// dictionary in both cases.
Dictionary OLCampaign::parseCustomParameterForNotification(const Value& payload) {
    Value info, opening, url;
    if (isScheduleCampaign(payload)) {
        // With an alert present the whole payload is passed on, so the aps part stays available
        // next to the nested dictionary.
        info = payload;
        opening = valueAt(payload, {OLServerKeyOstrelAppNotificationDict, OLServerKeyOstrelAppNotificationCustomParams});
        url = valueAt(payload, {OLServerKeyOstrelAppNotificationDict, OLServerKeyOstrelAppNotificationURL});
    } else {
        // Without an alert only the nested dictionary is passed on. If it is missing, info is null
        // and the two lookups below also end in null, so the result is an empty dictionary.
        info = valueAt(payload, {OLServerKeyOstrelAppNotificationDict});
        opening = valueAt(info, {OLServerKeyOstrelAppNotificationCustomParams});
        url = valueAt(info, {OLServerKeyOstrelAppNotificationURL});
    }
    // Null parts are left out rather than stored as null, so a caller can test for the presence of
    // a key.
    Dictionary out;
    if (!info.isNull()) out["notificationInfo"] = info;
    if (!opening.isNull()) out["openingParameter"] = opening;
    if (!url.isNull()) out["urlInformation"] = url;
    return out;
}

// ---------------------------------------------------------------- OLCampaignContents

std::vector<platform::model::Property> OLCampaignContents::describe() {
    using C = OLCampaignContents;
    // A write-only property: assigning it spreads the dictionary over several fields through
    // setAps(), and reading it gives an empty Value. It appears in neither name list; the
    // dictionary itself is kept under apsIos, which is in both.
    Property aps;
    aps.name = "aps";
    aps.kind = platform::model::PropertyKind::Dictionary;
    aps.get = [](const Model&) { return Value(); };
    aps.set = [](Model& m, const Value& v) {
        static_cast<C&>(m).setAps(v.isDictionary() ? std::optional<Dictionary>(*v.dictionary()) : std::nullopt);
    };
    // The three dictionary properties wrapped in withExportGetter are handed out as JSON text,
    // which fits their TEXT columns. The wrapper replaces only the reading side, and the plain
    // getters still return dictionaries.
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("messageTitle", &C::messageTitle_),
        prop("messageContents", &C::messageContents_),
        prop("dismissBtn", &C::dismissBtn_),
        prop("buttons", &C::buttons_),
        prop("inappContentUrl", &C::inappContentUrl_),
        prop("inappContentAutoDisplay", &C::inappContentAutoDisplay_),
        withExportGetter(prop("inappParameters", &C::inappParameters_), jsonTextOf<C>(&C::inappParameters)),
        prop("inappTemplateAssetsUrl", &C::inappTemplateAssetsUrl_),
        prop("sdk_options", &C::sdk_options_),
        prop("url", &C::url_),
        prop("globalTitle", &C::globalTitle_),
        prop("globalContents", &C::globalContents_),
        prop("globalPos", &C::globalPos_),
        prop("globalNeg", &C::globalNeg_),
        prop("globalDismiss", &C::globalDismiss_),
        prop("posTitle", &C::posTitle_),
        prop("posContents", &C::posContents_),
        prop("posRate", &C::posRate_),
        prop("posDismiss", &C::posDismiss_),
        prop("posRateUrl", &C::posRateUrl_),
        prop("negTitle", &C::negTitle_),
        prop("negContents", &C::negContents_),
        prop("negDismiss", &C::negDismiss_),
        prop("authToken", &C::authToken_),
        aps,
        prop("message", &C::message_),
        prop("badge", &C::badge_),
        prop("sound", &C::sound_),
        withExportGetter(prop("customParams", &C::customParams_), jsonTextOf<C>(&C::customParams)),
        prop("category", &C::category_),
        withExportGetter(prop("apsIos", &C::apsIos_), jsonTextOf<C>(&C::apsIos)),
    };
}

const platform::model::ClassInfo& OLCampaignContents::classInfoStatic() {
    return OLMakeClassInfo<OLCampaignContents>("OLCampaignContents", &OLCampaignContents::describe);
}

// campaignIdentifier is left out, so two contents with the same texts and buttons match whichever
// campaign they belong to.
OLPropertyNames OLCampaignContents::propertyNamesToCompare() {
    return std::vector<std::string>{
        "messageTitle", "messageContents", "inappContentAutoDisplay", "inappParameters", "dismissBtn",
        "buttons",      "inappContentUrl", "globalPos",               "globalNeg",       "globalTitle",
        "globalContents", "globalDismiss", "posTitle",                "posContents",     "posDismiss",
        "posRate",      "posRateUrl",      "negTitle",                "negContents",     "negDismiss",
        "url",          "authToken",       "message",                 "badge",           "sound",
        "customParams", "inappTemplateAssetsUrl", "category",         "apsIos"};
}
// Differs from the comparison list in two places: buttons is missing because buttons are rows of
// their own table, and campaignIdentifier is added because it is the key that links this row to
// its campaign.
OLPropertyNames OLCampaignContents::propertyNamesForLocalStorage() {
    return std::vector<std::string>{
        "messageTitle", "messageContents", "inappContentAutoDisplay", "inappParameters", "dismissBtn",
        "inappContentUrl", "globalPos",    "globalNeg",               "globalTitle",     "globalContents",
        "globalDismiss", "posTitle",       "posContents",             "posDismiss",      "posRate",
        "posRateUrl",   "negTitle",        "negContents",             "negDismiss",      "url",
        "authToken",    "message",         "badge",                   "sound",           "customParams",
        "campaignIdentifier", "inappTemplateAssetsUrl", "category",   "apsIos"};
}
std::optional<std::string> OLCampaignContents::tableName() { return std::string("Contents"); }
// The primary key on campaign_identifier allows one contents row per campaign.
std::optional<std::string> OLCampaignContents::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `Contents` (`message_title` TEXT, `message_contents` TEXT, `inapp_content_auto_display` "
        "INTEGER, `inapp_parameters` TEXT, `inapp_content_url` TEXT, `dismiss_btn` TEXT, `global_pos` TEXT, "
        "`global_neg` TEXT, `global_title` TEXT, `global_contents` TEXT, `global_dismiss` TEXT, `pos_title` TEXT, "
        "`pos_dismiss` TEXT, `pos_contents` TEXT, `pos_rate` TEXT, `pos_rate_url` TEXT, `neg_title` TEXT, "
        "`neg_contents` TEXT, `neg_dismiss` TEXT, `url` TEXT, `auth_token` INTEGER, `message` TEXT, `badge` TEXT, "
        "`sound` INTEGER, `custom_params` TEXT, `inapp_template_assets_url` TEXT, `category` TEXT, `aps_ios` TEXT, "
        "`campaign_identifier` TEXT, PRIMARY KEY(`campaign_identifier`));");
}

// Derives the message, sound, badge, custom parameters and category from one aps dictionary, and
// keeps that dictionary whole in apsIos_. Each call overwrites all six fields, so nothing from an
// earlier notification survives. With no dictionary, customParams_ and apsIos_ become empty.
void OLCampaignContents::setAps(const std::optional<Dictionary>& aps) {
    Value a = aps ? Value(*aps) : Value();
    message_ = a["alert"];
    sound_ = textOf(a["sound"]);
    // The badge may arrive as a number or as text: 5 is taken directly, and "5" goes through the
    // text conversion. Anything else leaves b at 0, so a missing badge and a badge of 0 cannot be
    // told apart afterwards.
    const Value& badge = a["badge"];
    std::int64_t b = 0;
    if (badge.isNumber())
        b = *badge.intValue();
    else if (auto s = badge.string())
        b = platform::model::longLongValueOfText(*s);
    badge_ = static_cast<std::int32_t>(b);
    // This reference points into the local a, so the dictionary has to be copied into
    // customParams_ before the method returns. A value at this path that is no dictionary clears
    // customParams_.
    const Value& custom = valueAt(a, {"other", "OL", "c"});
    customParams_ = custom.isDictionary() ? std::optional<Dictionary>(*custom.dictionary()) : std::nullopt;
    category_ = textOf(a["category"]);
    apsIos_ = aps;
}

// ---------------------------------------------------------------- OLCampaignButton

std::vector<platform::model::Property> OLCampaignButton::describe() {
    using C = OLCampaignButton;
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("identifier", &C::identifier_),
        prop("text", &C::text_),
        prop("action", &C::action_),
        prop("url", &C::url_),
        prop("section", &C::section_),
        withExportGetter(prop("parameters", &C::parameters_), jsonTextOf<C>(&C::parameters)),
    };
}

const platform::model::ClassInfo& OLCampaignButton::classInfoStatic() {
    return OLMakeClassInfo<OLCampaignButton>("OLCampaignButton", &OLCampaignButton::describe, "identifier");
}

// The owning campaign is left out, so the same button in two campaigns matches.
OLPropertyNames OLCampaignButton::propertyNamesToCompare() {
    return std::vector<std::string>{"action", "url", "parameters", "section", "identifier", "text"};
}
OLPropertyNames OLCampaignButton::propertyNamesForLocalStorage() {
    return std::vector<std::string>{"action", "url", "parameters", "section", "identifier", "text",
                                    "campaignIdentifier"};
}
std::optional<std::string> OLCampaignButton::tableName() { return std::string("Buttons"); }
// There is no primary key, since a campaign can have several buttons and all their rows carry the
// same campaign_identifier.
std::optional<std::string> OLCampaignButton::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `Buttons` (`action` TEXT, `url` TEXT, `parameters` TEXT, `section` TEXT, `identifier` TEXT, "
        "`text` TEXT, `campaign_identifier` TEXT);");
}

// ---------------------------------------------------------------- OLCampaignTriggersConf

std::vector<platform::model::Property> OLCampaignTriggersConf::describe() {
    using C = OLCampaignTriggersConf;
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("everyTime", &C::everyTime_),
        prop("booleanLogic", &C::booleanLogic_),
        prop("forceDisplay", &C::forceDisplay_),
        prop("triggers", &C::triggers_),
        prop("geofencingAreas", &C::geofencingAreas_),
        prop("unlessEvents", &C::unlessEvents_),
    };
}

const platform::model::ClassInfo& OLCampaignTriggersConf::classInfoStatic() {
    return OLMakeClassInfo<OLCampaignTriggersConf>("OLCampaignTriggersConf", &OLCampaignTriggersConf::describe);
}

OLPropertyNames OLCampaignTriggersConf::propertyNamesToCompare() {
    return std::vector<std::string>{"everyTime", "booleanLogic", "triggers", "geofencingAreas", "forceDisplay",
                                    "unlessEvents"};
}
// The triggers, areas and unless-events are missing because each kind is stored in its own table
// under the same campaign identifier. Only the plain settings belong to this row.
OLPropertyNames OLCampaignTriggersConf::propertyNamesForLocalStorage() {
    return std::vector<std::string>{"campaignIdentifier", "everyTime", "booleanLogic", "forceDisplay"};
}
std::optional<std::string> OLCampaignTriggersConf::tableName() { return std::string("TriggersConfs"); }
std::optional<std::string> OLCampaignTriggersConf::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `TriggersConfs` (`campaign_identifier` TEXT, `every_time` INTEGER, `boolean_logic` TEXT, "
        "`force_display` TEXT, PRIMARY KEY(`campaign_identifier`));");
}

// ---------------------------------------------------------------- OLTrigger

std::vector<platform::model::Property> OLTrigger::describe() {
    using C = OLTrigger;
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("identifier", &C::identifier_),
        prop("booleanLogic", &C::booleanLogic_),
        prop("eventsConf", &C::eventsConf_),
    };
}

const platform::model::ClassInfo& OLTrigger::classInfoStatic() {
    return OLMakeClassInfo<OLTrigger>("OLTrigger", &OLTrigger::describe);
}

// Only the conditions and the way they are combined count; neither identifier is compared.
OLPropertyNames OLTrigger::propertyNamesToCompare() { return std::vector<std::string>{"eventsConf", "booleanLogic"}; }
// eventsConf is left to the EventConfs table, so this row holds just the link to the campaign and
// the logic.
OLPropertyNames OLTrigger::propertyNamesForLocalStorage() {
    return std::vector<std::string>{"campaignIdentifier", "booleanLogic"};
}
std::optional<std::string> OLTrigger::tableName() { return std::string("Triggers"); }
std::optional<std::string> OLTrigger::tableCreationRequest() {
    return std::string("CREATE TABLE `Triggers` (`campaign_identifier` TEXT, `boolean_logic` TEXT);");
}

// ---------------------------------------------------------------- OLEventConf

std::vector<platform::model::Property> OLEventConf::describe() {
    using C = OLEventConf;
    // The property is called operator while the field is op_, because operator is a reserved word
    // in C++. The name lists and the column use the property name.
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("identifier", &C::identifier_),
        prop("event", &C::event_),
        prop("operator", &C::op_),
        prop("threshold", &C::threshold_),
        prop("count", &C::count_),
        prop("triggered", &C::triggered_),
    };
}

const platform::model::ClassInfo& OLEventConf::classInfoStatic() {
    return OLMakeClassInfo<OLEventConf>("OLEventConf", &OLEventConf::describe);
}

// count and triggered are left out because they are progress, not definition: a condition that has
// counted 2 events still matches the same condition with a count of 0.
OLPropertyNames OLEventConf::propertyNamesToCompare() {
    return std::vector<std::string>{"event", "threshold", "operator", "identifier"};
}
// Here count and triggered are included, so progress outlives the process. The event is not, as
// events are rows of the Events table.
OLPropertyNames OLEventConf::propertyNamesForLocalStorage() {
    return std::vector<std::string>{"campaignIdentifier", "threshold", "operator", "count", "triggered", "identifier"};
}
std::optional<std::string> OLEventConf::tableName() { return std::string("EventConfs"); }
std::optional<std::string> OLEventConf::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `EventConfs` (`campaign_identifier` TEXT, `threshold` INTEGER, `count` INTEGER, `triggered` "
        "INTEGER, `operator` TEXT, `identifier` TEXT);");
}

// Replaces the state for every condition in the process, not for one object. The callbacks are
// swapped together under the lock, so a check never sees half of an old state and half of a new
// one.
void OLEventConf::setAreaState(OLAreaState state) {
    platform::MutexLock l(areaStateMutex());
    areaStateSlot() = std::move(state);
}

// Evaluates against a copy of the shared state. The lock covers only the copying, so the
// callbacks, the area lookup and save() run without it and cannot hold up a thread that calls
// setAreaState().
bool OLEventConf::checkIfTriggered() {
    OLAreaState state;
    {
        platform::MutexLock l(areaStateMutex());
        state = areaStateSlot();
    }
    return checkIfTriggered(state);
}

// Works as a latch: once fired, the condition stays true without looking at its count again,
// except that an IsInArea condition is released when the device is outside the area. While it is
// not fired, a recognised operator is tried first, then the area rule, then the count without an
// operator. For example, with ">=" and threshold 3, a count of 2 gives false and 3 gives true, and
// the result is saved.
bool OLEventConf::checkIfTriggered(const OLAreaState& areas) {
    static const char* const valid[] = {"<", "<=", "=", ">", ">="};
    bool validOperator = op_ && std::any_of(std::begin(valid), std::end(valid),
                                                   [&](const char* op) { return *op_ == op; });
    // Without geofencing an area condition is a counted one.
    bool geofencing = areas.geofencingActive ? areas.geofencingActive()
                                             : OLGeneralManager::sharedGeneralManager()->geoffencingActive();
    // An active geofencing state alone is not enough; the identifier must also be location_event.
    // A condition without an identifier never equals it and is handled by its count.
    bool areaCondition = identifier_ == std::optional<std::string>("location_event") && geofencing;
    bool namedInArea = event_ && event_->name() == std::optional<std::string>("IsInArea");
    // A lambda, so that the area lookup runs only where the answer matters. The event's detail
    // string is the area id. A missing callback, event or id, or an id with no known area, all
    // count as being outside.
    auto inside = [&] {
        if (!areas.isInside || !event_ || !event_->detailString()) return false;
        auto area = OLGeofencingArea::areaWithId(*event_->detailString());
        return area && areas.isInside(*area);
    };

    // Leaving the area clears the latch and saves that at once, so the next entry can fire again.
    // Conditions of other kinds return their stored true here, even if the count has since moved
    // past an "=" threshold.
    if (triggered_) {
        if (areaCondition && namedInArea && !inside()) {
            triggered_ = false;
            save();
        }
        return triggered_;
    }
    // An operator outside the five listed ones, such as "!=", is treated like a missing one and
    // falls through to the branches below. That check is also what lets the last else stand for
    // ">=". Note that "<" with threshold 3 already holds at a count of 0.
    if (validOperator) {
        const std::string& op = *op_;
        if (op == "<")
            triggered_ = count_ < threshold_;
        else if (op == "<=")
            triggered_ = count_ <= threshold_;
        else if (op == "=")
            triggered_ = count_ == threshold_;
        else if (op == ">")
            triggered_ = count_ > threshold_;
        else
            triggered_ = count_ >= threshold_;
    } else if (areaCondition) {
        // In this branch the count plays no part: only an event named IsInArea can fire, and only
        // while the device is inside its area.
        triggered_ = namedInArea && inside();
    } else if (count_ > 0 && count_ == threshold_) {
        // Kept as the backend expects: a condition without an operator lowers its threshold each time it fires.
        triggered_ = true;
        // With count 2 and threshold 2 the condition fires and the threshold becomes 1. This has
        // to happen before the save below, so that the flag and the new threshold are stored
        // together.
        threshold_ = threshold_ - 1;
    }
    // A false result needs no save: the flag was already false on this path, and the threshold
    // changes only when the condition fires.
    if (triggered_) save();
    return triggered_;
}

// ---------------------------------------------------------------- OLEvent

std::vector<platform::model::Property> OLEvent::describe() {
    using C = OLEvent;
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("name", &C::name_),
        prop("type", &C::type_),
        prop("detailString", &C::detailString_),
        withExportGetter(prop("detailHash", &C::detailHash_), jsonTextOf<C>(&C::detailHash)),
        prop("isUnlessEvent", &C::isUnlessEvent_),
        prop("unlessEventTriggered", &C::unlessEventTriggered_),
    };
}

const platform::model::ClassInfo& OLEvent::classInfoStatic() {
    return OLMakeClassInfo<OLEvent>("OLEvent", &OLEvent::describe);
}

OLPropertyNames OLEvent::propertyNamesToCompare() {
    return std::vector<std::string>{"campaignIdentifier", "name",          "type",
                                    "detailString",       "detailHash",    "isUnlessEvent",
                                    "unlessEventTriggered"};
}
// Storage reuses the comparison list, so a property added there is stored as well and needs a
// column in Events.
OLPropertyNames OLEvent::propertyNamesForLocalStorage() { return propertyNamesToCompare(); }
std::optional<std::string> OLEvent::tableName() { return std::string("Events"); }
std::optional<std::string> OLEvent::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `Events` (`campaign_identifier` TEXT, `name` TEXT, `is_unless_event` INTEGER, `type` INTEGER, "
        "`detail_string` TEXT, `detail_hash` TEXT, `unless_event_triggered` INTEGER);");
}

// ---------------------------------------------------------------- OLUnlessEvents

std::vector<platform::model::Property> OLUnlessEvents::describe() {
    using C = OLUnlessEvents;
    // The capture copies the default setter before it is replaced. Calling events.set from inside
    // the new function instead would make it call itself without end.
    Property events = prop("events", &C::events_);
    events.set = [inner = events.set](Model& m, const Value& v) {
        // Through the class's own setter, so every event is marked.
        OLUnlessEvents scratch;
        // The default setter does the conversion from Value into a temporary object, which keeps
        // unmarked events out of the real one. setEvents() then marks them and stores the list.
        inner(scratch, v);
        static_cast<C&>(m).setEvents(scratch.events_);
    };
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("booleanLogic", &C::booleanLogic_),
        events,
    };
}

const platform::model::ClassInfo& OLUnlessEvents::classInfoStatic() {
    return OLMakeClassInfo<OLUnlessEvents>("OLUnlessEvents", &OLUnlessEvents::describe);
}

// Keeps the rule that every event held here has its unless flag set; since that flag is stored
// with the event, it tells these rows from ordinary events in the shared Events table. Empty
// entries are skipped but stay in the list, and an absent list clears the field.
void OLUnlessEvents::setEvents(OLEvents events) {
    if (events)
        for (auto& e : *events)
            if (e) e->setIsUnlessEvent(true);
    events_ = std::move(events);
}

OLPropertyNames OLUnlessEvents::propertyNamesToCompare() { return std::vector<std::string>{"events", "booleanLogic"}; }
// events is left out because the events are written to the Events table, not to this one.
OLPropertyNames OLUnlessEvents::propertyNamesForLocalStorage() {
    return std::vector<std::string>{"booleanLogic", "campaignIdentifier"};
}
std::optional<std::string> OLUnlessEvents::tableName() { return std::string("UnlessEvents"); }
std::optional<std::string> OLUnlessEvents::tableCreationRequest() {
    return std::string("CREATE TABLE `UnlessEvents` (`campaign_identifier` TEXT, `boolean_logic` INTEGER)");
}

// ---------------------------------------------------------------- OLGeofencingArea

std::vector<platform::model::Property> OLGeofencingArea::describe() {
    using C = OLGeofencingArea;
    return {
        prop("campaignIdentifier", &C::campaignIdentifier_),
        prop("areaId", &C::areaId_),
        prop("latitude", &C::latitude_),
        prop("longitude", &C::longitude_),
        prop("radius", &C::radius_),
        prop("shouldBeMonitored", &C::shouldBeMonitored_),
    };
}

const platform::model::ClassInfo& OLGeofencingArea::classInfoStatic() {
    return OLMakeClassInfo<OLGeofencingArea>("OLGeofencingArea", &OLGeofencingArea::describe);
}

// shouldBeMonitored is compared too, so switching monitoring on or off makes an otherwise
// identical area count as different.
OLPropertyNames OLGeofencingArea::propertyNamesToCompare() {
    return std::vector<std::string>{"areaId", "latitude", "longitude", "radius", "shouldBeMonitored"};
}
OLPropertyNames OLGeofencingArea::propertyNamesForLocalStorage() {
    return std::vector<std::string>{"campaignIdentifier", "areaId", "latitude", "longitude", "radius",
                                    "shouldBeMonitored"};
}
std::optional<std::string> OLGeofencingArea::tableName() { return std::string("GeofencingAreas"); }
// Rows have no primary key, so one campaign can own several areas.
std::optional<std::string> OLGeofencingArea::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `GeofencingAreas` (`campaign_identifier` TEXT, `area_id` INTEGER, `latitude` REAL, "
        "`longitude` REAL, `radius` REAL, `should_be_monitored` BOOL);");
}

// Builds the platform region for this area and also changes the area: the limited radius is
// written back to the object, though not saved here. With radius 500 and maximum 200, both the
// region and the area get 200, and a later call with maximum 300 still yields 200. A radius below
// the maximum is left as it is.
platform::CircularRegion OLGeofencingArea::circularRegionWithMaximumRadius(double maximum) {
    radius_ = std::min(radius_, maximum);
    platform::CircularRegion region;
    region.center = {latitude_, longitude_};
    region.radius = radius_;
    // The region takes the area id as its identifier, which lets a region be matched to its area
    // again through areaWithId(). An area without an id gets an empty identifier.
    region.identifier = areaId_.value_or("");
    return region;
}

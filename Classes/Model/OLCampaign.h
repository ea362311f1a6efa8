// The campaign model graph: a campaign with its contents and buttons, and its
// trigger settings made of triggers (groups of event conditions), geofenced
// areas and unless-events. The store's operations on them (reads, save,
// delete, counter saves) are defined in Model/DataAccessObject.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Model/OLDefinitionTemplate/OLInappTemplate.h"
#include "Model/OLGenericModel.h"
#include "Platform/CircularRegion.h"
#include "Platform/Database.h"

class OLCampaignContents;
class OLCampaignButton;
class OLCampaignTriggersConf;
class OLTrigger;
class OLEventConf;
class OLEvent;
class OLUnlessEvents;
class OLGeofencingArea;

// Campaign content keys and button values.
extern const char* const OLCampaignContentMessageTitleKey;
extern const char* const OLCampaignContentMessageContentsKey;
extern const char* const OLCampaignContentDismissButtonKey;
extern const char* const OLCampaignContentButtonsKey;
extern const char* const OLCampaignContentButtonIdentifierKey;
extern const char* const OLCampaignContentButtonActionKey;
extern const char* const OLCampaignContentButtonSectionKey;
extern const char* const OLCampaignContentButtonUrlKey;
extern const char* const OLCampaignContentButtonParametersKey;
extern const char* const OLCampaignContentTextKey;
extern const char* const OLCampaignContentCancelButtonIdentifier;
extern const char* const OLCampaignInAppContentUrlKey;
extern const char* const OLCampaignInAppContentAutoDisplayKey;
extern const char* const OLCampaignInAppContentTitleKey;
extern const char* const OLCampaignInAppCustomParamsKey;
extern const char* const OLCampaignEvaluationGlobalTitleKey;
extern const char* const OLCampaignEvaluationGlobalContentsKey;
extern const char* const OLCampaignEvaluationGlobalDismissKey;
extern const char* const OLCampaignEvaluationGlobalPosKey;
extern const char* const OLCampaignEvaluationGlobalNegKey;
extern const char* const OLCampaignEvaluationPosTitleKey;
extern const char* const OLCampaignEvaluationPosContentsKey;
extern const char* const OLCampaignEvaluationPosDismissKey;
extern const char* const OLCampaignEvaluationPosRateKey;
extern const char* const OLCampaignEvaluationPosRateUrlKey;
extern const char* const OLCampaignEvaluationNegTitleKey;
extern const char* const OLCampaignEvaluationNegContentsKey;
extern const char* const OLCampaignEvaluationNegDismissKey;
extern const char* const OLCampaignEvaluationPosButtonValue;
extern const char* const OLCampaignEvaluationNegButtonValue;
extern const char* const OLCampaignEvaluationRateButtonValue;
extern const char* const OLCampaignDelegateIdentifier;
extern const char* const OLCampaignSDKIdentifier;

using OLCampaignButtons = std::optional<std::vector<std::shared_ptr<OLCampaignButton>>>;
using OLTriggers = std::optional<std::vector<std::shared_ptr<OLTrigger>>>;
using OLEventConfs = std::optional<std::vector<std::shared_ptr<OLEventConf>>>;
using OLEvents = std::optional<std::vector<std::shared_ptr<OLEvent>>>;
using OLGeofencingAreas = std::optional<std::vector<std::shared_ptr<OLGeofencingArea>>>;
using OLCampaigns = std::optional<std::vector<std::shared_ptr<class OLCampaign>>>;

// ---------------------------------------------------------------- OLCampaign

class OLCampaign : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLCampaign)
    OL_PROPERTY(std::optional<std::string>, identifier, setIdentifier)
    OL_PROPERTY(std::optional<std::string>, name, setName)
    OL_PROPERTY(std::optional<std::string>, type, setType)
    OL_PROPERTY(std::optional<platform::Date>, startDate, setStartDate)
    OL_PROPERTY(std::optional<platform::Date>, endDate, setEndDate)
    OL_PROPERTY(std::optional<std::string>, startInstant, setStartInstant)
    OL_PROPERTY(std::optional<std::string>, endInstant, setEndInstant)
    OL_PROPERTY(std::int64_t, delay, setDelay)
    OL_PROPERTY(bool, isTriggered, setIsTriggered)
    OL_PROPERTY(bool, hasScheduledMessage, setHasScheduledMessage)
    OL_PROPERTY(std::shared_ptr<OLCampaignContents>, contents, setContents)
    OL_PROPERTY(std::shared_ptr<OLCampaignTriggersConf>, triggersConf, setTriggersConf)

public:
    static std::vector<platform::model::Property> describe();

    // True when the payload has a value at "aps" then "alert".
    static bool isScheduleCampaign(const platform::Value& payload);
    // "notificationInfo", "openingParameter" and "urlInformation", each when present.
    static platform::Dictionary parseCustomParameterForNotification(const platform::Value& payload);

    // ---- data access
    // Every campaign, completed, ascending by identifier: empty for an empty table,
    // none when the read fails or a row does not map.
    static OLCampaigns allCampaigns();
    static Ptr campaignWithId(const std::string& identifier);
    // The campaigns whose is_triggered is 0, as allCampaigns.
    static OLCampaigns campaignsNotTriggered();
    // The same campaigns with what counting reads only: their trigger settings'
    // triggers, conditions and the conditions' events (no contents, areas or
    // unless-events). Saving one updates just those rows.
    static OLCampaigns campaignsNotTriggeredForCounting();
    // False for an identifier holding "+++", the separator of child identifiers:
    // such a campaign is never stored (its rows would mix with another's).
    static bool isStorableIdentifier(const std::string& identifier);
    // Insert when new, update when stored. An error, or none; `inserted`, when
    // given, tells whether the campaign was new to the store (the callers log
    // its receipt). An identifier that is not storable is refused with a debug line.
    std::optional<platform::DatabaseError> save(bool* inserted = nullptr);
    std::optional<platform::DatabaseError> createCampaign() { return createCampaignNew(true); }
    std::optional<platform::DatabaseError> updateCampaign() { return createCampaignNew(false); }
    std::optional<platform::DatabaseError> createCampaignNew(bool isNew);
    // Removes the campaign's rows from every table, its children included.
    void deleteRecord() override;
};

// ---------------------------------------------------------------- OLCampaignContents

class OLCampaignContents : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLCampaignContents)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, messageTitle, setMessageTitle)
    OL_PROPERTY(std::optional<std::string>, messageContents, setMessageContents)
    OL_PROPERTY(std::optional<std::string>, dismissBtn, setDismissBtn)
    OL_PROPERTY(OLCampaignButtons, buttons, setButtons)
    OL_PROPERTY(std::optional<std::string>, inappContentUrl, setInappContentUrl)
    OL_PROPERTY(bool, inappContentAutoDisplay, setInappContentAutoDisplay)
    OL_PROPERTY(std::optional<platform::Dictionary>, inappParameters, setInappParameters)
    OL_PROPERTY(std::optional<std::string>, inappTemplateAssetsUrl, setInappTemplateAssetsUrl)
    OL_PROPERTY(std::shared_ptr<OLInappTemplate>, sdk_options, setSdk_options)
    OL_PROPERTY(std::optional<std::string>, url, setUrl)
    OL_PROPERTY(std::optional<std::string>, globalTitle, setGlobalTitle)
    OL_PROPERTY(std::optional<std::string>, globalContents, setGlobalContents)
    OL_PROPERTY(std::optional<std::string>, globalPos, setGlobalPos)
    OL_PROPERTY(std::optional<std::string>, globalNeg, setGlobalNeg)
    OL_PROPERTY(std::optional<std::string>, globalDismiss, setGlobalDismiss)
    OL_PROPERTY(std::optional<std::string>, posTitle, setPosTitle)
    OL_PROPERTY(std::optional<std::string>, posContents, setPosContents)
    OL_PROPERTY(std::optional<std::string>, posRate, setPosRate)
    OL_PROPERTY(std::optional<std::string>, posDismiss, setPosDismiss)
    OL_PROPERTY(std::optional<std::string>, posRateUrl, setPosRateUrl)
    OL_PROPERTY(std::optional<std::string>, negTitle, setNegTitle)
    OL_PROPERTY(std::optional<std::string>, negContents, setNegContents)
    OL_PROPERTY(std::optional<std::string>, negDismiss, setNegDismiss)
    OL_PROPERTY(std::optional<std::string>, authToken, setAuthToken)
    // The alert: a text, or the alert object unchanged.
    OL_PROPERTY(platform::Value, message, setMessage)
    OL_PROPERTY(std::int64_t, badge, setBadge)
    OL_PROPERTY(std::optional<std::string>, sound, setSound)
    OL_PROPERTY(std::optional<platform::Dictionary>, customParams, setCustomParams)
    OL_PROPERTY(std::optional<std::string>, category, setCategory)
    OL_PROPERTY(std::optional<platform::Dictionary>, apsIos, setApsIos)

public:
    static std::vector<platform::model::Property> describe();
    // Input only: fills message, sound, badge, customParams, category and apsIos; keeps nothing.
    void setAps(const std::optional<platform::Dictionary>& aps);
    std::optional<platform::Dictionary> aps() const { return std::nullopt; }

    static Ptr campaignContentsWithId(const std::string& campaignIdentifier);
};

// ---------------------------------------------------------------- OLCampaignButton

class OLCampaignButton : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLCampaignButton)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, identifier, setIdentifier)
    OL_PROPERTY(std::optional<std::string>, text, setText)
    OL_PROPERTY(std::optional<std::string>, action, setAction)
    OL_PROPERTY(std::optional<std::string>, url, setUrl)
    OL_PROPERTY(std::optional<std::string>, section, setSection)
    OL_PROPERTY(std::optional<platform::Dictionary>, parameters, setParameters)

public:
    static std::vector<platform::model::Property> describe();
    static OLCampaignButtons campaignButtonsWithId(const std::string& campaignIdentifier);
};

// ---------------------------------------------------------------- OLCampaignTriggersConf

class OLCampaignTriggersConf : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLCampaignTriggersConf)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(bool, everyTime, setEveryTime)
    OL_PROPERTY(std::optional<std::string>, booleanLogic, setBooleanLogic)
    OL_PROPERTY(bool, forceDisplay, setForceDisplay)
    OL_PROPERTY(OLTriggers, triggers, setTriggers)
    OL_PROPERTY(OLGeofencingAreas, geofencingAreas, setGeofencingAreas)
    OL_PROPERTY(std::shared_ptr<OLUnlessEvents>, unlessEvents, setUnlessEvents)

public:
    static std::vector<platform::model::Property> describe();
    static Ptr campaignTriggersConfWithId(const std::string& campaignIdentifier);
};

// ---------------------------------------------------------------- OLTrigger

class OLTrigger : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLTrigger)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, identifier, setIdentifier)
    OL_PROPERTY(std::optional<std::string>, booleanLogic, setBooleanLogic)
    OL_PROPERTY(OLEventConfs, eventsConf, setEventsConf)

public:
    static std::vector<platform::model::Property> describe();
    static OLTriggers triggerWithId(const std::string& campaignIdentifier);
};

// ---------------------------------------------------------------- OLEventConf

// What an area condition needs from geofencing: whether it is on (unset: the
// general manager's switch), and whether the device is inside an area (unset:
// no location is known, so it is inside none).
struct OLAreaState {
    std::function<bool()> geofencingActive;
    std::function<bool(const OLGeofencingArea&)> isInside;
};

class OLEventConf : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLEventConf)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, identifier, setIdentifier)
    OL_PROPERTY(std::shared_ptr<OLEvent>, event, setEvent)
    // `operator` is a C++ keyword: the property is `operator_()` / `setOperator()`.
public:
    const std::optional<std::string>& operator_() const { return op_; }
    void setOperator(std::optional<std::string> v) { op_ = std::move(v); }

private:
    std::optional<std::string> op_;

public:
    OL_PROPERTY(std::int64_t, threshold, setThreshold)
    OL_PROPERTY(std::int64_t, count, setCount)
    OL_PROPERTY(bool, triggered, setTriggered)

public:
    static std::vector<platform::model::Property> describe();
    // Re-evaluates the condition and saves it when it changes.
    bool checkIfTriggered();
    bool checkIfTriggered(const OLAreaState& areas);
    // How area conditions learn where the device is (set by the location layer).
    static void setAreaState(OLAreaState state);

    static OLEventConfs eventConfWithId(const std::string& triggerIdentifier);
    // Writes the condition's row (its counter and flag) back.
    void save();
};

// ---------------------------------------------------------------- OLEvent

class OLEvent : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLEvent)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, name, setName)
    OL_PROPERTY(std::int64_t, type, setType)
    OL_PROPERTY(std::optional<std::string>, detailString, setDetailString)
    OL_PROPERTY(std::optional<platform::Dictionary>, detailHash, setDetailHash)
    OL_PROPERTY(bool, isUnlessEvent, setIsUnlessEvent)
    OL_PROPERTY(bool, unlessEventTriggered, setUnlessEventTriggered)

public:
    static std::vector<platform::model::Property> describe();
    static Ptr eventWithId(const std::string& identifier, bool forUnlessEvents);
    static OLEvents eventsWithId(const std::string& campaignIdentifier, bool forUnlessEvents);
    static OLEvents unlessEventsWithEventName(const std::string& name);
    void save();
};

// ---------------------------------------------------------------- OLUnlessEvents

class OLUnlessEvents : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLUnlessEvents)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, booleanLogic, setBooleanLogic)

public:
    const OLEvents& events() const { return events_; }
    // Marks every event as an unless-event, then keeps the array.
    void setEvents(OLEvents events);
    static std::vector<platform::model::Property> describe();
    static Ptr unlessEventsWithId(const std::string& campaignIdentifier);

private:
    OLEvents events_;
};

// ---------------------------------------------------------------- OLGeofencingArea

class OLGeofencingArea : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLGeofencingArea)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, areaId, setAreaId)
    OL_PROPERTY(double, latitude, setLatitude)
    OL_PROPERTY(double, longitude, setLongitude)
    OL_PROPERTY(double, radius, setRadius)
    OL_PROPERTY(bool, shouldBeMonitored, setShouldBeMonitored)

public:
    static std::vector<platform::model::Property> describe();
    // A region centred on the area, its radius capped to `maximum` (the cap is kept in `radius`).
    platform::CircularRegion circularRegionWithMaximumRadius(double maximum);

    static OLGeofencingAreas allAreasWithId(const std::string& campaignIdentifier);
    static OLGeofencingAreas fencingAreasWithId(const std::string& campaignIdentifier);
    static Ptr areaWithId(const std::string& areaIdentifier);
};

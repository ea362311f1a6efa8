// A template's entry and exit animations: effect names and durations in
// seconds (the "delay" values; the read form caps them at 5).
#pragma once

#include "Model/OLGenericModel.h"

class OLAnimation : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLAnimation)
    OL_PROPERTY(std::optional<std::string>, effectEntry, setEffectEntry)
    OL_PROPERTY(std::optional<std::string>, effectExit, setEffectExit)
    OL_PROPERTY(platform::Value, delayEntry, setDelayEntry)
    OL_PROPERTY(platform::Value, delayExit, setDelayExit)
    // Received form only.
    OL_PROPERTY(std::optional<platform::Dictionary>, entry, setEntry)
    OL_PROPERTY(std::optional<platform::Dictionary>, exit, setExit)

public:
    static std::vector<platform::model::Property> describe();

    // The read form from an "animation" dictionary (another value: nothing given).
    static Ptr initWithAnimationOption(const platform::Value& option);

    platform::Dictionary receivedShape() const;
};

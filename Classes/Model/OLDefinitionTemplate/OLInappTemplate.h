// The template definition of a template campaign as it is received ("sdk_options"
// inside the contents) and stored in the "SdkOptions" table. The option objects
// are kept in their received shape; the layout records built from them belong
// to the in-app presentation.
#pragma once

#include "Model/OLGenericModel.h"

class OLInappTemplate : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLInappTemplate)
    OL_PROPERTY(std::optional<platform::Dictionary>, window, setWindow)
    OL_PROPERTY(std::optional<platform::Dictionary>, animation, setAnimation)
    OL_PROPERTY(std::optional<platform::Dictionary>, closeButton, setCloseButton)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, category, setCategory)
    OL_PROPERTY(std::optional<std::string>, type, setType)

public:
    static std::vector<platform::model::Property> describe();
};

// The template definition of a template campaign ("sdk_options" inside the
// contents): how its pop-up or banner is laid out, animated and closed.
//
// Two forms. The received form is what the model mapping builds from the
// backend's campaign: fields whose key was received, the sub-objects
// "overlay", "size", "corner", "entry" and "exit" kept as they came. The read
// form is what the constructors build (from a stored "SdkOptions" row or any
// dictionary of that shape): the split layout fields are filled and padding is
// in points. Either form is written to the store in the received shape (the
// storage row holds the option records as such dictionaries).
#pragma once

#include "Model/OLDefinitionTemplate/OLAnimation.h"
#include "Model/OLDefinitionTemplate/OLCloseButton.h"
#include "Model/OLDefinitionTemplate/OLWindow.h"
#include "Model/OLGenericModel.h"

class OLInappTemplate : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLInappTemplate)
    OL_PROPERTY(OLWindow::Ptr, window, setWindow)
    OL_PROPERTY(OLAnimation::Ptr, animation, setAnimation)
    OL_PROPERTY(OLCloseButton::Ptr, closeButton, setCloseButton)
    OL_PROPERTY(std::optional<std::string>, campaignIdentifier, setCampaignIdentifier)
    OL_PROPERTY(std::optional<std::string>, category, setCategory)
    // "banner", "embedded", anything else (or none): a pop-up.
    OL_PROPERTY(std::optional<std::string>, type, setType)

public:
    static std::vector<platform::model::Property> describe();

    // The read form from a "sdk_options"-shaped dictionary or a stored row
    // (option columns as JSON text); with no source only the identifier is set.
    static Ptr initWithSdkOption(const platform::Value& source, std::optional<std::string> campaignIdentifier);

    // The stored definition of a campaign, in the read form; none when there
    // is no row or the store fails. Not from inside a database callback.
    static Ptr campaignContentsWithId(const std::string& campaignIdentifier);
    // The stored definition of one embedded banner of the category (any
    // embedded one without a category or with an empty one); the first row
    // the store returns wins.
    static Ptr embeddedCampaignContentsWithCategory(const std::optional<std::string>& category);
};

// A template's close-button options. "appear_timeout" is seconds before the
// button shows, or the text "never" (read form: neverDisplay true, no time-out).
#pragma once

#include "Model/OLGenericModel.h"

class OLCloseButton : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLCloseButton)
    OL_PROPERTY(std::optional<std::string>, position, setPosition)
    OL_PROPERTY(platform::Value, visible, setVisible)
    OL_PROPERTY(std::optional<std::string>, floating, setFloating)
    OL_PROPERTY(platform::Value, appear_timeout, setAppear_timeout)
    // Read form only: a boolean number.
    OL_PROPERTY(platform::Value, neverDisplay, setNeverDisplay)

public:
    static std::vector<platform::model::Property> describe();

    // The read form from a "close_button" dictionary (another value: nothing given).
    static Ptr initWithCloseButton(const platform::Value& closeButton);
    // None for none or the null marker, else the object.
    static platform::Value nonNullObject(const platform::Value& object);

    platform::Dictionary receivedShape() const;
};

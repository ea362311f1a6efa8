// A template's window options: position, size, ratio, overlay, corners,
// time-out and padding.
#pragma once

#include "Model/OLDefinitionTemplate/OLCloseButton.h"
#include "Model/OLDefinitionTemplate/OLPadding.h"
#include "Model/OLGenericModel.h"

class OLWindow : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLWindow)
    OL_PROPERTY(std::optional<platform::Array>, allowed_positions, setAllowed_positions)
    OL_PROPERTY(platform::Value, overlayOpacity, setOverlayOpacity)
    OL_PROPERTY(std::optional<std::string>, overlayColor, setOverlayColor)
    // A value in (0, 1] is a fraction of the container, a larger one points.
    OL_PROPERTY(platform::Value, sizeHorizontal, setSizeHorizontal)
    OL_PROPERTY(platform::Value, sizeVertical, setSizeVertical)
    OL_PROPERTY(std::optional<std::string>, type, setType)
    OL_PROPERTY(std::optional<std::string>, cornerType, setCornerType)
    OL_PROPERTY(platform::Value, cornerRadius, setCornerRadius)
    OL_PROPERTY(std::optional<std::string>, position, setPosition)
    OL_PROPERTY(platform::Value, timeout, setTimeout)
    OL_PROPERTY(platform::Value, ratio, setRatio)
    OL_PROPERTY(OLPadding::Ptr, padding, setPadding)
    // Received form only: the sub-objects as they came.
    OL_PROPERTY(std::optional<platform::Dictionary>, overlay, setOverlay)
    OL_PROPERTY(std::optional<platform::Dictionary>, size, setSize)
    OL_PROPERTY(std::optional<platform::Dictionary>, corner, setCorner)
    OL_PROPERTY(OLCloseButton::Ptr, closeButton, setCloseButton)

public:
    static std::vector<platform::model::Property> describe();

    // The read form from a "window" dictionary (another value: nothing given).
    static Ptr initWithWindowOption(const platform::Value& option);

    platform::Dictionary receivedShape() const;
};

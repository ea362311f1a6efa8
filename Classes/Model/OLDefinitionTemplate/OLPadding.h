// A template window's margins: points in the read form ("px" values as they
// are, fractions of the screen converted), as received in the received form.
#pragma once

#include "Model/OLGenericModel.h"

class OLPadding : public OLGenericModel {
    OL_GENERIC_MODEL_CLASS(OLPadding)
    OL_PROPERTY(platform::Value, top, setTop)
    OL_PROPERTY(platform::Value, bottom, setBottom)
    OL_PROPERTY(platform::Value, left, setLeft)
    OL_PROPERTY(platform::Value, right, setRight)
    OL_PROPERTY(std::optional<std::string>, unit, setUnit)

public:
    static std::vector<platform::model::Property> describe();

    // The read form from a "padding" dictionary (none or another value: no sides given).
    static Ptr initWithPadding(const platform::Value& padding);
    // A fraction times the screen's width or height, in points.
    static double ratioWidthToPx(const platform::Value& ratio);
    static double ratioHeightToPx(const platform::Value& ratio);

    platform::Dictionary receivedShape() const;
    bool isReadForm() const { return readForm_; }

private:
    bool readForm_ = false;
};

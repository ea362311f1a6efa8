/*
 * Turns a close-button dictionary into typed fields and writes it back in the same shape. The read
 * form splits "appear_timeout" in two: the text "never" becomes a true neverDisplay_, while
 * another value stays in appear_timeout_. Records built by the mapping keep the raw value, and
 * receivedShape handles both.
 */
#include "Model/OLDefinitionTemplate/OLCloseButton.h"

#include "Model/OLDefinitionTemplate/OLTemplateOption.h"

using platform::Value;
namespace opt = OLTemplateOption;

std::vector<platform::model::Property> OLCloseButton::describe() {
    return {opt::text("position", &OLCloseButton::position_), opt::any("visible", &OLCloseButton::visible_),
            opt::text("floating", &OLCloseButton::floating_),
            opt::any("appear_timeout", &OLCloseButton::appear_timeout_),
            opt::any("neverDisplay", &OLCloseButton::neverDisplay_)};
}

OL_TEMPLATE_OPTION_HOOKS(OLCloseButton)

Value OLCloseButton::nonNullObject(const Value& object) { return object.isNull() ? Value() : object; }

OLCloseButton::Ptr OLCloseButton::initWithCloseButton(const Value& closeButton) {
    auto b = std::make_shared<OLCloseButton>();
    const Value& d = closeButton.isDictionary() ? closeButton : platform::nullValue();
    if (d["position"].isString()) b->position_ = *d["position"].string();
    b->visible_ = d["visible"];
    if (d["floating"].isString()) b->floating_ = *d["floating"].string();
    const Value& t = d["appear_timeout"];
    // "never" leaves appear_timeout_ unset, so neverDisplay_ has to be checked before the
    // time-out: 3 gives 3 and false, "never" gives no time-out and true.
    if (t.isString() && *t.string() == "never") {
        b->neverDisplay_ = Value(true);
    } else {
        b->appear_timeout_ = t;
        b->neverDisplay_ = Value(false);
    }
    return b;
}

// A mapped record that still holds the text "never" in appear_timeout_ takes the else branch and
// writes the same text.
platform::Dictionary OLCloseButton::receivedShape() const {
    platform::Dictionary out;
    opt::put(out, "position", position_);
    opt::put(out, "visible", visible_);
    opt::put(out, "floating", floating_);
    if (neverDisplay_.boolOr(false)) out["appear_timeout"] = Value("never");
    else opt::put(out, "appear_timeout", appear_timeout_);
    return out;
}

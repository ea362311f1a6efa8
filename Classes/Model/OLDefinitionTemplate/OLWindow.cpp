/*
 * Converts window options between their nested dictionary shape and flat fields.
 * initWithWindowOption unpacks "overlay", "size" and "corner" into split fields and leaves the
 * three sub-object fields unset, while the mapping stores those sub-objects whole. receivedShape
 * accepts a window from either route and writes the nested shape again, delegating padding and
 * close button to their own records.
 */
#include "Model/OLDefinitionTemplate/OLWindow.h"

#include "Model/OLDefinitionTemplate/OLTemplateOption.h"

using platform::Value;
namespace opt = OLTemplateOption;

std::vector<platform::model::Property> OLWindow::describe() {
    // Built by hand because the option helpers cover single values, texts, dictionaries and
    // records but not arrays. The name has no capitals or digits, so the key rule leaves it
    // unchanged; a value that is not an array clears the field.
    platform::model::Property positions;
    positions.name = "allowed_positions";
    positions.kind = platform::model::PropertyKind::Any;
    positions.get = [](const platform::model::Model& r) {
        const auto& a = static_cast<const OLWindow&>(r).allowed_positions_;
        return a ? Value(*a) : Value();
    };
    positions.set = [](platform::model::Model& r, const Value& v) {
        static_cast<OLWindow&>(r).allowed_positions_ = v.isArray() ? std::optional<platform::Array>(*v.array()) : std::nullopt;
    };
    // The split fields map to flat keys, sizeHorizontal to "size_horizontal" for example, so a
    // nested "size" object lands in size_ and does not fill them.
    return {positions,
            opt::any("overlayOpacity", &OLWindow::overlayOpacity_),
            opt::text("overlayColor", &OLWindow::overlayColor_),
            opt::any("sizeHorizontal", &OLWindow::sizeHorizontal_),
            opt::any("sizeVertical", &OLWindow::sizeVertical_),
            opt::text("type", &OLWindow::type_),
            opt::text("cornerType", &OLWindow::cornerType_),
            opt::any("cornerRadius", &OLWindow::cornerRadius_),
            opt::text("position", &OLWindow::position_),
            opt::any("timeout", &OLWindow::timeout_),
            opt::any("ratio", &OLWindow::ratio_),
            opt::record("padding", &OLWindow::padding_),
            opt::dictionary("overlay", &OLWindow::overlay_),
            opt::dictionary("size", &OLWindow::size_),
            opt::dictionary("corner", &OLWindow::corner_),
            opt::record("closeButton", &OLWindow::closeButton_)};
}

OL_TEMPLATE_OPTION_HOOKS(OLWindow)

OLWindow::Ptr OLWindow::initWithWindowOption(const Value& option) {
    auto w = std::make_shared<OLWindow>();
    const Value& d = option.isDictionary() ? option : platform::nullValue();
    if (d["allowed_positions"].isArray()) w->allowed_positions_ = *d["allowed_positions"].array();
    w->ratio_ = d["ratio"];
    if (d["type"].isString()) w->type_ = *d["type"].string();
    if (d["position"].isString()) w->position_ = *d["position"].string();
    w->timeout_ = d["timeout"];
    // The sub-object is not kept in overlay_: receivedShape prefers a kept one, so later changes
    // to the split fields would not be written.
    if (const Value& o = d["overlay"]; o.isDictionary()) {
        w->overlayOpacity_ = o["opacity"];
        if (o["color"].isString()) w->overlayColor_ = *o["color"].string();
    }
    if (const Value& s = d["size"]; s.isDictionary()) {
        w->sizeHorizontal_ = s["horizontal"];
        w->sizeVertical_ = s["vertical"];
    }
    if (const Value& c = d["corner"]; c.isDictionary()) {
        if (c["type"].isString()) w->cornerType_ = *c["type"].string();
        w->cornerRadius_ = c["radius"];
    }
    // A window without "padding" gets four zero margins; an explicit null gets none.
    bool nullPadding = d.isDictionary() && d.contains("padding") && d["padding"].isNull();
    // With no "padding" key the lookup gives no dictionary, and OLPadding then works out each side
    // as 0 times the screen size.
    if (!nullPadding) w->padding_ = OLPadding::initWithPadding(d["padding"]);
    return w;
}

platform::Dictionary OLWindow::receivedShape() const {
    platform::Dictionary out;
    if (allowed_positions_) out["allowed_positions"] = Value(*allowed_positions_);
    opt::put(out, "type", type_);
    opt::put(out, "position", position_);
    opt::put(out, "timeout", timeout_);
    opt::put(out, "ratio", ratio_);
    if (padding_) out["padding"] = Value(padding_->receivedShape());
    if (closeButton_) out["close_button"] = Value(closeButton_->receivedShape());
    // Writes one nested object. A sub-object kept from the mapping goes out as it came, including
    // keys this class does not know, and hides the split values. Otherwise it is rebuilt from the
    // parts that are present: opacity 0.5 without a colour gives {"opacity": 0.5}, and with
    // neither part the key is left out.
    auto pair = [&](const char* key, const std::optional<platform::Dictionary>& received, const char* k1,
                    const Value& v1, const char* k2, const Value& v2) {
        if (received) {
            out[key] = Value(*received);
        } else if (opt::present(v1) || opt::present(v2)) {
            platform::Dictionary d;
            opt::put(d, k1, v1);
            opt::put(d, k2, v2);
            out[key] = Value(d);
        }
    };
    // Optional texts are wrapped as values so that pair can test both parts alike; an unset text
    // becomes null and is skipped. The temporaries live until the call ends, long enough for its
    // reference parameters.
    pair("overlay", overlay_, "opacity", overlayOpacity_, "color", overlayColor_ ? Value(*overlayColor_) : Value());
    pair("size", size_, "horizontal", sizeHorizontal_, "vertical", sizeVertical_);
    pair("corner", corner_, "type", cornerType_ ? Value(*cornerType_) : Value(), "radius", cornerRadius_);
    return out;
}

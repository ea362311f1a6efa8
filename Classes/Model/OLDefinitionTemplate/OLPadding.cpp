/*
 * Normalises the four margins of a window to points. initWithPadding passes each side through one
 * lambda, which keeps "px" values and multiplies others by the screen's height or width through
 * the ratio functions. It also sets readForm_, which receivedShape consults to choose the unit it
 * writes.
 */
#include "Model/OLDefinitionTemplate/OLPadding.h"

#include "Managers/OLGeneralManager.h"
#include "Model/OLDefinitionTemplate/OLTemplateOption.h"

using platform::Value;
namespace opt = OLTemplateOption;

std::vector<platform::model::Property> OLPadding::describe() {
    return {opt::any("top", &OLPadding::top_), opt::any("bottom", &OLPadding::bottom_),
            opt::any("left", &OLPadding::left_), opt::any("right", &OLPadding::right_),
            opt::text("unit", &OLPadding::unit_)};
}

OL_TEMPLATE_OPTION_HOOKS(OLPadding)

namespace {
double numberOf(const Value& v) {
    if (v.isNumber()) return *v.doubleValue();
    if (v.isString()) return platform::model::doubleValueOfText(*v.string());
    return 0;
}
}  // namespace

double OLPadding::ratioWidthToPx(const Value& ratio) {
    return numberOf(ratio) * OLGeneralManager::sharedGeneralManager()->srceenSize().width;
}

double OLPadding::ratioHeightToPx(const Value& ratio) {
    return numberOf(ratio) * OLGeneralManager::sharedGeneralManager()->srceenSize().height;
}

OLPadding::Ptr OLPadding::initWithPadding(const Value& padding) {
    auto p = std::make_shared<OLPadding>();
    p->readForm_ = true;
    const Value& d = padding.isDictionary() ? padding : platform::nullValue();
    bool points = d["unit"].isString() && *d["unit"].string() == "px";
    // A missing side and an explicit null both read as null, hence the contains test: null leaves
    // the side unset, while a missing one becomes 0 unless the unit is "px". On a 400 by 800
    // screen, top 0.1 with left null gives top 80, bottom 0, left unset, right 0.
    auto side = [&](const char* key, Value& field, bool vertical) {
        const Value& v = d.isDictionary() && d.contains(key) ? d[key] : platform::nullValue();
        bool nullMarker = d.isDictionary() && d.contains(key) && v.isNull();
        if (nullMarker) return;
        if (points) {
            if (opt::present(v)) field = v;
        } else {
            field = Value(vertical ? ratioHeightToPx(v) : ratioWidthToPx(v));
        }
    };
    side("top", p->top_, true);
    side("bottom", p->bottom_, true);
    side("left", p->left_, false);
    side("right", p->right_, false);
    return p;
}

// Without the "px" unit, a converted top of 80 would be taken for a fraction on the next read and
// multiplied by the screen height again.
platform::Dictionary OLPadding::receivedShape() const {
    platform::Dictionary out;
    opt::put(out, "top", top_);
    opt::put(out, "bottom", bottom_);
    opt::put(out, "left", left_);
    opt::put(out, "right", right_);
    // The read form holds points: written back as such.
    if (readForm_) out["unit"] = Value("px");
    else opt::put(out, "unit", unit_);
    return out;
}

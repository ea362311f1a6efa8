/*
 * Turns an animation option into an entry and an exit effect, each with a name and a delay, and
 * builds the dictionary form back. Reading passes each side through readEffect, which caps the
 * delay. Writing passes each side through shapeOf, where a dictionary held in entry_ or exit_ wins
 * over the separate fields.
 */
#include "Model/OLDefinitionTemplate/OLAnimation.h"

#include <cmath>

#include "Model/OLDefinitionTemplate/OLTemplateOption.h"

using platform::Value;
namespace opt = OLTemplateOption;

std::vector<platform::model::Property> OLAnimation::describe() {
    return {opt::text("effectEntry", &OLAnimation::effectEntry_), opt::text("effectExit", &OLAnimation::effectExit_),
            opt::any("delayEntry", &OLAnimation::delayEntry_),  opt::any("delayExit", &OLAnimation::delayExit_),
            opt::dictionary("entry", &OLAnimation::entry_),     opt::dictionary("exit", &OLAnimation::exit_)};
}

OL_TEMPLATE_OPTION_HOOKS(OLAnimation)

namespace {
// An effect's "delay" (its duration): a whole-number part above 5 becomes 5.
Value capped(const Value& delay) {
    double whole = delay.isNumber()   ? std::trunc(*delay.doubleValue())
                   : delay.isString() ? std::trunc(platform::model::doubleValueOfText(*delay.string()))
                                      : 0;
    // The truncated number serves the comparison only: 5.9 passes unchanged, while 6 or the text
    // "6.2" becomes the number 5.
    return whole > 5 ? Value(5) : delay;
}

void readEffect(const Value& sub, std::optional<std::string>& effect, Value& delay) {
    if (!sub.isDictionary()) return;
    // An absent delay or a non-text effect leaves the caller's field as it was.
    if (opt::present(sub["delay"])) delay = capped(sub["delay"]);
    if (sub["effect"].isString()) effect = *sub["effect"].string();
}

std::optional<platform::Dictionary> shapeOf(const std::optional<platform::Dictionary>& received,
                                            const std::optional<std::string>& effect, const Value& delay) {
    if (received) return received;
    // With neither part set, receivedShape omits the key rather than writing an empty dictionary.
    if (!effect && delay.isNull()) return std::nullopt;
    platform::Dictionary out;
    opt::put(out, "effect", effect);
    opt::put(out, "delay", delay);
    return out;
}
}  // namespace

OLAnimation::Ptr OLAnimation::initWithAnimationOption(const Value& option) {
    auto a = std::make_shared<OLAnimation>();
    const Value& d = option.isDictionary() ? option : platform::nullValue();
    // entry_ and exit_ are not filled here, so receivedShape rebuilds them from these fields: a
    // delay of 8 goes out as 5.
    readEffect(d["entry"], a->effectEntry_, a->delayEntry_);
    readEffect(d["exit"], a->effectExit_, a->delayExit_);
    return a;
}

platform::Dictionary OLAnimation::receivedShape() const {
    platform::Dictionary out;
    if (auto e = shapeOf(entry_, effectEntry_, delayEntry_)) out["entry"] = Value(*e);
    if (auto e = shapeOf(exit_, effectExit_, delayExit_)) out["exit"] = Value(*e);
    return out;
}

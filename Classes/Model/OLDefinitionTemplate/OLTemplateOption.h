// What the template option records share: how their fields take outside
// values (never failing a campaign over an option of the wrong kind) and the
// received shape they are written back in.
#pragma once

#include <functional>

#include "Model/OLGenericModel.h"

// The class hooks of an option record: no table, no compare or storage list.
#define OL_TEMPLATE_OPTION_HOOKS(Cls)                                                        \
    const platform::model::ClassInfo& Cls::classInfoStatic() {                               \
        return OLMakeClassInfo<Cls>(#Cls, &Cls::describe);                                   \
    }                                                                                        \
    OLPropertyNames Cls::propertyNamesToCompare() { return std::nullopt; }                   \
    OLPropertyNames Cls::propertyNamesForLocalStorage() { return std::nullopt; }             \
    std::optional<std::string> Cls::tableName() { return std::nullopt; }                     \
    std::optional<std::string> Cls::tableCreationRequest() { return std::nullopt; }

namespace OLTemplateOption {

// "Present": there, and not the null marker.
inline bool present(const platform::Value& v) { return !v.isNull(); }

// A field kept as the value it came with (numbers stay integer or real).
template <class C>
platform::model::Property any(std::string name, platform::Value C::*m) {
    platform::model::Property p;
    p.name = std::move(name);
    p.kind = platform::model::PropertyKind::Any;
    p.get = [m](const platform::model::Model& r) { return static_cast<const C&>(r).*m; };
    p.set = [m](platform::model::Model& r, const platform::Value& v) { static_cast<C&>(r).*m = v; };
    return p;
}

// A text field; another kind of value leaves it unset.
template <class C>
platform::model::Property text(std::string name, std::optional<std::string> C::*m) {
    platform::model::Property p;
    p.name = std::move(name);
    p.kind = platform::model::PropertyKind::Any;
    p.get = [m](const platform::model::Model& r) {
        const auto& t = static_cast<const C&>(r).*m;
        return t ? platform::Value(*t) : platform::Value();
    };
    p.set = [m](platform::model::Model& r, const platform::Value& v) {
        static_cast<C&>(r).*m = v.isString() ? std::optional<std::string>(*v.string()) : std::nullopt;
    };
    return p;
}

// A dictionary field (a received sub-object); another kind leaves it unset.
template <class C>
platform::model::Property dictionary(std::string name, std::optional<platform::Dictionary> C::*m) {
    platform::model::Property p;
    p.name = std::move(name);
    p.kind = platform::model::PropertyKind::Any;
    p.get = [m](const platform::model::Model& r) {
        const auto& d = static_cast<const C&>(r).*m;
        return d ? platform::Value(*d) : platform::Value();
    };
    p.set = [m](platform::model::Model& r, const platform::Value& v) {
        static_cast<C&>(r).*m = v.isDictionary() ? std::optional<platform::Dictionary>(*v.dictionary()) : std::nullopt;
    };
    return p;
}

// A nested option record, mapped from a dictionary (or the JSON text of one);
// written back as its received shape (T::receivedShape()).
template <class C, class T>
platform::model::Property record(std::string name, std::shared_ptr<T> C::*m) {
    platform::model::Property p;
    p.name = std::move(name);
    p.kind = platform::model::PropertyKind::Any;
    p.get = [m](const platform::model::Model& r) { return platform::Value(static_cast<const C&>(r).*m); };
    p.set = [m](platform::model::Model& r, const platform::Value& v) {
        auto& field = static_cast<C&>(r).*m;
        if (v.isRecord()) field = v.recordAs<T>();
        else if (v.isDictionary()) field = T::fromDictionary(v);
        else field = nullptr;
    };
    p.exportGetter = [m](const platform::model::Model& r) {
        const auto& field = static_cast<const C&>(r).*m;
        return field ? platform::Value(field->receivedShape()) : platform::Value();
    };
    return p;
}

// Sets `out[key]` when `v` is present.
inline void put(platform::Dictionary& out, const std::string& key, const platform::Value& v) {
    if (present(v)) out[key] = v;
}
inline void put(platform::Dictionary& out, const std::string& key, const std::optional<std::string>& v) {
    if (v) out[key] = platform::Value(*v);
}

}  // namespace OLTemplateOption

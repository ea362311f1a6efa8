// Base of every record the campaign store keeps: snake_case keys for JSON and
// table columns, every property optional, equality over a per-class list, the
// row dictionary over a second list, and the table hooks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ModelMapper.h"
#include "Platform/Value.h"

using OLPropertyNames = std::optional<std::vector<std::string>>;

class OLGenericModel : public platform::model::Model {
public:
    // Whether `booleanLogic` means "and" (none, or "and" in any case); false for a class without it.
    virtual bool isAndLogic() const;
    // Removes every row of the class's table with this record's campaign identifier.
    // (`delete` is a C++ keyword.)
    virtual void deleteRecord();
    // The row dictionary written to the store.
    virtual platform::Dictionary toDictionaryForLocalStorage() const;
    // Equality over the compare list of the receiver's class.
    virtual bool isEqualToGenericModel(const OLGenericModel& other) const;
    virtual std::size_t hash() const;
    // Identity, or same-class (or subclass) equality.
    bool isEqual(const std::shared_ptr<const OLGenericModel>& other) const;

    // Class hooks, reached through the instance (each class also has static forms).
    virtual OLPropertyNames classPropertyNamesToCompare() const { return std::nullopt; }
    virtual OLPropertyNames classPropertyNamesForLocalStorage() const { return std::nullopt; }
    virtual std::optional<std::string> classTableName() const { return std::nullopt; }
    virtual std::optional<std::string> classTableCreationRequest() const { return std::nullopt; }
    // True when `other` is of the receiver's class or a subclass of it.
    virtual bool isKindOfReceiverClass(const OLGenericModel& other) const = 0;

    // The key rule: each capital becomes "_" and its lower case, then each run of digits gets a "_" before it.
    static std::string keyForPropertyName(const std::string& name);
    // The mapper's key-mapping hook and optional-property hook of every record class.
    static platform::model::KeyConverter keyMapper();
    static bool propertyIsOptional(const std::string& name);

    // Deep equality of property values: records by isEqualToGenericModel, arrays element by element.
    static bool valuesEqual(const platform::Value& a, const platform::Value& b);
    static std::size_t valueHash(const platform::Value& v);

    // Makes sure the library's value conversions are registered with the mapper.
    static void registerConversions();
};

// Builds a record class's mapper description once.
template <class T>
const platform::model::ClassInfo& OLMakeClassInfo(const char* name, std::vector<platform::model::Property> (*props)(),
                                                  const char* indexProperty = "") {
    OLGenericModel::registerConversions();
    static const platform::model::ClassInfo* info = new platform::model::ClassInfo(
        name, [] { return std::static_pointer_cast<platform::model::Model>(std::make_shared<T>()); }, props(),
        OLGenericModel::keyMapper(), &OLGenericModel::propertyIsOptional, indexProperty);
    return *info;
}

// The hooks every record class declares; the static forms are defined by the class.
#define OL_GENERIC_MODEL_CLASS(Cls)                                                                      \
public:                                                                                                  \
    using Ptr = std::shared_ptr<Cls>;                                                                    \
    static const platform::model::ClassInfo& classInfoStatic();                                          \
    const platform::model::ClassInfo& classInfo() const override { return classInfoStatic(); }          \
    bool isKindOfReceiverClass(const OLGenericModel& other) const override {                             \
        return dynamic_cast<const Cls*>(&other) != nullptr;                                              \
    }                                                                                                    \
    OLPropertyNames classPropertyNamesToCompare() const override { return propertyNamesToCompare(); }    \
    OLPropertyNames classPropertyNamesForLocalStorage() const override {                                 \
        return propertyNamesForLocalStorage();                                                           \
    }                                                                                                    \
    std::optional<std::string> classTableName() const override { return tableName(); }                  \
    std::optional<std::string> classTableCreationRequest() const override { return tableCreationRequest(); } \
    static OLPropertyNames propertyNamesToCompare();                                                     \
    static OLPropertyNames propertyNamesForLocalStorage();                                               \
    static std::optional<std::string> tableName();                                                       \
    static std::optional<std::string> tableCreationRequest();                                            \
    static Ptr fromDictionary(const platform::Value& d, platform::model::MappingError* e = nullptr) {    \
        return platform::model::fromDictionaryAs<Cls>(d, e);                                             \
    }

// A property with a getter `name()` and a setter `setName(v)` over member `name_`.
#define OL_PROPERTY(Type, name, Setter)              \
public:                                              \
    const Type& name() const { return name##_; }     \
    void Setter(Type v) { name##_ = std::move(v); }  \
                                                     \
private:                                             \
    Type name##_{};                                  \
                                                     \
public:

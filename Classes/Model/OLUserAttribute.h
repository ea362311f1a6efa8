// One queued change of one attribute of the current user: a value set or
// cleared, a value added to or removed from a set, or a whole set deleted,
// with the identity it belongs to. Records belong to the user manager's
// attribute queue, which alone touches them after creation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Value.h"

extern const char* const OLUserCustomerIdTypeUser;    // "user_id"
extern const char* const OLUserCustomerIdTypeDevice;  // "device_id"
extern const char* const OLUserActionTypeAdd;         // "ADD"
extern const char* const OLUserActionTypeDelete;      // "DEL"
extern const char* const OLUserActionTypeRemove;      // "REMOVE"

class OLUserAttribute : public platform::JSONConverting {
public:
    using Ptr = std::shared_ptr<OLUserAttribute>;

    // Kinds of change (`type`).
    enum : std::int64_t {
        TypePlain = 0,       // text, date or null (clear)
        TypeAddToSet = 1,    // one value added to a set
        TypeDeleteSet = 2,   // the whole set deleted (value null)
        TypeRemoveFromSet = 3,
        TypeAddLegacy = 4,     // made by no operation; sent as an add
        TypeRemoveLegacy = 5,  // made by no operation; sent as a remove
        TypeInteger = 6,
        TypeDouble = 7,
        TypeBoolean = 8,
    };

    // Sets the five fields, then the action type that `type` gives.
    OLUserAttribute(platform::Value value, std::string key, std::int64_t type, std::string customerId,
                    std::string customerIdType);
    static Ptr initWithAttribute(platform::Value value, std::string key, std::int64_t type, std::string customerId,
                                 std::string customerIdType);

    // The action type sent for a kind of change: "ADD", "DEL", "REMOVE" or empty.
    static std::string actionTypeForType(std::int64_t type);

    // Same key, customer identifier and action type, and equal values.
    bool isEqualToUserAttribute(const OLUserAttribute& other) const;

    // Storage form: the six fields, "type" as an integer.
    platform::Value JSONCompatibleEquivalentObject() const override;
    // Request form: without "type", and without "action_type" for plain and typed values.
    platform::Value JSONCompatibleEquivalentObjectForRequest() const;
    // A stored dictionary back as a record (the action type as stored); nullptr
    // for anything else.
    static Ptr objectFromJSONDecodedObject(const platform::Value& value);

    std::string className() const override { return "OLUserAttribute"; }
    std::string description() const override;

    const std::string& attribute_key() const { return attributeKey_; }
    void setAttribute_key(std::string k) { attributeKey_ = std::move(k); }
    const platform::Value& attribute_value() const { return attributeValue_; }
    void setAttribute_value(platform::Value v) { attributeValue_ = std::move(v); }
    const std::string& customer_id() const { return customerId_; }
    void setCustomer_id(std::string c) { customerId_ = std::move(c); }
    const std::string& customer_id_type() const { return customerIdType_; }
    void setCustomer_id_type(std::string c) { customerIdType_ = std::move(c); }
    const std::string& action_type() const { return actionType_; }
    void setAction_type(std::string a) { actionType_ = std::move(a); }
    std::int64_t type() const { return type_; }
    void setType(std::int64_t t) { type_ = t; }

private:
    OLUserAttribute() = default;

    std::string attributeKey_;
    platform::Value attributeValue_;
    std::string customerId_;
    std::string customerIdType_;
    std::string actionType_;
    std::int64_t type_ = TypePlain;
};

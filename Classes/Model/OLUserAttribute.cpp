/*
 * Holds one attribute change and converts it between three forms: the record in memory, the stored
 * dictionary and the smaller dictionary sent in a request. The kind of change decides both the
 * action type given at creation and whether that action type is sent. Reading back also uses the
 * kind, to turn a stored value into an integer, double or boolean again.
 */
#include "Model/OLUserAttribute.h"

#include <cstdlib>

using platform::Dictionary;
using platform::Value;

const char* const OLUserCustomerIdTypeUser = "user_id";
const char* const OLUserCustomerIdTypeDevice = "device_id";
const char* const OLUserActionTypeAdd = "ADD";
const char* const OLUserActionTypeDelete = "DEL";
const char* const OLUserActionTypeRemove = "REMOVE";

namespace {

const char* const kKey = "attribute_key";
const char* const kValue = "attribute_value";
const char* const kCustomerId = "customer_id";
const char* const kCustomerIdType = "customer_id_type";
const char* const kActionType = "action_type";
const char* const kType = "type";

// Relies on the set operations having the consecutive values 1 to 5. Plain (0) and the typed kinds
// (6 to 8) fall outside, so a new set operation needs a value inside the range or a change here.
bool sendsActionType(std::int64_t type) { return type >= OLUserAttribute::TypeAddToSet && type <= OLUserAttribute::TypeRemoveLegacy; }

// The number a stored value holds, number text included (as a number object reads text).
std::optional<double> numberIn(const Value& v) {
    if (auto d = v.doubleValue()) return d;
    if (auto s = v.string()) {
        char* end = nullptr;
        double d = std::strtod(s->c_str(), &end);
        // strtod stops at the first character it cannot use, so "12abc" gives 12, while "abc" or
        // empty text leaves end at the start and counts as no number.
        if (end != s->c_str()) return d;
    }
    return std::nullopt;
}

// Integers, doubles and booleans come back as their own kinds of number.
Value typedValue(std::int64_t type, const Value& stored) {
    if (type == OLUserAttribute::TypeInteger) {
        // A stored number is read directly as an integer, without the detour through a double that
        // could round large values. Only number text takes the route below.
        if (stored.isNumber()) return Value(*stored.intValue());
        if (auto d = numberIn(stored)) return Value(Value(*d).intOr(0));
    } else if (type == OLUserAttribute::TypeDouble) {
        if (auto d = numberIn(stored)) return Value(*d);
    } else if (type == OLUserAttribute::TypeBoolean) {
        // Any number other than zero becomes true, so "2" gives true. The text "true" holds no
        // number and is returned unchanged.
        if (auto d = numberIn(stored)) return Value(*d != 0);
    }
    return stored;
}

}  // namespace

// The action type is computed from the parameter because actionType_ is declared, and so
// initialised, before type_. It is set only once: a later setType does not update it.
OLUserAttribute::OLUserAttribute(Value value, std::string key, std::int64_t type, std::string customerId,
                                 std::string customerIdType)
    : attributeKey_(std::move(key)),
      attributeValue_(std::move(value)),
      customerId_(std::move(customerId)),
      customerIdType_(std::move(customerIdType)),
      actionType_(actionTypeForType(type)),
      type_(type) {}

OLUserAttribute::Ptr OLUserAttribute::initWithAttribute(Value value, std::string key, std::int64_t type,
                                                        std::string customerId, std::string customerIdType) {
    return std::make_shared<OLUserAttribute>(std::move(value), std::move(key), type, std::move(customerId),
                                             std::move(customerIdType));
}

std::string OLUserAttribute::actionTypeForType(std::int64_t type) {
    switch (type) {
        case TypeAddToSet:
        case TypeAddLegacy: return OLUserActionTypeAdd;
        case TypeDeleteSet: return OLUserActionTypeDelete;
        case TypeRemoveFromSet:
        case TypeRemoveLegacy: return OLUserActionTypeRemove;
        default: return "";
    }
}

// Neither the kind nor the customer identifier type is compared. An add of kind 1 and one of kind
// 4 both carry "ADD", so they are equal when key, customer and value match.
bool OLUserAttribute::isEqualToUserAttribute(const OLUserAttribute& other) const {
    return attributeKey_ == other.attributeKey_ && customerId_ == other.customerId_ &&
           actionType_ == other.actionType_ && attributeValue_ == other.attributeValue_;
}

Value OLUserAttribute::JSONCompatibleEquivalentObject() const {
    return Value(Dictionary{{kKey, attributeKey_},
                            {kValue, attributeValue_},
                            {kCustomerId, customerId_},
                            {kCustomerIdType, customerIdType_},
                            {kActionType, actionType_},
                            {kType, type_}});
}

Value OLUserAttribute::JSONCompatibleEquivalentObjectForRequest() const {
    Dictionary d{{kKey, attributeKey_}, {kValue, attributeValue_}, {kCustomerId, customerId_}, {kCustomerIdType, customerIdType_}};
    if (sendsActionType(type_)) d[kActionType] = actionType_;
    return Value(std::move(d));
}

OLUserAttribute::Ptr OLUserAttribute::objectFromJSONDecodedObject(const Value& value) {
    if (!value.isDictionary()) return nullptr;
    // Uses new because the default constructor is private and std::make_shared could not call it.
    auto record = Ptr(new OLUserAttribute());
    record->attributeKey_ = value[kKey].stringOr();
    record->customerId_ = value[kCustomerId].stringOr();
    record->customerIdType_ = value[kCustomerIdType].stringOr();
    record->actionType_ = value[kActionType].stringOr();
    // The kind must be read before the value, since typedValue depends on it. A missing kind
    // counts as plain, which leaves the value as stored.
    record->type_ = value[kType].intOr(TypePlain);
    record->attributeValue_ = typedValue(record->type_, value[kValue]);
    return record;
}

std::string OLUserAttribute::description() const {
    return "<OLUserAttribute key=" + attributeKey_ + ", value=" + attributeValue_.description() +
           ", type=" + std::to_string(type_) + ", action=" + actionType_ + ", customer=" + customerId_ + " (" +
           customerIdType_ + ")>";
}

// The entry class's user identity and attribute operations: each forwards to
// the user manager.
#include "App/OLOstrelsoft.h"
#include "Managers/OLUserManager.h"

using platform::Value;

// The result is optional, so a caller has to test for an identifier before using it.
std::optional<std::string> OLOstrelsoft::currentUserIdentifier() { return OLUserManager::currentUserIdentifier(); }
bool OLOstrelsoft::unsetCurrentUserIdentifier() { return OLUserManager::unsetCurrentUserIdentifier(); }
// The identifier goes on as a Value without a check here; the returned bool is the manager's own
// answer.
bool OLOstrelsoft::setUserId(const Value& userId) { return OLUserManager::setCurrentUserIdentifier(userId); }

bool OLOstrelsoft::setUserFirstName(const Value& v) { return OLUserManager::setUserFirstName(v); }
bool OLOstrelsoft::setUserLastName(const Value& v) { return OLUserManager::setUserLastName(v); }
bool OLOstrelsoft::setUserEmail(const Value& v) { return OLUserManager::setUserEmail(v); }
bool OLOstrelsoft::setUserCountry(const Value& v) { return OLUserManager::setUserCountry(v); }
bool OLOstrelsoft::setUserCity(const Value& v) { return OLUserManager::setUserCity(v); }
bool OLOstrelsoft::setUserRegion(const Value& v) { return OLUserManager::setUserRegion(v); }
bool OLOstrelsoft::setUserProfilePictureUrl(const Value& v) { return OLUserManager::setUserProfilePictureUrl(v); }
bool OLOstrelsoft::setUserDateBirth(const Value& v) { return OLUserManager::setUserDateBirth(v); }
// Gender is a plain integer, unlike the Value attributes above, and no range is checked before it
// is passed on.
bool OLOstrelsoft::setUserGender(std::int64_t gender) { return OLUserManager::setUserGender(gender); }

bool OLOstrelsoft::setInt(std::int64_t value, const Value& key) { return OLUserManager::setInt(value, key); }
bool OLOstrelsoft::setDouble(double value, const Value& key) { return OLUserManager::setDouble(value, key); }
bool OLOstrelsoft::setBoolean(bool value, const Value& key) { return OLUserManager::setBoolean(value, key); }
// From here to setString both parameters are Values, value first and key second, so swapped
// arguments still compile.
bool OLOstrelsoft::setDate(const Value& value, const Value& key) { return OLUserManager::setDate(value, key); }
bool OLOstrelsoft::setDateTime(const Value& value, const Value& key) { return OLUserManager::setDateTime(value, key); }
bool OLOstrelsoft::setString(const Value& value, const Value& key) { return OLUserManager::setString(value, key); }

// The overload with a data type returns nothing. Leaving out the third argument picks the
// two-argument overload below, which takes another route through the manager.
void OLOstrelsoft::addCustomUserAttribute(const Value& value, const Value& key, std::int64_t dataType) {
    OLUserManager::addCustomUserAttribute(value, key, dataType);
}

// Drops the manager's result; addCustomUserAttributeSetToSetWithKey makes the same call and
// returns it. The names have to differ because C++ cannot overload on the return type alone.
void OLOstrelsoft::addCustomUserAttributeSet(const Value& set, const Value& key) {
    OLUserManager::addCustomUserAttributeSet(set, key);
}

void OLOstrelsoft::removeCustomUserAttributeSet(const Value& set, const Value& key) {
    OLUserManager::removeCustomUserAttributeSet(set, key);
}

bool OLOstrelsoft::addCustomUserAttributeSetToSetWithKey(const Value& set, const Value& key) {
    return OLUserManager::addCustomUserAttributeSet(set, key);
}

// Adds one value by way of the set operation: value "a" under key "k" is sent as the one-element
// array ["a"].
bool OLOstrelsoft::addCustomUserAttribute(const Value& value, const Value& key) {
    return OLUserManager::addCustomUserAttributeSet(Value(platform::Array{value}), key);
}

bool OLOstrelsoft::removeCustomUserAttributeForKey(const Value& key) {
    return OLUserManager::removeCustomUserAttributeForKey(key);
}

// The value is passed bare, not wrapped in an array as when adding, and goes to a different
// manager function than whole sets do.
bool OLOstrelsoft::removeCustomUserAttribute(const Value& value, const Value& key) {
    return OLUserManager::removeCustomUserAttributeSetForKey(value, key);
}

// Same manager call as the void removeCustomUserAttributeSet, with the result kept. The spelling
// of the name is what separates the two, so correcting it would make the declarations clash.
bool OLOstrelsoft::removeCustomUserAtributeSet(const Value& set, const Value& key) {
    return OLUserManager::removeCustomUserAttributeSet(set, key);
}

bool OLOstrelsoft::deleteCustomUserAttributeSetForKey(const Value& key) {
    return OLUserManager::deleteCustomUserAttributeSetForKey(key);
}

/*
 * Supplies the behaviour shared by the record classes: key naming, comparison, hashing, storage
 * export and row deletion. The methods work on property names and valueForKey, taking the lists
 * and the table name from the class hooks, so a subclass mostly describes itself and inherits the
 * rest. Comparison and hashing read the same compare list and recurse into nested records, which
 * is why a change to one usually calls for a change to the other.
 */
#include "Model/OLGenericModel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLDatabaseManager.h"
#include "SQLBuilder/OLSQLBuilder.h"
#include "Utils/OLModelValueConversions.h"

using platform::Value;

// OLMakeClassInfo calls this on each class-info lookup, not just the first, so registerAll has to
// bear repeated calls.
void OLGenericModel::registerConversions() { OLModelValueConversions::registerAll(); }

// Two passes: capitals first, then digit runs. "closeButton" becomes "close_button", and
// "ratio16x9" becomes "ratio_16x_9", since the x ends the first run. A leading capital also gets
// its underscore, so "Type" gives "_type".
std::string OLGenericModel::keyForPropertyName(const std::string& name) {
    std::string lowered;
    lowered.reserve(name.size() + 4);
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            lowered += '_';
            lowered += static_cast<char>(c - 'A' + 'a');
        } else {
            lowered += c;
        }
    }
    std::string out;
    out.reserve(lowered.size() + 4);
    bool inDigits = false;
    for (char c : lowered) {
        bool digit = c >= '0' && c <= '9';
        if (digit && !inDigits) out += '_';
        inDigits = digit;
        out += c;
    }
    return out;
}

platform::model::KeyConverter OLGenericModel::keyMapper() { return &OLGenericModel::keyForPropertyName; }

bool OLGenericModel::propertyIsOptional(const std::string&) { return true; }

bool OLGenericModel::valuesEqual(const Value& a, const Value& b) {
    if (a.isRecord() || b.isRecord()) {
        auto ra = std::dynamic_pointer_cast<OLGenericModel>(a.record());
        auto rb = std::dynamic_pointer_cast<OLGenericModel>(b.record());
        // Reached when one side is no record or is a record of a foreign class; the value's own
        // equality then decides.
        if (!ra || !rb) return a == b;
        return ra->isEqual(rb);
    }
    if (a.isArray() && b.isArray()) {
        const auto& x = *a.array();
        const auto& y = *b.array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!valuesEqual(x[i], y[i])) return false;
        return true;
    }
    return a == b;
}

std::size_t OLGenericModel::valueHash(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return 0;
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::Double: {
            // Equal numbers hash alike whatever their kind.
            double d = *v.doubleValue();
            // 3 and 3.0 both hash as the integer 3, while 2.5 hashes as a double. The 9e18 bound
            // keeps the cast inside the 64-bit range, which ends near 9.22e18.
            if (std::floor(d) == d && std::fabs(d) < 9e18) return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d));
            return std::hash<double>{}(d);
        }
        case Value::Kind::String: return std::hash<std::string>{}(*v.string());
        case Value::Kind::Date: return std::hash<double>{}(v.date()->secondsSince1970);
        // For data, arrays and dictionaries the size is enough: equal ones have equal sizes, and
        // different ones of the same size merely collide.
        case Value::Kind::Data: return v.data()->size();
        case Value::Kind::Array: return v.array()->size();
        case Value::Kind::Dictionary: return v.dictionary()->size();
        case Value::Kind::Record: {
            if (auto r = std::dynamic_pointer_cast<OLGenericModel>(v.record())) return r->hash();
            return std::hash<const void*>{}(v.record().get());
        }
    }
    return 0;
}

bool OLGenericModel::isEqualToGenericModel(const OLGenericModel& other) const {
    auto names = classPropertyNamesToCompare();
    // No compare list means no property can differ, so two records count as equal; hash matches
    // this by returning 0.
    if (!names) return true;
    for (const auto& name : *names) {
        Value a = valueForKey(name);
        Value b = other.valueForKey(name);
        if (a.isNull() && b.isNull()) continue;
        if (!valuesEqual(a, b)) {
            OL_LOG_DEBUG("properties not equal : %@", name);
            return false;
        }
    }
    return true;
}

bool OLGenericModel::isEqual(const std::shared_ptr<const OLGenericModel>& other) const {
    if (!other) return false;
    if (other.get() == this) return true;
    // The receiver's class decides: a subclass instance passes for a base receiver, but a base
    // instance fails for a subclass receiver.
    if (!isKindOfReceiverClass(*other)) return false;
    return isEqualToGenericModel(*other);
}

std::size_t OLGenericModel::hash() const {
    auto names = classPropertyNamesToCompare();
    if (!names) return 0;
    std::size_t h = 0;
    // XOR makes the order of the names irrelevant; two properties with the same value cancel out,
    // which costs a collision but not correctness.
    for (const auto& name : *names) h ^= valueHash(valueForKey(name));
    return h;
}

platform::Dictionary OLGenericModel::toDictionaryForLocalStorage() const {
    auto names = classPropertyNamesForLocalStorage();
    if (!names) return platform::model::toDictionary(*this);
    return platform::model::toDictionaryWithKeys(*this, *names);
}

bool OLGenericModel::isAndLogic() const {
    // A class without the property answers false, whereas a class that has it but holds no value
    // answers true, so "and" is the default.
    if (!hasProperty("booleanLogic")) return false;
    Value logic = valueForKey("booleanLogic");
    if (logic.isNull()) return true;
    std::string lower = logic.stringOr();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "and";
}

void OLGenericModel::deleteRecord() {
    if (!hasProperty("campaignIdentifier")) return;
    Value cid = valueForKey("campaignIdentifier");
    auto table = classTableName();
    if (cid.isNull() || !table) return;
    platform::DatabaseError error;
    // Starts at -1 so that a delete that never ran counts as failed; 0 means no row matched and is
    // not logged as an error. Failures are logged and not passed to the caller.
    std::int64_t removed = -1;
    bool ran = OLDatabaseManager::executeInDatabase([&](platform::Database& db) {
        removed = OLSQLBuilder::deleteFrom(db, *table, std::string("campaign_identifier = ?"), platform::Array{cid},
                                           &error);
    });
    if (!ran) error = {-1, "The database queue did not run the delete"};
    if (!ran || removed < 0) OL_LOG_DEBUG("OLGenericModel - error occured during delete : %@", error.description());
}

/*
 * Lets the model mapper fill date and dictionary properties from text and export dates as text.
 * The three helpers do the converting; registerAll hands them to the mapper wrapped in lambdas, so
 * it has to run before any mapping that relies on them.
 */
#include "Utils/OLModelValueConversions.h"

#include <cstdio>
#include <mutex>

#include "Platform/ModelMapper.h"
#include "Utils/OLJSONLib.h"

namespace OLModelValueConversions {

using namespace platform;

Date dateFromText(const std::string& text) { return Date{model::doubleValueOfText(text)}; }

std::string textFromDate(const Date& date) {
    char buf[64];
    // Six decimals are written: 1.5 seconds becomes "1.500000".
    std::snprintf(buf, sizeof buf, "%f", date.secondsSince1970);
    return buf;
}

Dictionary dictionaryFromText(const std::string& text) {
    Value v = OLJSONLib::objectFromJSONString(text);
    // A JSON array such as "[1]" parses but is no dictionary, so it also ends as an empty one.
    if (auto d = v.dictionary()) return *d;
    return {};
}

void registerAll() {
    static std::once_flag once;
    std::call_once(once, [] {
        model::registerConversion(model::PropertyKind::Date, Value::Kind::String, [](const Value& v) {
            return std::optional<Value>(Value(dateFromText(*v.string())));
        });
        model::registerConversion(model::PropertyKind::Dictionary, Value::Kind::String, [](const Value& v) {
            return std::optional<Value>(Value(dictionaryFromText(*v.string())));
        });
        model::registerExportConversion(model::PropertyKind::Date, [](const Value& v) {
            auto d = v.date();
            return d ? Value(textFromDate(*d)) : Value();
        });
    });
}

}  // namespace OLModelValueConversions

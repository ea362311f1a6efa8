#include "Services/OLRequest.h"

#include <cstdio>
#include <map>
#include <unordered_set>

#include "Managers/OLLog.h"
#include "Model/OLSession.h"
#include "Platform/Mutex.h"

using platform::Value;

namespace {

using Decoder = platform::RecordPtr (*)(const Value&);

// The fixed set of record classes a stored "class" may name.
const std::map<std::string, Decoder>& recordRegistry() {
    static const auto* registry = new std::map<std::string, Decoder>{
        {"OLLog", [](const Value& v) -> platform::RecordPtr { return OLLog::objectFromJSONDecodedObject(v); }},
        {"OLSession", [](const Value& v) -> platform::RecordPtr { return OLSession::objectFromJSONDecodedObject(v); }},
        {"OLRequest", [](const Value& v) -> platform::RecordPtr { return OLRequest::objectFromJSONDecodedObject(v); }},
    };
    return *registry;
}

}  // namespace

// These texts are written as the "type" of stored requests, so changing one would stop requests
// already on disk from matching it.
const char* const OLRequestTypeRequestSubdomain = "OLRequestTypeRequestSubdomain";
const char* const OLRequestTypeSendToken = "OLRequestTypeSendToken";
const char* const OLRequestTypeRequestConversations = "OLRequestTypeRequestConversations";
const char* const OLRequestTypeRequestSessionId = "OLRequestTypeRequestSessionId";
const char* const OLRequestTypeSendLog = "OLRequestTypeSendLog";
const char* const OLRequestTypeSendUserAttribute = "OLRequestTypeSendUserAttribute";

const char* const OLRequestDataKeyLog = "OLRequestDataKeyLog";
const char* const OLRequestDataKeyToken = "OLRequestDataKeyToken";
const char* const OLRequestDataKeyDeviceId = "OLRequestDataKeyDeviceId";
const char* const OLRequestDataKeyAcceptAlert = "OLRequestDataKeyAcceptAlert";
const char* const OLRequestDataKeyAcceptSound = "OLRequestDataKeyAcceptSound";
const char* const OLRequestDataKeyAcceptBadge = "OLRequestDataKeyAcceptBadge";
const char* const OLRequestDataKeyUserAttribute = "OLRequestDataKeyUserAttribute";

const std::string* OLRequest::internedType(const std::string& type) {
    static platform::Mutex mutex;
    static auto* types = new std::unordered_set<std::string>;
    platform::MutexLock lock(mutex);
    return &*types->insert(type).first;
}

// Gives a request without a type the interned empty text, so type_ can be dereferenced without a
// null check.
const std::string* OLRequest::noType() {
    static const std::string* none = internedType(std::string());
    return none;
}

OLRequest::OLRequest() = default;

OLRequest::OLRequest(const std::shared_ptr<OLSession>& session) : session_(session) {}

OLRequest::Ptr OLRequest::make(std::string type, Value data) {
    auto r = std::make_shared<OLRequest>();
    r->type_ = internedType(type);
    r->setData(std::move(data));
    return r;
}

// Anything but a dictionary is replaced by an empty one, so senders can look up keys without
// checking the kind first.
void OLRequest::setData(Value d) {
    if (d.isDictionary())
        data_ = std::move(d);
    else
        data_ = Value(platform::Dictionary{});
}

Value OLRequest::JSONCompatibleEquivalentObject() const {
    platform::Dictionary d;
    d["type"] = *type_;
    d["data"] = data_;
    return d;
}

OLRequest::Ptr OLRequest::objectFromJSONDecodedObject(const Value& value) {
    if (!value.isDictionary()) return nullptr;
    auto r = std::make_shared<OLRequest>();
    if (auto t = value["type"].string()) r->type_ = internedType(*t);
    platform::Dictionary data;
    if (auto d = value["data"].dictionary()) {
        for (const auto& [key, v] : *d) {
            if (v.isNull()) continue;
            // A stored record ("class" naming one of the library's record classes) comes back as that record.
            data[key] = reviveStoredObject(v);
        }
    }
    r->data_ = Value(std::move(data));
    return r;
}

Value OLRequest::reviveStoredObject(const Value& value) {
    const std::string* cls = value["class"].string();
    if (!value.isDictionary() || !cls) return value;
    auto it = recordRegistry().find(*cls);
    if (it == recordRegistry().end()) return value;
    if (auto record = it->second(value)) return Value(record);
    return value;
}

std::string OLRequest::description() const {
    char ptr[32];
    std::snprintf(ptr, sizeof ptr, "%p", static_cast<const void*>(this));
    return "<request " + std::string(ptr) + ": type=" + *type_ + ", data: " + data_.description() + ">";
}

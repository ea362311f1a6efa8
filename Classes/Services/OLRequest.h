// One queued request of a session: its type and the data its sender needs.
// Queued and revived requests are plain records; a sender object (a subclass
// adopting OLRequestProtocol) is made per type and session when sending.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Value.h"

class OLSession;

// Request types (each value is the constant's own name).
extern const char* const OLRequestTypeRequestSubdomain;
extern const char* const OLRequestTypeSendToken;
extern const char* const OLRequestTypeRequestConversations;
extern const char* const OLRequestTypeRequestSessionId;
extern const char* const OLRequestTypeSendLog;
extern const char* const OLRequestTypeSendUserAttribute;  // used by no queue

// Data keys (each value is the constant's own name).
extern const char* const OLRequestDataKeyLog;
extern const char* const OLRequestDataKeyToken;
extern const char* const OLRequestDataKeyDeviceId;
extern const char* const OLRequestDataKeyAcceptAlert;
extern const char* const OLRequestDataKeyAcceptSound;
extern const char* const OLRequestDataKeyAcceptBadge;
extern const char* const OLRequestDataKeyUserAttribute;  // used by no queue

// A sender: true when the pass over its session may go on, false when this try failed.
class OLRequestProtocol {
public:
    virtual ~OLRequestProtocol() = default;
    virtual bool sendRequest() = 0;
};

class OLRequest : public platform::JSONConverting {
public:
    using Ptr = std::shared_ptr<OLRequest>;

    // A request with an empty data dictionary (`init`).
    OLRequest();
    // The same, on behalf of a session (`initWithSession:`); the reference does not own it.
    explicit OLRequest(const std::shared_ptr<OLSession>& session);
    static Ptr make(std::string type, platform::Value data = platform::Value(platform::Dictionary{}));

    // {"type", "data"}, and revival from it (always a plain OLRequest).
    platform::Value JSONCompatibleEquivalentObject() const override;
    static Ptr objectFromJSONDecodedObject(const platform::Value& value);
    // Revival of a stored record inside a request's data: a dictionary whose
    // "class" names one of the library's own record classes (a fixed registry:
    // the log, the session, the request) becomes that record; anything else is
    // returned unchanged.
    static platform::Value reviveStoredObject(const platform::Value& value);
    std::string className() const override { return "OLRequest"; }
    std::string description() const override;

    std::shared_ptr<OLSession> session() const { return session_.lock(); }
    void setSession(const std::shared_ptr<OLSession>& s) { session_ = s; }
    const std::string& type() const { return *type_; }
    void setType(const std::string& t) { type_ = internedType(t); }
    // Always a dictionary.
    const platform::Value& data() const { return data_; }
    platform::Value& data() { return data_; }
    void setData(platform::Value d);

private:
    std::weak_ptr<OLSession> session_;
    // Types are a handful of texts shared by every request of the type (kept
    // for the process), so a queued request carries no copy of its own.
    static const std::string* internedType(const std::string& type);
    static const std::string* noType();
    const std::string* type_ = noType();
    platform::Value data_ = platform::Value(platform::Dictionary{});
};

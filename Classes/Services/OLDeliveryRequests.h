// The senders of the send loop: each sends one session's queue of its type
// through the API client. They run on the send queue; every read and change of
// the session goes through the log queue, never during a network call.
#pragma once

#include <cstdint>
#include <memory>

#include "Model/OLSession.h"
#include "Services/OLRequest.h"

// Refusals by the backend after which a log too big for any batch is dropped.
extern const std::uint32_t OLMaxRefusalsOfOversizedLog;  // 3

class OLSubdomainRequest : public OLRequest, public OLRequestProtocol {
public:
    using OLRequest::OLRequest;
    bool sendRequest() override;
    // Releases the validator waiting for the key check, when one waits.
    static void notifyValidatorAuthDone();
};

class OLTokenRequest : public OLRequest, public OLRequestProtocol {
public:
    using OLRequest::OLRequest;
    bool sendRequest() override;
};

class OLSessionIdRequest : public OLRequest, public OLRequestProtocol {
public:
    using OLRequest::OLRequest;
    bool sendRequest() override;
};

class OLLogRequest : public OLRequest, public OLRequestProtocol {
public:
    using OLRequest::OLRequest;
    bool sendRequest() override;
};

// The campaigns request: fetches the account's campaigns for this device and
// takes in every received campaign (store, route, prefetch), then deletes the
// stored campaigns that the backend no longer sends.
#pragma once

#include <memory>

#include "Model/OLSession.h"
#include "Services/OLRequest.h"

class OLConversationRequest : public OLRequest, public OLRequestProtocol {
public:
    using OLRequest::OLRequest;
    // true when the request may leave the queue (fetched, or already fetched).
    bool sendRequest() override;
    // Takes in one campaign of an answer, in the backend's campaign form.
    static void takeInCampaign(const platform::Value& value);
    // Makes the send loop send campaigns requests with this class.
    static void registerSender();
};

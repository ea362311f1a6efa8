// The campaigns request: fetches the account's campaigns for this device and
// takes in every received campaign (store, route, prefetch), then deletes the
// stored campaigns that the backend no longer sends. The fetch runs in the
// send loop; the intake of its answer on the serial queue
// "OLConversationRequest.intake", one answer after the other, so that a long
// answer never holds back the logs the loop sends after it.
#pragma once

#include <memory>

#include "Platform/Dispatch.h"

#include "Model/OLSession.h"
#include "Services/OLRequest.h"

class OLConversationRequest : public OLRequest, public OLRequestProtocol {
public:
    using OLRequest::OLRequest;
    // true when the request may leave the queue (fetched, or already fetched).
    bool sendRequest() override;
    static constexpr const char* kIntakeQueueLabel = "OLConversationRequest.intake";
    static std::shared_ptr<platform::dispatch::Queue> intakeQueue();
    // Takes in a whole answer's result, in its order, then deletes the stored
    // campaigns it does not hold (intake queue).
    static void takeInAnswer(const platform::Value& result);
    // Takes in one campaign of an answer, in the backend's campaign form.
    static void takeInCampaign(const platform::Value& value);
    // Makes the send loop send campaigns requests with this class.
    static void registerSender();
};

// Helpers of the session tests: the request file and the sessions as stored,
// and a stand-in for the application-delegate proxy that drives the general
// manager's life cycle from the simulated application.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Managers/OLGeneralManager.h"
#include "Services/OLRequestManager.h"
#include "Platform/Value.h"
#include "support/Fixture.h"
#include "Platform/testing/Application.h"
#include "support/RequestManagerView.h"

namespace sessiontest {

using platform::Value;

// Forwards the life-cycle calls the way the delegate proxy does.
class LifeCycleDelegate : public platform::ApplicationDelegate {
public:
    bool respondsTo(Operation op) const override {
        return op == Operation::DidEnterBackground || op == Operation::WillEnterForeground ||
               op == Operation::DidBecomeActive;
    }
    void applicationDidEnterBackground(platform::Application&) override {
        OLGeneralManager::sharedGeneralManager()->didEnterBackground();
    }
    void applicationWillEnterForeground(platform::Application&) override {
        OLGeneralManager::sharedGeneralManager()->willEnterForeground();
    }
    void applicationDidBecomeActive(platform::Application&) override {
        OLGeneralManager::sharedGeneralManager()->isReallyEnterForeground();
    }
};

inline std::string requestFilePath() { return OLGeneralManager::sharedGeneralManager()->serializationFileName(); }

// The request file parsed; null when missing or not JSON.
inline Value requestFile() {
    auto text = platform::Sandbox::readFile(requestFilePath());
    if (!text) return Value();
    return platform::json::parse(*text).value_or(Value());
}

inline Value sessions() { return OLRequestManagerTestView::sessionsSnapshot(); }

inline const Value::Array& queue(const Value& session, const std::string& type) {
    static const Value::Array empty;
    auto* a = session["requests"][type].array();
    return a ? *a : empty;
}

// The stored logs of a session, in queue order.
inline std::vector<Value> logs(const Value& session) {
    std::vector<Value> out;
    for (const auto& r : queue(session, OLRequestTypeSendLog)) out.push_back(r["data"][OLRequestDataKeyLog]);
    return out;
}

inline std::vector<std::string> logNames(const Value& session) {
    std::vector<std::string> out;
    for (const auto& l : logs(session)) out.push_back(l["name"].stringOr("?"));
    return out;
}

// Configures like a host at launch; crash reporting off unless asked.
inline void configure(bool active = true, bool crashReporting = false) {
    if (active) platform::testing::setApplicationState(platform::ApplicationState::Active);
    OLOstrelsoft::configureWithId("KEY", std::nullopt, false, false, Value(), !crashReporting);
}

}  // namespace sessiontest

#include <gtest/gtest.h>

#include "App/OLOstrelsoft.h"
#include "Platform/Application.h"
#include "DeliveryFixture.h"
#include "Platform/Sandbox.h"
#include "Services/OLRequestManager.h"
#include "Utils/OLJSONLib.h"
#include "support/RequestManagerView.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Reachability.h"

using namespace platform;

namespace {

class RequestFileTextTest : public oltest::BackendTest {};

// The file assembled from cached pieces is byte for byte the writer's text of
// the whole session list, through rewrites that add and remove logs.
TEST_F(RequestFileTextTest, AssembledFileIsTheWritersText) {
    auto rm = OLRequestManager::sharedRequestManager();
    platform::testing::setNetworkStatus(NetworkStatus::NotReachable);
    platform::testing::launchApplication();
    ASSERT_TRUE(OLOstrelsoft::configureWithId(std::string("key"), std::nullopt, false, false, Value()));
    settle();
    auto expectSame = [&](const char* when) {
        std::string whole;
        OLRequestManagerTestView::readSessions([&](const std::vector<OLSession::Ptr>& sessions) {
            Array list;
            for (auto& s : sessions) list.push_back(Value(s));
            whole = OLJSONLib::JSONStringWithOptions(Value(std::move(list)), OLJSONWritingCompact).value_or("?");
        });
        EXPECT_EQ(Sandbox::readFile(OLGeneralManager::sharedGeneralManager()->serializationFileName()).value_or(""),
                  whole)
            << when;
    };
    OLOstrelsoft::logEventWithName(Value("plain"), Value());
    OLOstrelsoft::logEventWithName(Value("caf\xc3\xa9 \"quoted\" \\ /"), Value(Dictionary{{"k\n", "v\t\x01"}, {"n", 1.5}}));
    OLOstrelsoft::logErrorWithName(Value("err"), Value("text"));
    rm->registerForRemoteNotificationsWithToken(Data{1, 2, 3, 4}, "dev", true, false, true);
    settle();
    expectSame("after intake");

    // Going online delivers and rewrites; ended sessions are removed.
    platform::testing::setNetworkStatus(NetworkStatus::ReachableViaWiFi);
    advance(2);
    settle();
    OLOstrelsoft::logEventWithName(Value("later"), Value());
    settle();
    expectSame("after delivery");
}

}  // namespace

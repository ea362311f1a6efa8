// Location and geofencing: the device's location logged, the areas of the
// stored campaigns monitored (and rebuilt as the store changes), and the
// simulated device moving into and out of an area triggering and cancelling
// campaigns.
#include <algorithm>

#include "Managers/OLLocationManager.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/Location.h"
#include "engine/EngineSupport.h"
#include "support/Spawn.h"

using namespace enginetest;
namespace loc = platform::testing;

namespace {

// Drives the library's geofencing and location logging with a simulated device and checks the
// logs, the monitored regions and the alerts that follow. Some tests hand campaigns straight to
// createRegionsFromCampaigns or ask checkInArea; the others put them in the store through
// startWith, which serves them, configures the library and launches. On that second path the
// regions follow the engine's cache, so a test has the cache reloaded, by an event or
// allCampaigns, before it reads the regions. Device changes made while the library runs are
// followed by settle, since their effects arrive as queued work.
const platform::Coordinate kParis{48.8566, 2.3522};
const platform::Coordinate kFar{45.0, 5.0};

// Builds one entry of a campaign's "geofencing_areas". The radius is in metres: with 300 around a
// point, a position about 50 m away counts as inside and one about 380 m away as outside.
Value area(const std::string& id, double latitude, double longitude, double radius = 200, bool monitored = true) {
    return Value(Dictionary{{"area_id", id},
                            {"latitude", latitude},
                            {"longitude", longitude},
                            {"radius", radius},
                            {"should_be_monitored", monitored}});
}

// A campaign with areas, triggered by entering (or leaving) `areaId`.
Value geoCampaign(const std::string& id, std::vector<Value> areas, const std::string& type = "classic",
                  const std::string& trigger = "EnterArea", const std::string& areaId = "",
                  std::vector<std::pair<std::string, std::string>> unless = {}, int delay = 0) {
    TestCampaign base;
    base.identifier = id;
    base.type = type;
    base.delay = delay;
    Condition c = condition(trigger, 1, "");
    // The trigger's detail names the area that must be entered or left. Without an areaId it is
    // "none", an id no area here has, for campaigns that matter just for their areas.
    c.detailString = Value(areaId.empty() ? std::string("none") : areaId);
    base.conditionGroups = {{c}};
    base.unlessEvents = std::move(unless);
    Value v = base.toJSON();
    // A local notification takes its title and text from "contents", so this type gets its own in
    // place of what the base campaign carries.
    if (type == "local_notif")
        v["contents"] = Value(Dictionary{{"message_title", "Welcome"}, {"aps", Value(Dictionary{{"alert", "In store"}})}});
    // The areas are written into the finished JSON, next to the trigger conditions that toJSON put
    // under "triggers_conf".
    v["triggers_conf"]["geofencing_areas"] = Value(platform::Array(areas.begin(), areas.end()));
    return v;
}

class LocationTest : public EngineTest {
protected:
    static std::shared_ptr<OLLocationManager> location() { return OLLocationManager::manager(); }
    // Configures with geofencing on (kept from an earlier enabling) and launches.
    void startWith(const std::vector<Value>& campaigns) {
        // Served before the launch, whose fetch is the one that brings these campaigns in.
        serve(campaigns);
        // Set before configuring, so geofencing is on without a call to enableGeoffencing.
        platform::UserDefaults::standard()->setObject(Value(true), OLLocationActivated);
        ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
        platform::testing::launchApplication();
        settle();
        // Any log has the engine reload its cache, which rebuilds the regions
        // with the campaigns fetched at launch.
        event("app_opened");
    }
    void serve(const std::vector<Value>& campaigns) {
        Dictionary answer;
        // The answer is keyed by identifier: of two campaigns with the same one, the later
        // replaces the earlier.
        for (auto& c : campaigns) answer[c["identifier"].stringOr()] = c;
        backend_->setCampaigns(Value(std::move(answer)));
    }
    // Entering and leaving areas is handled in queued work, so the logs may be read only after the
    // settle.
    void move(const platform::Coordinate& c) {
        loc::moveDevice(c);
        settle();
    }
    // Asks the device through a manager of its own, so regions the host monitors for itself are
    // listed along with the library's. Sorting makes the result independent of the order in which
    // monitoring began.
    static std::vector<std::string> monitored() {
        std::vector<std::string> ids;
        for (auto& r : platform::LocationManager::make()->monitoredRegions()) ids.push_back(r.identifier);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Keeps the order of the regions, which the selection tests compare. No value and an empty
    // list both give an empty result, so a test that must tell them apart checks the optional
    // itself.
    static std::vector<std::string> idsOf(const std::optional<std::vector<platform::CircularRegion>>& regions) {
        std::vector<std::string> ids;
        if (regions)
            for (auto& r : *regions) ids.push_back(r.identifier);
        return ids;
    }
    // Parses definitions without storing them, for tests that call the location manager directly.
    static OLCampaigns campaigns(const std::vector<Value>& defs) {
        std::vector<OLCampaign::Ptr> out;
        for (auto& d : defs) out.push_back(OLCampaign::fromDictionary(d));
        return out;
    }
};

// --- Location logging ------------------------------------------------------------------------

struct CacheCase {
    const char* what;
    // Seconds between the cached location's timestamp and now.
    double age;
    // The details expected of the location logs, in order; empty when nothing may be logged.
    std::vector<Value> logged;
};
// Lets the test framework print the case by its name in failure messages.
void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.what; }

class CachedLocationTest : public LocationTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CachedLocationTest, AFreshCachedLocationIsLoggedAtOnce) {
    // Configured and launched first here: geofencing is turned on later by the explicit call, not
    // by a setting kept from before.
    ASSERT_TRUE(OLOstrelsoft::configureWithId("key", std::nullopt, true, false, Value()));
    platform::testing::launchApplication();
    loc::setLocationAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    loc::setLastKnownLocation(
        platform::Location{kParis, platform::Clock::now().addingTimeInterval(-GetParam().age), 10});
    OLOstrelsoft::enableGeoffencing();
    settle();
    EXPECT_EQ(logDetails(OLLogNameLocation), GetParam().logged);
    // Holds for both ages: a cached location that is too old is not logged, but monitoring for
    // later changes starts all the same.
    EXPECT_TRUE(loc::isMonitoringSignificantLocationChanges());
    EXPECT_TRUE(platform::UserDefaults::standard()->boolForKey(OLLocationActivated)) << "kept for the next launches";
}

// The limit is 2700 s, or 45 minutes, and is itself too old: 2699 is logged, 2700 is not. The
// log's detail is latitude and longitude with six decimals, so 48.8566 becomes 48.856600.
INSTANTIATE_TEST_SUITE_P(Ages, CachedLocationTest,
                         ::testing::Values(CacheCase{"Fresh", 2699, {Value("48.856600,2.352200")}},
                                           CacheCase{"TooOld", 2700, {}}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(LocationTest, WithoutSignificantChangesOneStandardUpdateIsLoggedPerStart) {
    // Without significant-change monitoring the library falls back on standard updates, which it
    // stops after one location.
    loc::setSignificantLocationChangeMonitoringAvailable(false);
    // The answer the simulated user gives when asked for permission.
    loc::setLocationAuthorizationAnswer(platform::AuthorizationStatus::Denied);
    loc::moveDevice(kParis);
    startWith({});
    EXPECT_TRUE(logDetails(OLLogNameLocation).empty()) << "not allowed by the user";
    EXPECT_FALSE(loc::isUpdatingLocation());

    // Permission granted later, in the same session, is enough to start the update that was
    // refused before.
    loc::setLocationAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    settle();
    EXPECT_EQ(logDetails(OLLogNameLocation), std::vector<Value>{Value("48.856600,2.352200")});
    EXPECT_FALSE(loc::isUpdatingLocation()) << "stopped after the one update";
    // Updates have stopped, so this move leaves the count at one. The new position shows up in the
    // log only after the return below.
    move({48.0, 2.0});
    EXPECT_EQ(logDetails(OLLogNameLocation).size(), 1u);

    // Back from a stay the session survives, the cached location too old: one more update.
    OLOstrelsoft::setMaxBackgroundTimeWithinSession(5000);
    platform::testing::enterBackground();
    settle();
    // 3000 s lies between the two limits: more than the 2700 s a cached location may be old, less
    // than the 5000 s the session may spend in the background. So the update comes from the return
    // and not from a new session.
    advance(3000);
    platform::testing::enterForeground();
    settle();
    EXPECT_EQ(logDetails(OLLogNameLocation),
              (std::vector<Value>{Value("48.856600,2.352200"), Value("48.000000,2.000000")}));
}

TEST_F(LocationTest, SessionsStartAndStopLocationLogging) {
    loc::moveDevice(kParis);
    startWith({});
    EXPECT_TRUE(loc::isMonitoringSignificantLocationChanges()) << "started once the user allowed it";
    EXPECT_EQ(logDetails(OLLogNameLocation).size(), 1u);

    // The background timer ends the session: logging stops; the return starts a new one.
    platform::testing::enterBackground();
    settle();
    // No longer background time is set in this test, so 121 s is enough to end the session.
    advance(121);
    EXPECT_FALSE(loc::isMonitoringSignificantLocationChanges());
    platform::testing::enterForeground();
    settle();
    EXPECT_TRUE(loc::isMonitoringSignificantLocationChanges());

    // Significant changes need the always-authorization; permission while in use does not keep
    // them going.
    loc::setLocationAuthorization(platform::AuthorizationStatus::AuthorizedWhenInUse);
    settle();
    EXPECT_FALSE(loc::isMonitoringSignificantLocationChanges()) << "stopped when always-authorization goes";
    loc::setLocationAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    settle();
    EXPECT_TRUE(loc::isMonitoringSignificantLocationChanges());
    platform::testing::terminateApplication();
    settle();
    EXPECT_FALSE(loc::isMonitoringSignificantLocationChanges()) << "the session's end stops it";
}

// --- Which areas are monitored ---------------------------------------------------------------

struct SelectionCase {
    const char* what;
    int areas;
    int monitoredEvery;  // every n-th area has should_be_monitored
    bool knownLocation;
    // Area ids in the order the regions must come back, not just as a set.
    std::vector<std::string> expected;
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.what; }

// Ids in exactly the order given, for cases where sorting by distance would give another one.
std::vector<std::string> names(std::initializer_list<int> indices) {
    std::vector<std::string> out;
    for (int i : indices) out.push_back("a" + std::to_string(i));
    return out;
}
// The end is left out: range(0, 15) is a0 to a14, fifteen ids running from the nearest to the
// farthest.
std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("a" + std::to_string(i));
    return out;
}

class AreaSelectionTest : public LocationTest, public ::testing::WithParamInterface<SelectionCase> {};

// Area i lies i km north of the device, gathered farthest first (two campaigns).
TEST_P(AreaSelectionTest, TheNearestAreasAreKeptFromSixteenOn) {
    const auto& c = GetParam();
    // When the location is not known none is set, so distances cannot be worked out.
    if (c.knownLocation) loc::setLastKnownLocation(platform::Location{{48.0, 2.0}, platform::Clock::now(), 5});
    std::vector<Value> first, second;
    // A step of 0.009 degrees of latitude is about 1 km. Odd areas go to the first campaign and
    // even ones to the second, each from the highest index down, so the gathered order differs
    // clearly from the order by distance. With monitoredEvery at 2, just the even areas are to be
    // monitored.
    for (int i = c.areas - 1; i >= 0; --i)
        (i % 2 ? first : second).push_back(area("a" + std::to_string(i), 48.0 + 0.009 * i, 2.0, 100, i % c.monitoredEvery == 0));
    auto regions = location()->createRegionsFromCampaigns(campaigns({geoCampaign("c1", first), geoCampaign("c2", second)}));
    EXPECT_EQ(idsOf(regions), c.expected);
}

// The order in which the test above hands over its areas: for 15 that is a13, a11 down to a1, then
// a14, a12 down to a0. It must change together with the loop that fills the two campaigns.
std::vector<std::string> gathered(int n) {
    std::vector<std::string> odd, even;
    for (int i = n - 1; i >= 0; --i) (i % 2 ? odd : even).push_back("a" + std::to_string(i));
    odd.insert(odd.end(), even.begin(), even.end());
    return odd;
}

// Up to fifteen areas are taken as gathered, with no location needed. From sixteen on they are
// sorted by distance and the nearest fifteen kept, so of sixteen a15 drops out. Only areas to be
// monitored count: twenty with ten monitored stay below the limit and unsorted. Above it without a
// known location, no region results.
INSTANTIATE_TEST_SUITE_P(
    Counts, AreaSelectionTest,
    ::testing::Values(SelectionCase{"FifteenInGatheredOrder", 15, 1, false, gathered(15)},
                      SelectionCase{"SixteenKeepTheNearestFifteen", 16, 1, true, range(0, 15)},
                      SelectionCase{"TwentyOneKeepTheNearestFifteen", 21, 1, true, range(0, 15)},
                      SelectionCase{"TwentyWithTenMonitoredInGatheredOrder", 20, 2, true,
                                    names({18, 16, 14, 12, 10, 8, 6, 4, 2, 0})},
                      SelectionCase{"TwentyWithoutLocation", 20, 1, false, {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(LocationTest, AreasAreCappedSharedAreasMonitoredOnceAndBrokenOnesSkipped) {
    loc::setMaximumRegionMonitoringDistance(1000);
    // Its radius of 5000 is above the maximum of 1000 set here, and two campaigns carry it, so it
    // tests both the cap and the single monitoring.
    Value shared = area("shared", 48.1, 2.1, 5000);
    // The broken areas have a latitude beyond 90, an empty id, a longitude beyond -180 and, in c3,
    // no id at all. Each is skipped by itself: "shared" and "ok" come from campaigns that also
    // hold a broken one.
    auto regions = location()->createRegionsFromCampaigns(campaigns({
        geoCampaign("c1", {shared, area("north", 95, 2, 100), area("", 48, 2, 100)}),
        geoCampaign("c2", {shared, area("west", 48, -200, 100), area("ok", 48, 2, 100)}),
        geoCampaign("c3", {Value(Dictionary{{"latitude", 48.0}, {"longitude", 2.0}, {"radius", 10}})}),
    }));
    ASSERT_EQ(idsOf(regions), (std::vector<std::string>{"shared", "ok"}));
    EXPECT_DOUBLE_EQ((*regions)[0].radius, 1000) << "capped at the maximum monitoring distance";
    EXPECT_DOUBLE_EQ((*regions)[1].radius, 100);

    loc::setMaximumRegionMonitoringDistance(-1);
    // Checks that the optional has no value, which idsOf could not tell from an empty list.
    EXPECT_FALSE(location()->createRegionsFromCampaigns(campaigns({geoCampaign("c1", {area("ok", 48, 2, 100)})})))
        << "a device without region monitoring monitors nothing";
}

TEST_F(LocationTest, NoKnownLocationIsInsideNoAreaNotEvenOneAtZeroZero) {
    // The centre is about 16 m from 0,0: well inside the 500 m radius, but outside once the
    // maximum distance is lowered to 10.
    auto zero = OLCampaign::fromDictionary(geoCampaign("c1", {area("zero", 0.0001, 0.0001, 500)}));
    auto& a = *(*zero->triggersConf()->geofencingAreas())[0];
    EXPECT_FALSE(location()->checkInArea(a));
    loc::setLastKnownLocation(platform::Location{{0, 0}, platform::Clock::now(), 5});
    EXPECT_TRUE(location()->checkInArea(a));
    loc::setMaximumRegionMonitoringDistance(10);
    EXPECT_FALSE(location()->checkInArea(a)) << "the radius is capped at the maximum monitoring distance";
    EXPECT_DOUBLE_EQ(a.radius(), 500) << "the area itself keeps its radius";

    // A stored campaign whose trigger needs an event and the device in the area.
    loc::setMaximumRegionMonitoringDistance(1000);
    // Forgets the location again, so the stored campaign meets the same unknown position as the
    // direct check above.
    loc::setLastKnownLocation(std::nullopt);
    TestCampaign def;
    def.identifier = "inside";
    Condition inArea = condition("IsInArea", 0, "", "location_event");
    inArea.type = 3;
    inArea.detailString = Value("zero");
    // Both conditions sit in one group, so the event alone is not enough.
    def.conditionGroups = {{condition("item_viewed", 1), inArea}};
    Value v = def.toJSON();
    v["triggers_conf"]["geofencing_areas"] = Value(platform::Array{area("zero", 0.0001, 0.0001, 500)});
    startWith({v});
    event("item_viewed");
    EXPECT_TRUE(platform::testing::shownAlerts().empty()) << "no known location: not at 0,0";
    // Still stored and not triggered, so the same event can trigger it once the location is known.
    EXPECT_FALSE(OLCampaign::campaignWithId("inside")->isTriggered());
    loc::setLastKnownLocation(platform::Location{{0, 0}, platform::Clock::now(), 5});
    event("item_viewed");
    EXPECT_EQ(platform::testing::shownAlerts().size(), 1u);
}

// --- Monitoring the stored campaigns' areas ---------------------------------------------------

TEST_F(LocationTest, MovingIntoAndOutOfAnAreaTriggersAndCancelsCampaigns) {
    // Starts well away from the store, so that the first move is a real entry.
    loc::moveDevice(kFar);
    Value store = area("store-1", kParis.latitude, kParis.longitude, 300);
    startWith({
        geoCampaign("welcome", {store}, "local_notif", "EnterArea", "store-1", {{"ExitArea", "store-1"}}, 600),
        geoCampaign("goodbye", {store}, "classic", "ExitArea", "store-1"),
    });
    ASSERT_EQ(monitored(), std::vector<std::string>{"store-1"});
    EXPECT_TRUE(platform::UserNotificationCenter::current().pendingRequests().empty());

    move({48.8570, 2.3525});  // about 50 m from the centre
    EXPECT_EQ(logDetails(OLLogNameUserEnteredArea), std::vector<Value>{Value("store-1")});
    // Entered, but the delay has not passed: the notification waits in the notification center and
    // nothing is on screen.
    auto pending = platform::UserNotificationCenter::current().pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].identifier, "welcome");
    EXPECT_FALSE(onScreen());
    EXPECT_EQ(monitored(), std::vector<std::string>{"store-1"}) << "still monitored after the store changed";

    move({48.8600, 2.3522});  // about 380 m north: outside
    EXPECT_EQ(logDetails(OLLogNameUserExitedArea), std::vector<Value>{Value("store-1")});
    EXPECT_TRUE(platform::UserNotificationCenter::current().pendingRequests().empty()) << "cancelled on leaving";
    EXPECT_EQ(logDetails(OLLogNameUnlessConditionsReached), std::vector<Value>{Value("welcome")});
    auto alert = onScreen();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "Spring sale");
    // In the order of triggering. "welcome" stays in this list although it was cancelled: its
    // trigger was reached before the exit.
    EXPECT_EQ(logDetails(OLLogNameTriggersReached), (std::vector<Value>{Value("welcome"), Value("goodbye")}));

    // Both campaigns are gone from the store: so is their area, once the cache reloads.
    engine()->allCampaigns();
    settle();
    EXPECT_TRUE(monitored().empty());
    // Back at the centre, but the region is no longer monitored, so the count of entries stays at
    // one.
    move(kParis);
    EXPECT_EQ(logDetails(OLLogNameUserEnteredArea).size(), 1u);
}

TEST_F(LocationTest, RegionsFollowTheStoredCampaigns) {
    loc::setLastKnownLocation(platform::Location{kFar, platform::Clock::now(), 5});
    startWith({geoCampaign("c1", {area("a", 48, 2)}), geoCampaign("c2", {area("b", 47, 2)})});
    EXPECT_EQ(monitored(), (std::vector<std::string>{"a", "b"}));

    // The next fetch drops c1 and brings c3: the reloaded cache rebuilds the regions.
    serve({geoCampaign("c2", {area("b", 47, 2)}), geoCampaign("c3", {area("c", 46, 2, 200, false), area("d", 45, 2)})});
    // The order matters: the new answer is fetched first, then the event and allCampaigns have the
    // cache reloaded with it, and the regions are rebuilt from that.
    rm()->checkForConversations();
    event("anything");
    engine()->allCampaigns();
    settle();
    // "a" went with its campaign, and "c" arrived with should_be_monitored false, so it never
    // becomes a region.
    EXPECT_EQ(monitored(), (std::vector<std::string>{"b", "d"}));
    // The library's own list must agree with what the device monitors, and so must the ids it
    // keeps in the user defaults.
    EXPECT_EQ(idsOf(location()->monitoringRegions()), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(OLUserDefaultsMonitoredRegionsKey),
              json(R"(["b", "d"])"));
}

TEST_F(LocationTest, RegionsAnEarlierLaunchLeftAreStoppedButNotTheHostsOwn) {
    // The earlier launch showed its campaign, which left the store before the
    // regions were rebuilt; the device goes on monitoring them.
    serve({geoCampaign("old", {area("old-1", 48, 2), area("old-2", 47, 2)}, "classic", "EnterArea", "old-1")});
    // The child's output goes to a file in the sandbox, so that a failure can quote it.
    oltest::ChildOptions output;
    output.outputFile = sandbox_.string() + "/earlier-launch.txt";
    // A process of its own plays the earlier launch: it shares the sandbox and the backend with
    // this test but leaves no objects in memory here, as with a real relaunch.
    auto earlier = oltest::runChild({oltest::siblingProgram("ol-location-host"), "launch", sandbox_.string(), domain()},
                                    output);
    // The exit code tells the step that failed: 3 for configuring, 4 for work that did not settle,
    // 5 for the number of regions, 6 for the alert or the stored campaign, 7 for regions lost at
    // the end.
    ASSERT_EQ(earlier.exitCode(), 0) << earlier.description() << ": " << platform::Sandbox::readFile(output.outputFile).value_or("");
    // The child wrote its defaults from another process, so they are synchronised before this
    // launch relies on them.
    platform::UserDefaults::standard()->synchronize();
    // Makes sure the leftovers are there before the launch that must clear them; otherwise the
    // last check could pass with nothing to stop.
    ASSERT_EQ(monitored(), (std::vector<std::string>{"host-region", "old-1", "old-2"}));

    // This launch: the backend no longer sends those areas.
    startWith({geoCampaign("new", {area("new-1", 46, 2)})});
    EXPECT_EQ(monitored(), (std::vector<std::string>{"host-region", "new-1"}));
}

}  // namespace

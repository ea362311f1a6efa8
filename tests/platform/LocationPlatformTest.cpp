// The simulated location services: distances on the sphere, authorization,
// updates as the device moves, and region monitoring with its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/LocationManager.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Location.h"
#include "support/Fixture.h"

using namespace platform;
namespace loc = platform::testing;

namespace {

// The longitudes used around this point translate into metres by the cosine of the latitude: at
// 48.8566 one degree is about 73.2 km, so 0.0078 degrees is about 570 m and 0.0010 about 73 m.
// Changing the latitude shifts the distances the tests below rely on.
const Coordinate kParis{48.8566, 2.3522};
const Coordinate kLondon{51.5074, -0.1278};

// Records every callback as one line of text.
class Recorder : public LocationManagerDelegate {
public:
    explicit Recorder(bool listForm = true) : listForm_(listForm) {}
    // With listForm false only DidUpdateLocations is reported as missing, which makes the platform
    // fall back to didUpdateToLocation. Other operations are always claimed.
    bool respondsTo(Operation op) const override { return op != Operation::DidUpdateLocations || listForm_; }
    void didChangeAuthorizationStatus(LocationManager&, AuthorizationStatus s) override {
        events.push_back("auth " + std::to_string(static_cast<int>(s)));
    }
    void didUpdateLocations(LocationManager&, const std::vector<Location>& l) override {
        events.push_back("fix " + std::to_string(l.size()));
        // back() needs a list with at least one location; on an empty one the behaviour is
        // undefined.
        fixes.push_back(l.back());
    }
    void didUpdateToLocation(LocationManager&, const Location& l, const std::optional<Location>& previous) override {
        events.push_back(previous ? "single after" : "single first");
        fixes.push_back(l);
    }
    void didEnterRegion(LocationManager&, const CircularRegion& r) override { events.push_back("enter " + r.identifier); }
    void didExitRegion(LocationManager&, const CircularRegion& r) override { events.push_back("exit " + r.identifier); }
    void didStartMonitoringForRegion(LocationManager&, const CircularRegion& r) override {
        events.push_back("start " + r.identifier);
    }
    void monitoringDidFailForRegion(LocationManager&, const std::optional<CircularRegion>& r, const Error& e) override {
        // A missing region is written like one with an empty identifier, so both give "fail  5"
        // with two blanks in a row.
        events.push_back("fail " + (r ? r->identifier : std::string()) + " " + std::to_string(e.code));
    }
    // Returns the events since the last call and empties the log, so each expectation covers only
    // the steps just before it. fixes is left alone.
    std::vector<std::string> take() {
        auto out = events;
        events.clear();
        return out;
    }
    std::vector<std::string> events;
    std::vector<Location> fixes;

private:
    bool listForm_;
};

class LocationPlatformTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        manager_ = LocationManager::make();
        recorder_ = std::make_shared<Recorder>();
        manager_->setDelegate(recorder_);
    }
    // Takes the identifier first for readability at the call site and reorders it for the
    // aggregate, whose fields are centre, radius and identifier.
    static CircularRegion region(std::string id, Coordinate c, double radius) { return {c, radius, std::move(id)}; }
    std::shared_ptr<LocationManager> manager_;
    std::shared_ptr<Recorder> recorder_;
};

TEST(LocationGeometry, DistancesAlongTheSphereAndRegionMembership) {
    EXPECT_NEAR(distanceBetween(kParis, kLondon), 343560, 500);
    // One degree of a great circle on a sphere of 6371 km radius: 2 * pi * 6371000 / 360 is about
    // 111195 m.
    EXPECT_NEAR(distanceBetween({0, 0}, {0, 1}), 111195, 5);
    // The points are 0.2 degrees apart, 0.2 * 111195 = 22239 m, although their longitudes differ
    // by 359.8 as plain numbers.
    EXPECT_NEAR(distanceBetween({0, 179.9}, {0, -179.9}), 22239, 5) << "across the antimeridian";
    EXPECT_DOUBLE_EQ(distanceBetween(kParis, kParis), 0);
    CircularRegion r{kParis, 1000, "paris"};
    EXPECT_TRUE(r.containsCoordinate({48.8566, 2.3600}));   // about 570 m east
    EXPECT_FALSE(r.containsCoordinate({48.8566, 2.3700}));  // about 1300 m east
    // Each value breaks one limit. The NaN matters because it compares false with everything, so a
    // check that only rejects values beyond a limit would let it pass.
    for (auto bad : {Coordinate{90.1, 0}, Coordinate{-91, 0}, Coordinate{0, 180.5}, Coordinate{0, -181},
                     Coordinate{std::nan(""), 0}})
        EXPECT_FALSE(isValidCoordinate(bad)) << bad.latitude << "," << bad.longitude;
    // The limits themselves are still valid coordinates.
    EXPECT_TRUE(isValidCoordinate({-90, 180}));
}

TEST_F(LocationPlatformTest, TheUserAnswersARequestOnceAndLaterChangesReachEveryDelegate) {
    EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::NotDetermined);
    // Only prepares the simulated user's reply. It may grant less than the request asks for:
    // "always" is requested below and "when in use" is what comes back.
    loc::setLocationAuthorizationAnswer(AuthorizationStatus::AuthorizedWhenInUse);
    manager_->requestAlwaysAuthorization();
    EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::NotDetermined) << "the answer comes later";
    settle();
    EXPECT_EQ(LocationManager::authorizationStatus(), AuthorizationStatus::AuthorizedWhenInUse);
    // The recorder prints the numeric status: 4 is AuthorizedWhenInUse, and further down 3 is
    // AuthorizedAlways and 2 is Denied.
    EXPECT_EQ(recorder_->take(), std::vector<std::string>{"auth 4"});
    manager_->requestAlwaysAuthorization();
    settle();
    EXPECT_TRUE(recorder_->take().empty()) << "asked only while not determined";

    auto other = LocationManager::make();
    auto otherRecorder = std::make_shared<Recorder>();
    other->setDelegate(otherRecorder);
    // Changes the status directly, without a request, and both managers' delegates must hear of
    // it.
    loc::setLocationAuthorization(AuthorizationStatus::Denied);
    settle();
    EXPECT_EQ(recorder_->take(), std::vector<std::string>{"auth 2"});
    EXPECT_EQ(otherRecorder->take(), std::vector<std::string>{"auth 2"});
}

TEST_F(LocationPlatformTest, StandardUpdatesFollowEveryMoveAndSignificantChangesOnlyLongOnes) {
    loc::setLocationAuthorization(AuthorizationStatus::AuthorizedAlways);
    loc::moveDevice(kParis);
    settle();
    // Drops what the setup produced, so the next expectation counts only the events of the
    // service.
    recorder_->take();
    EXPECT_FALSE(manager_->location()) << "no service ran yet";

    manager_->startMonitoringSignificantLocationChanges();
    settle();
    EXPECT_EQ(recorder_->take(), std::vector<std::string>{"fix 1"}) << "the current fix after the start";
    ASSERT_TRUE(manager_->location());
    loc::moveDevice({48.8566, 2.3600});  // about 570 m
    loc::moveDevice({48.8566, 2.3610});  // 70 m further
    settle();
    // Only the first move counts. It is about 570 m from the last delivered fix, while the second
    // is just 73 m from the fix the first one delivered.
    EXPECT_EQ(recorder_->take(), std::vector<std::string>{"fix 1"});
    // The distance is measured from the last delivered fix, not from the last position: 2.3620 -
    // 2.3600 is about 146 m, still too short.
    loc::moveDevice({48.8566, 2.3620});  // 150 m from the last fix delivered
    settle();
    EXPECT_TRUE(recorder_->take().empty());
    manager_->stopMonitoringSignificantLocationChanges();

    manager_->startUpdatingLocation();
    loc::moveDevice({48.8566, 2.3621});
    advance(5);
    loc::moveDevice({48.8566, 2.3622});
    settle();
    // One fix for the start and one for each move, though the moves are only about 7 m long. The
    // significant-change service was stopped first so that it adds none.
    EXPECT_EQ(recorder_->take(), (std::vector<std::string>{"fix 1", "fix 1", "fix 1"}));
    // The clock moved 5 seconds between the two moves, so a manager still holding the earlier fix
    // would show a difference of -5 here.
    EXPECT_DOUBLE_EQ(manager_->location()->timestamp.timeIntervalSince(Clock::now()), 0);
    EXPECT_TRUE(loc::isUpdatingLocation());
    manager_->stopUpdatingLocation();
    EXPECT_FALSE(loc::isUpdatingLocation());

    // Without authorization nothing is delivered; the older form when the list form is missing.
    auto single = std::make_shared<Recorder>(false);
    manager_->setDelegate(single);
    manager_->startUpdatingLocation();
    loc::moveDevice(kLondon);
    settle();
    // Neither callback is "single first", because the manager already holds a location from the
    // earlier updates and passes it as the previous one.
    EXPECT_EQ(single->take(), (std::vector<std::string>{"single after", "single after"}));
    loc::setLocationAuthorization(AuthorizationStatus::Denied);
    loc::moveDevice(kParis);
    settle();
    // The service was not stopped, yet the move to Paris brings no fix once authorization is
    // denied; only the status change is heard.
    EXPECT_EQ(single->take(), std::vector<std::string>{"auth 2"});
}

TEST_F(LocationPlatformTest, RegionsReportEntryAndExitOnlyWithAlwaysAuthorization) {
    loc::setLocationAuthorization(AuthorizationStatus::AuthorizedAlways);
    loc::moveDevice(kLondon);
    manager_->startMonitoringForRegion(region("paris", kParis, 1000));
    manager_->startMonitoringForRegion(region("london", kLondon, 1000));
    settle();
    EXPECT_EQ(recorder_->take(), (std::vector<std::string>{"auth 3", "start paris", "start london"}))
        << "starting inside a region reports no entry";

    loc::moveDevice(kParis);
    settle();
    // The exit is reported before the entry, although paris was registered first.
    EXPECT_EQ(recorder_->take(), (std::vector<std::string>{"exit london", "enter paris"}));
    loc::moveDevice({48.8566, 2.3600});
    settle();
    EXPECT_TRUE(recorder_->take().empty()) << "still inside";

    loc::setLocationAuthorization(AuthorizationStatus::AuthorizedWhenInUse);
    loc::moveDevice(kLondon);
    settle();
    // The device left paris and entered london, but with when-in-use authorization neither
    // crossing is reported.
    EXPECT_EQ(recorder_->take(), std::vector<std::string>{"auth 4"});

    loc::setLocationAuthorization(AuthorizationStatus::AuthorizedAlways);
    // A region is stopped by its identifier alone; the empty centre and zero radius are ignored.
    manager_->stopMonitoringForRegion(region("london", {}, 0));
    loc::moveDevice(kParis);
    settle();
    // The unreported trip to London still counted: the device is known to have left paris, so
    // coming back is an entry. The missed exit is not reported afterwards.
    EXPECT_EQ(recorder_->take(), (std::vector<std::string>{"auth 3", "enter paris"}));
}

TEST_F(LocationPlatformTest, MonitoringIsRefusedPastTwentyRegionsTheMaximumDistanceOrWithoutIdentifier) {
    loc::setMaximumRegionMonitoringDistance(5000);
    for (int i = 0; i < 20; ++i) manager_->startMonitoringForRegion(region("r" + std::to_string(i), kParis, 100));
    settle();
    recorder_->take();
    ASSERT_EQ(manager_->monitoredRegions().size(), kMaxMonitoredRegions);

    manager_->startMonitoringForRegion(region("r5", kLondon, 200));  // a replacement, not one more
    manager_->startMonitoringForRegion(region("r20", kParis, 100));
    manager_->startMonitoringForRegion(region("", kParis, 100));
    manager_->startMonitoringForRegion(region("far", kParis, 5001));
    manager_->startMonitoringForRegion(region("bad", {91, 0}, 100));
    settle();
    // A refusal arrives through the failure callback with code 5, in the order of the calls. The
    // doubled blank belongs to the region with the empty identifier.
    EXPECT_EQ(recorder_->take(), (std::vector<std::string>{"start r5", "fail r20 5", "fail  5", "fail far 5", "fail bad 5"}));
    auto regions = manager_->monitoredRegions();
    ASSERT_EQ(regions.size(), kMaxMonitoredRegions);
    // A replacement drops the old entry and appends the new one, so r5 moves from the sixth place
    // to the end while the count stays at twenty.
    EXPECT_EQ(regions.back().identifier, "r5");
    EXPECT_DOUBLE_EQ(regions.back().radius, 200);

    // Stopping r0 leaves nineteen regions, which makes room for the r20 refused before.
    manager_->stopMonitoringForRegion(region("r0", {}, 0));
    manager_->startMonitoringForRegion(region("r20", kParis, 100));
    loc::setMaximumRegionMonitoringDistance(-1);
    manager_->startMonitoringForRegion(region("unavailable", kParis, 1));
    settle();
    EXPECT_EQ(recorder_->take(), (std::vector<std::string>{"start r20", "fail unavailable 5"}));
    EXPECT_LT(manager_->maximumRegionMonitoringDistance(), 0);
}

TEST_F(LocationPlatformTest, MonitoredRegionsBelongToTheApplicationAndAreKeptOnDisk) {
    manager_->startMonitoringForRegion(region("paris", kParis, 1000));
    auto other = LocationManager::make();
    // No settle() comes between the call and these checks, so the shared list and the file must
    // both be updated before startMonitoringForRegion returns.
    ASSERT_EQ(other->monitoredRegions().size(), 1u) << "every manager of the application sees it";
    auto file = Sandbox::root() / "Location" / "monitored-regions.json";
    auto text = Sandbox::readFile(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"paris\""), std::string::npos);
    EXPECT_NE(text->find("48.8566"), std::string::npos);
    other->stopMonitoringForRegion(region("paris", {}, 0));
    EXPECT_TRUE(manager_->monitoredRegions().empty());
    // Removing the last region keeps the file and writes an empty JSON array to it.
    EXPECT_EQ(*Sandbox::readFile(file), "[]");
}

}  // namespace

// The simulated location services of the device: authorization, standard and
// significant-change location updates, and circular region monitoring with
// entry and exit events.
//
// The device's position moves only when a test or a simulated host moves it
// (Platform/testing/Location.h). Delegate callbacks always arrive on the main
// queue. The monitored regions belong to the application, not to one
// manager: every manager sees them all, they survive a relaunch (a file
// outside the application's folders, as the system keeps them), and at most
// kMaxMonitoredRegions are monitored at once. Region events go to the
// delegate of every live manager, and only while the authorization is
// "always".
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Platform/CircularRegion.h"
#include "Platform/Error.h"
#include "Platform/Value.h"

namespace platform {

struct Location {
    Coordinate coordinate;
    Date timestamp;
    double horizontalAccuracy = 5;  // metres

    double distanceFromLocation(const Location& other) const {
        return distanceBetween(coordinate, other.coordinate);
    }
};

enum class AuthorizationStatus {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,
    AuthorizedWhenInUse = 4,
};

inline constexpr const char* kLocationErrorDomain = "kCLErrorDomain";
namespace location_error {
inline constexpr long LocationUnknown = 0;
inline constexpr long Denied = 1;
inline constexpr long RegionMonitoringDenied = 4;
inline constexpr long RegionMonitoringFailure = 5;
}  // namespace location_error

// The platform's limit of regions monitored at a time by one application.
inline constexpr std::size_t kMaxMonitoredRegions = 20;
// Best accuracy, and no distance filter.
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kDistanceFilterNone = -1;

class LocationManager;

class LocationManagerDelegate {
public:
    enum class Operation {
        DidChangeAuthorizationStatus,
        DidUpdateLocations,
        DidUpdateToLocation,
        DidEnterRegion,
        DidExitRegion,
        DidStartMonitoringForRegion,
        MonitoringDidFailForRegion,
    };
    virtual ~LocationManagerDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }

    virtual void didChangeAuthorizationStatus(LocationManager&, AuthorizationStatus) {}
    // The list form, newest last; used when implemented.
    virtual void didUpdateLocations(LocationManager&, const std::vector<Location>&) {}
    // The older single-location form: the new fix and the one before it.
    virtual void didUpdateToLocation(LocationManager&, const Location&, const std::optional<Location>&) {}
    virtual void didEnterRegion(LocationManager&, const CircularRegion&) {}
    virtual void didExitRegion(LocationManager&, const CircularRegion&) {}
    virtual void didStartMonitoringForRegion(LocationManager&, const CircularRegion&) {}
    virtual void monitoringDidFailForRegion(LocationManager&, const std::optional<CircularRegion>&, const Error&) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    static std::shared_ptr<LocationManager> make();
    ~LocationManager();

    // Not owned: the delegate must outlive its use, as on the device.
    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
    void setDesiredAccuracy(double metres);
    double desiredAccuracy() const;
    void setDistanceFilter(double metres);
    double distanceFilter() const;

    static AuthorizationStatus authorizationStatus();
    static bool significantLocationChangeMonitoringAvailable();
    // Asks the user once, while the status is not determined; the answer
    // arrives later as an authorization change.
    void requestAlwaysAuthorization();

    // Standard updates: the current fix soon after the start, then every move.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    // Significant changes: the current fix soon after the start, then moves of
    // at least 500 m from the last fix delivered.
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();

    // The most recent fix the device obtained (any application), or none.
    std::optional<Location> location() const;

    // The largest radius a monitored region may have; negative when region
    // monitoring is not available.
    double maximumRegionMonitoringDistance() const;
    // The application's monitored regions (whoever started them, in any launch).
    std::vector<CircularRegion> monitoredRegions() const;
    // Starts (or replaces, by identifier) monitoring; the delegate hears that
    // it started or why it failed.
    void startMonitoringForRegion(const CircularRegion& region);
    void stopMonitoringForRegion(const CircularRegion& region);

    struct State;

private:
    LocationManager() = default;
    friend struct State;
    std::shared_ptr<LocationManagerDelegate> delegateNow();
    void startService(bool standard);
    std::weak_ptr<LocationManagerDelegate> delegate_;
    double desiredAccuracy_ = 100;
    double distanceFilter_ = kDistanceFilterNone;
    bool updating_ = false;
    bool significant_ = false;
    std::optional<Location> lastDelivered_;
};

}  // namespace platform

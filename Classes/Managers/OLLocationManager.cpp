/*
 * Logs the device's location and keeps the platform's monitored regions in step with the
 * campaigns' areas. A start, by call or after the user grants access, logs a recent cached
 * location or waits for updates, then turns the campaigns' areas into regions and passes them to
 * replaceMonitoredRegions. That step runs on the main thread, and since it alone writes the region
 * list and the once-per-launch flag, neither has a lock. Platform callbacks send new locations to
 * the log and region identifiers to the automatic campaign manager.
 */
#include "Managers/OLLocationManager.h"

#include <algorithm>
#include <cmath>

#include "Managers/OLAutomaticCampaignManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLLog.h"
#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/UserDefaults.h"
#include "Services/OLRequestManager.h"

using platform::Value;

// The text must stay the same between releases: under another key, the regions an earlier launch
// remembered would no longer be found and stopped.
const char* const OLUserDefaultsMonitoredRegionsKey = "OLUserDefaultsMonitoredRegionsKey";

namespace {

// A cached fix younger than this is logged at once.
constexpr double kCachedLocationMaximumAge = 2700;
// Up to this many distinct areas all are monitored; from one more, the nearest kNearestAreas.
constexpr std::size_t kAllAreasBelow = 16;
// Must not be larger than kAllAreasBelow, since the sorted list is cut down to this size and must
// already hold that many entries.
constexpr std::size_t kNearestAreas = 15;

// An area a region can be made of: an identifier, and a centre on the globe.
bool isMonitorable(const OLGeofencingArea& area) {
    // The identifier is required because regions are remembered, stopped and reported to the
    // campaign engine by it.
    return area.areaId() && !area.areaId()->empty() &&
           platform::isValidCoordinate({area.latitude(), area.longitude()});
}

// The region of an area, made on a copy: the cap written back stays with the copy.
platform::CircularRegion regionOf(const OLGeofencingArea& area, double maximumRadius) {
    OLGeofencingArea copy(area);
    return copy.circularRegionWithMaximumRadius(maximumRadius);
}

}  // namespace

std::shared_ptr<OLLocationManager> OLLocationManager::manager() {
    // The lambda makes creation, delegate and permission request happen together and once. The
    // delegate cannot be set in the constructor, where no shared pointer to the object exists yet,
    // and it comes before the request so that the user's answer reaches it.
    static auto* instance = [] {
        auto m = new std::shared_ptr<OLLocationManager>(std::make_shared<OLLocationManager>());
        (*m)->locationManager_->setDelegate(*m);
        (*m)->locationManager_->requestAlwaysAuthorization();
        return m;
    }();
    return *instance;
}

OLLocationManager::OLLocationManager() : locationManager_(platform::LocationManager::make()) {
    // Set at construction, so both values are in place before any update can be started.
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyBest);
    locationManager_->setDistanceFilter(platform::kDistanceFilterNone);
}

void OLLocationManager::connectAreaConditions() {
    // The manager is looked up when a condition is checked, not here, so connecting alone neither
    // creates it nor asks the user for permission.
    OLEventConf::setAreaState(
        OLAreaState{nullptr, [](const OLGeofencingArea& area) { return OLLocationManager::manager()->checkInArea(area); }});
}

bool OLLocationManager::locationManagerIsAuthorized() {
    // Permission limited to the time the app is in use does not count as authorized.
    return platform::LocationManager::authorizationStatus() == platform::AuthorizationStatus::AuthorizedAlways;
}

// --- Location logging -------------------------------------------------------------------

void OLLocationManager::startMonitoringLocation() {
    // Leaves before the regions are rebuilt too; a later grant comes back here through
    // didChangeAuthorizationStatus.
    if (!locationManagerIsAuthorized()) {
        OL_LOG_DEV("cannot log location, not allowed by user");
        return;
    }
    bool significant = platform::LocationManager::significantLocationChangeMonitoringAvailable();
    auto cached = locationManager_->location();
    // A fix 1800 seconds old is logged at once; one of exactly 2700 seconds is not, and an update
    // is awaited instead. With a fresh fix and no significant-change service nothing is started,
    // because the one location that standard updates would deliver is already logged.
    if (cached && platform::Clock::now().timeIntervalSince(cached->timestamp) < kCachedLocationMaximumAge) {
        OL_LOG_DEV("logging location from cache");
        logLocation(*cached);
        if (significant) {
            OL_LOG_DEV("starting to log location significant changes");
            locationManager_->startMonitoringSignificantLocationChanges();
        }
    } else if (significant) {
        OL_LOG_DEV("starting to log location significant changes");
        locationManager_->startMonitoringSignificantLocationChanges();
    } else {
        OL_LOG_DEV("starting to log location updates");
        locationManager_->startUpdatingLocation();
    }
    // Reached from every branch above, so each authorized start also rebuilds the regions.
    startMonitoringRegionsForCampaigns(OLCampaign::allCampaigns());
}

void OLLocationManager::stopMonitoringLocation() {
    // Asks the same question as the start does, so the service that is stopped is the one that was
    // started. The monitored regions are left as they are.
    if (platform::LocationManager::significantLocationChangeMonitoringAvailable())
        locationManager_->stopMonitoringSignificantLocationChanges();
    else
        locationManager_->stopUpdatingLocation();
}

void OLLocationManager::logLocation(const platform::Location& location) {
    double latitude = location.coordinate.latitude, longitude = location.coordinate.longitude;
    OL_LOG_DEV("will log location %f,%f", latitude, longitude);
    // The details are a text with six decimals for each number: 48.85 and 2.35 become
    // "48.850000,2.350000".
    OLRequestManager::sharedRequestManager()->saveLog(
        OLLog::logWithType(3, OLLogNameLocation, Value(OLFormat("%f,%f", latitude, longitude))));
}

// --- Areas and regions ----------------------------------------------------------------------

std::vector<std::shared_ptr<OLGeofencingArea>> OLLocationManager::getGeofencingAreasForCampaigns(
    const OLCampaigns& campaigns) {
    std::vector<std::shared_ptr<OLGeofencingArea>> areas;
    if (!campaigns) return areas;
    for (const auto& campaign : *campaigns) {
        // Null campaigns and campaigns without areas are skipped. The local pointer keeps the
        // configuration alive while its areas are walked.
        auto conf = campaign ? campaign->triggersConf() : nullptr;
        if (!conf || !conf->geofencingAreas()) continue;
        // An area equal to one already collected is dropped, so the first one stays and the result
        // follows the campaigns' order. Two campaigns that share an area produce one region.
        for (const auto& area : *conf->geofencingAreas())
            if (area && std::none_of(areas.begin(), areas.end(), [&](const auto& known) { return known->isEqual(area); }))
                areas.push_back(area);
    }
    return areas;
}

std::optional<std::vector<platform::CircularRegion>> OLLocationManager::createRegionsFromCampaigns(
    const OLCampaigns& campaigns) {
    // A negative maximum: the device cannot monitor regions at all.
    double maximum = locationManager_->maximumRegionMonitoringDistance();
    // Written as a negated comparison so that a value that is not a number is refused as well.
    if (!(maximum >= 0)) return std::nullopt;
    auto areas = getGeofencingAreasForCampaigns(campaigns);
    // Done before counting, so areas that cannot become regions do not force the choice by
    // distance: 16 areas with one invalid leave 15, and the device's location is not needed.
    std::erase_if(areas, [](const auto& area) { return !isMonitorable(*area); });
    if (areas.size() >= kAllAreasBelow) return getAreaFilterFromDistance(areas);
    std::vector<platform::CircularRegion> regions;
    // The radius is capped at what the device can monitor; areas that should not be monitored now
    // are left out.
    for (const auto& area : areas)
        if (area->shouldBeMonitored()) regions.push_back(regionOf(*area, maximum));
    if (regions.empty()) return std::nullopt;
    return regions;
}

std::optional<std::vector<platform::CircularRegion>> OLLocationManager::getAreaFilterFromDistance(
    const std::vector<std::shared_ptr<OLGeofencingArea>>& areas) {
    auto here = locationManager_->location();
    // Distances need a starting point. Without one the result is nullopt, which the rebuild treats
    // as an empty list, so the earlier regions are stopped and none started.
    if (!here) return std::nullopt;
    double maximum = locationManager_->maximumRegionMonitoringDistance();
    std::vector<OLCircularRegion> nearby;
    for (const auto& area : areas) {
        if (!area->shouldBeMonitored()) continue;
        OLCircularRegion region(regionOf(*area, maximum));
        // The distance goes to the area's centre, not to its edge, so a wide area that reaches
        // close to the device is still ranked by its centre.
        region.setDistanceFromUser(platform::distanceBetween(here->coordinate, {area->latitude(), area->longitude()}));
        nearby.push_back(region);
    }
    // Counted again because areas may have dropped out above: of 20 areas, 12 left are all kept in
    // their order, while 18 left are sorted and cut to 15. The stable sort lets areas at equal
    // distance keep the campaigns' order.
    if (nearby.size() >= kAllAreasBelow) {
        std::stable_sort(nearby.begin(), nearby.end(), [](const OLCircularRegion& a, const OLCircularRegion& b) {
            return a.distanceFromUser() < b.distanceFromUser();
        });
        nearby.resize(kNearestAreas);
    }
    if (nearby.empty()) return std::nullopt;
    // Converts back to the platform's region type; the distance was needed for sorting only.
    return std::vector<platform::CircularRegion>(nearby.begin(), nearby.end());
}

void OLLocationManager::startMonitoringRegionsForCampaigns(const OLCampaigns& campaigns) {
    // No regions becomes an empty list rather than an early return, because the replacement must
    // still stop the old ones.
    auto regions = createRegionsFromCampaigns(campaigns).value_or(std::vector<platform::CircularRegion>{});
    // On the main thread the new regions are in place when this call returns. From another thread
    // they are worked out here and swapped in later.
    if (platform::dispatch::isMainThread()) {
        replaceMonitoredRegions(std::move(regions));
        return;
    }
    auto self = manager();
    platform::dispatch::Queue::main().async([self, regions = std::move(regions)]() mutable {
        self->replaceMonitoredRegions(std::move(regions));
    });
}

void OLLocationManager::replaceMonitoredRegions(std::vector<platform::CircularRegion> regions) {
    OL_ASSERT_MAIN_THREAD();
    // Regions that are also in the new list are stopped too and started again below, so no
    // comparison of old and new is needed.
    if (monitoringRegions_)
        for (const auto& region : *monitoringRegions_) locationManager_->stopMonitoringForRegion(region);
    auto defaults = platform::UserDefaults::standard();
    if (!stoppedEarlierLaunch_) {
        // The platform kept monitoring what an earlier launch started; only the
        // identifiers it remembered are ours to stop.
        stoppedEarlierLaunch_ = true;
        // Has to be read before the new identifiers are stored below, which overwrites this list.
        // On a first launch there is no array and nothing is stopped.
        Value remembered = defaults->objectForKey(OLUserDefaultsMonitoredRegionsKey);
        if (const auto* ids = remembered.array())
            for (const auto& region : locationManager_->monitoredRegions())
                if (std::any_of(ids->begin(), ids->end(), [&](const Value& id) { return id.stringOr() == region.identifier; }))
                    locationManager_->stopMonitoringForRegion(region);
    }
    platform::Array ids;
    for (const auto& region : regions) ids.push_back(Value(region.identifier));
    // Remembered before they start, so a launch ended in between still stops them next time.
    defaults->setObject(Value(std::move(ids)), OLUserDefaultsMonitoredRegionsKey);
    defaults->synchronize();
    if (regions.empty()) {
        // The empty list has already been stored, so the next launch finds nothing of this one to
        // stop.
        monitoringRegions_.reset();
        return;
    }
    // Kept in the member so that the next rebuild knows what to stop.
    monitoringRegions_ = std::move(regions);
    for (const auto& region : *monitoringRegions_) locationManager_->startMonitoringForRegion(region);
}

bool OLLocationManager::checkInArea(const OLGeofencingArea& area) {
    // Without a known location the device is inside no area (not at 0,0).
    auto here = locationManager_->location();
    if (!here) return false;
    // Uses the same cap as the monitored regions, so this check and the platform's enter and exit
    // events work with the same circle.
    return regionOf(area, locationManager_->maximumRegionMonitoringDistance()).containsCoordinate(here->coordinate);
}

// --- Platform callbacks ------------------------------------------------------------------------

bool OLLocationManager::respondsTo(Operation) const { return true; }

void OLLocationManager::didChangeAuthorizationStatus(platform::LocationManager&, platform::AuthorizationStatus status) {
    OL_ASSERT_MAIN_THREAD();
    if (status == platform::AuthorizationStatus::AuthorizedAlways) {
        OL_LOG_DEV("Location status changed to authorized");
        // Also rebuilds the regions, so a grant given after launch needs no further call.
        startMonitoringLocation();
    } else {
        OL_LOG_DEV("Location status changed to something else than authorized (%d)", static_cast<int>(status));
        stopMonitoringLocation();
    }
}

void OLLocationManager::locationUpdated(const platform::Location& location) {
    OL_ASSERT_MAIN_THREAD();
    // Logged before updates may be stopped, so the one location of a standard start is not lost.
    logLocation(location);
    // Standard updates deliver one location per start.
    if (!platform::LocationManager::significantLocationChangeMonitoringAvailable()) stopMonitoringLocation();
}

void OLLocationManager::didUpdateLocations(platform::LocationManager&, const std::vector<platform::Location>& locations) {
    // The platform puts the newest location last; older ones in the batch are not logged, and an
    // empty batch is ignored.
    if (!locations.empty()) locationUpdated(locations.back());
}

void OLLocationManager::didUpdateToLocation(platform::LocationManager&, const platform::Location& location,
                                            const std::optional<platform::Location>&) {
    // The single-location callback takes the same route as the batch one; the previous location is
    // not needed.
    locationUpdated(location);
}

void OLLocationManager::didEnterRegion(platform::LocationManager&, const platform::CircularRegion& region) {
    OL_ASSERT_MAIN_THREAD();
    // Only the identifier is passed on, so it must be the area's own, which isMonitorable requires
    // to be present.
    OLAutomaticCampaignManager::manager()->didEnterInRegionId(region.identifier);
}

void OLLocationManager::didExitRegion(platform::LocationManager&, const platform::CircularRegion& region) {
    OL_ASSERT_MAIN_THREAD();
    OLAutomaticCampaignManager::manager()->didExitInRegionId(region.identifier);
}

void OLLocationManager::didStartMonitoringForRegion(platform::LocationManager&, const platform::CircularRegion& region) {
    OL_LOG_DEV("Location Manager - didStartMonitoringForRegion: %@", region.identifier);
}

void OLLocationManager::monitoringDidFailForRegion(platform::LocationManager&,
                                                   const std::optional<platform::CircularRegion>& region,
                                                   const platform::Error& error) {
    // The platform may report a failure without naming a region; an empty text is logged in its
    // place.
    OL_LOG_DEV("Location Manager - monitoringDidFailForRegion (%@): %@", region ? region->identifier : std::string(),
               error.description());
}

// The library's location service, used while geofencing is on: it logs the
// device's location, monitors the areas of the stored campaigns, hands every
// entry into and exit from an area to the trigger engine, and tells whether
// the device is inside an area for the campaigns' location conditions.
//
// Platform callbacks arrive on the main queue; the monitored regions are
// replaced there too, whatever thread asks for a rebuild. The identifiers of
// the regions it monitors are kept in the user defaults, so that the first
// rebuild of a launch also stops the regions an earlier launch left behind
// (the platform keeps monitoring them across launches) and never the host's.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Model/OLCampaign.h"
#include "Platform/LocationManager.h"
#include "Utils/OLCircularRegion.h"

// User-defaults key: identifiers of the regions this library monitors.
extern const char* const OLUserDefaultsMonitoredRegionsKey;  // "OLUserDefaultsMonitoredRegionsKey"

class OLLocationManager : public platform::LocationManagerDelegate,
                          public std::enable_shared_from_this<OLLocationManager> {
public:
    static std::shared_ptr<OLLocationManager> manager();
    OLLocationManager();

    std::shared_ptr<platform::LocationManager> locationManager() const { return locationManager_; }
    // The regions this service started (main thread); none before the first rebuild.
    const std::optional<std::vector<platform::CircularRegion>>& monitoringRegions() const { return monitoringRegions_; }

    // Location logging, then the rebuild of region monitoring (any thread).
    void startMonitoringLocation();
    void stopMonitoringLocation();
    // Replaces the monitored regions with those of `campaigns` (any thread; the
    // replacement itself runs on the main queue).
    void startMonitoringRegionsForCampaigns(const OLCampaigns& campaigns);
    // The regions to monitor: every distinct area once; from 16 areas on, the 15
    // nearest to the last known location.
    std::optional<std::vector<platform::CircularRegion>> createRegionsFromCampaigns(const OLCampaigns& campaigns);
    static std::vector<std::shared_ptr<OLGeofencingArea>> getGeofencingAreasForCampaigns(const OLCampaigns& campaigns);
    std::optional<std::vector<platform::CircularRegion>> getAreaFilterFromDistance(
        const std::vector<std::shared_ptr<OLGeofencingArea>>& areas);

    // Whether the last known location lies in the area (radius capped at the
    // maximum monitoring distance); false without a known location.
    bool checkInArea(const OLGeofencingArea& area);
    bool locationManagerIsAuthorized();
    void logLocation(const platform::Location& location);

    // Platform callbacks (main queue).
    bool respondsTo(Operation op) const override;
    void didChangeAuthorizationStatus(platform::LocationManager&, platform::AuthorizationStatus status) override;
    void didUpdateLocations(platform::LocationManager&, const std::vector<platform::Location>& locations) override;
    void didUpdateToLocation(platform::LocationManager&, const platform::Location& location,
                             const std::optional<platform::Location>& previous) override;
    void didEnterRegion(platform::LocationManager&, const platform::CircularRegion& region) override;
    void didExitRegion(platform::LocationManager&, const platform::CircularRegion& region) override;
    void didStartMonitoringForRegion(platform::LocationManager&, const platform::CircularRegion& region) override;
    void monitoringDidFailForRegion(platform::LocationManager&, const std::optional<platform::CircularRegion>& region,
                                    const platform::Error& error) override;

    // Area conditions of campaigns ask this service whether the device is inside.
    static void connectAreaConditions();

private:
    // Main queue: stops the regions of the last rebuild (and, once, those an
    // earlier launch left), then starts `regions`.
    void replaceMonitoredRegions(std::vector<platform::CircularRegion> regions);
    // A location update when only standard updates exist stops them again.
    void locationUpdated(const platform::Location& location);

    std::shared_ptr<platform::LocationManager> locationManager_;
    std::optional<std::vector<platform::CircularRegion>> monitoringRegions_;
    bool stoppedEarlierLaunch_ = false;
};

/*
 * Simulates the location services of one process. A single shared State holds the position, the
 * authorization, the monitored regions and weak references to the managers, and its mutex also
 * guards the managers' own fields. Code that holds the lock does not call delegates: it collects
 * callbacks, posts them to the main queue after the lock is released, and there they look up the
 * delegate through delegateNow, which takes the lock again. Moves enter through
 * testing::moveDevice and become location fixes and region crossings. Region changes are saved to
 * a JSON file, read back when the regions are first needed.
 */
#include "Platform/LocationManager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/Mutex.h"
#include "Platform/Sandbox.h"
#include "Platform/testing/Location.h"

namespace platform {

namespace {

constexpr double kEarthRadius = 6371008.8;  // mean radius, metres
constexpr double kSignificantChange = 500;  // metres
constexpr double kPi = 3.14159265358979323846;

double radians(double degrees) { return degrees * kPi / 180.0; }

// A region and the side of its boundary the device was last seen on. A crossing is a change of
// this flag, so a move within the region, or wholly outside it, raises no event.
struct Monitored {
    CircularRegion region;
    bool inside = false;
};

using Callback = std::function<void()>;

}  // namespace

// The bounds are inclusive, so the poles and both signs of the 180 degree meridian pass, while NaN
// and infinities do not. startMonitoringForRegion checks a centre here before storing it.
bool isValidCoordinate(const Coordinate& c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90 && c.latitude <= 90 &&
           c.longitude >= -180 && c.longitude <= 180;
}

// Haversine great-circle distance in metres: one degree of latitude gives about 111,195.
// Longitudes need no wrapping. From 179 to -179, dLon is -358 degrees, and the squared sine of its
// half equals that of 1 degree, so the short way round, 2 degrees, is measured.
double distanceBetween(const Coordinate& a, const Coordinate& b) {
    double dLat = radians(b.latitude - a.latitude);
    double dLon = radians(b.longitude - a.longitude);
    double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
               std::cos(radians(a.latitude)) * std::cos(radians(b.latitude)) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // For nearly opposite points rounding can lift the root slightly above 1, where asin returns
    // NaN; the cap yields half the circumference instead.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// The boundary counts as inside, so a radius of 0 still contains the centre itself.
bool CircularRegion::containsCoordinate(const Coordinate& coordinate) const {
    return distanceBetween(center, coordinate) <= radius;
}

// The device's location services: one for the process, behind one lock.
struct LocationManager::State {
    // Guards the fields below and also each manager's delegate, settings, running flags and last
    // delivered fix.
    platform::Mutex mutex;
    AuthorizationStatus status = AuthorizationStatus::NotDetermined;
    // The reply the simulated user gives to requestAlwaysAuthorization; NotDetermined means no
    // reply, and the status then stays as it is.
    AuthorizationStatus answer = AuthorizationStatus::AuthorizedAlways;
    bool significantAvailable = true;
    double maximumDistance = 1000000;
    std::optional<Coordinate> position;
    // Written when some manager takes a fix, or by a test. A move that no manager takes changes
    // the position but not this.
    std::optional<Location> lastKnown;
    std::vector<std::weak_ptr<LocationManager>> managers;
    bool regionsLoaded = false;
    std::vector<Monitored> regions;

    static State& shared() {
        // Allocated once and not destroyed, so managers and queued callbacks can still lock the
        // mutex while the process exits.
        static auto* s = new State;
        return *s;
    }

    static std::filesystem::path regionsFile() { return Sandbox::root() / "Location" / "monitored-regions.json"; }

    // Regions the application monitored in an earlier launch come back at first use.
    void loadRegions() {
        if (regionsLoaded) return;
        // Set before the file is read: a missing or unparsable file counts as no regions and is
        // not tried again in this process.
        regionsLoaded = true;
        auto text = Sandbox::readFile(regionsFile());
        if (!text) return;
        auto parsed = json::parse(*text);
        const auto* list = parsed ? parsed->array() : nullptr;
        if (!list) return;
        for (const auto& entry : *list) {
            CircularRegion r;
            r.identifier = entry["identifier"].stringOr();
            r.center = {entry["latitude"].doubleOr(0), entry["longitude"].doubleOr(0)};
            r.radius = entry["radius"].doubleOr(0);
            // The identifier is what replacing and stopping match on, so an entry without one
            // could not be addressed later.
            if (r.identifier.empty()) continue;
            // With no position known yet the region loads as outside, so a first move into it is
            // reported as an entry.
            regions.push_back({r, position && r.containsCoordinate(*position)});
        }
    }

    // Rewrites the whole list under the keys that loadRegions reads. The inside flag is left out
    // because loading works it out again from the position.
    void saveRegions() {
        Array list;
        for (const auto& m : regions)
            list.push_back(Value(Dictionary{{"identifier", Value(m.region.identifier)},
                                            {"latitude", Value(m.region.center.latitude)},
                                            {"longitude", Value(m.region.center.longitude)},
                                            {"radius", Value(m.region.radius)}}));
        Sandbox::writeFileAtomically(regionsFile(), json::write(Value(std::move(list))).value_or("[]"));
    }

    // Call with the mutex held. The strong references returned keep the managers alive while the
    // caller walks them.
    std::vector<std::shared_ptr<LocationManager>> liveManagers() {
        std::vector<std::shared_ptr<LocationManager>> out;
        // The last reference to a manager can go away without the mutex being held, so one may
        // expire between this purge and the loop; hence the second check through lock().
        std::erase_if(managers, [](const auto& w) { return w.expired(); });
        for (const auto& w : managers)
            if (auto m = w.lock()) out.push_back(std::move(m));
        return out;
    }

    bool authorizedForUpdates() const {
        return status == AuthorizationStatus::AuthorizedAlways || status == AuthorizationStatus::AuthorizedWhenInUse;
    }

    // A fix for `m` now, when it has a service running that takes it; queued as a callback.
    void offerFix(const std::shared_ptr<LocationManager>& m, const Location& fix, bool atStart,
                  std::vector<Callback>& out) {
        // The caller holds the mutex. Without authorization the fix is dropped, but the service
        // stays marked as running, so moves made after a grant are delivered.
        if (!authorizedForUpdates()) return;
        bool take = m->updating_;
        // Distance is measured from the last fix taken, not the last move. Two moves of 300 m in a
        // straight line: the first is skipped and leaves lastDelivered_ alone, the second is 600 m
        // away from it and is taken.
        if (!take && m->significant_)
            take = atStart || !m->lastDelivered_ || m->lastDelivered_->distanceFromLocation(fix) >= kSignificantChange;
        if (!take) return;
        // Copied before the overwrite, since the older callback form also reports the preceding
        // fix. The record changes when the fix is queued, so a further move made before the main
        // queue runs is compared with the right one.
        auto previous = m->lastDelivered_;
        m->lastDelivered_ = fix;
        lastKnown = fix;
        // Holding `m` strongly keeps the manager alive until the callback has run.
        out.push_back([m, fix, previous] {
            auto d = m->delegateNow();
            if (!d) return;
            using Op = LocationManagerDelegate::Operation;
            // A delegate that implements both forms hears just the list form, so one fix is not
            // reported twice.
            if (d->respondsTo(Op::DidUpdateLocations))
                d->didUpdateLocations(*m, {fix});
            else if (d->respondsTo(Op::DidUpdateToLocation))
                d->didUpdateToLocation(*m, fix, previous);
        });
    }

    bool anyRunning(bool standard) {
        auto live = liveManagers();
        return std::any_of(live.begin(), live.end(),
                           [&](const auto& m) { return standard ? m->updating_ : m->significant_; });
    }

    // The status is captured by value: two quick changes are reported as two statuses, not as the
    // latest one twice.
    void notifyAuthorization(AuthorizationStatus s, std::vector<Callback>& out) {
        for (auto& m : liveManagers())
            out.push_back([m, s] {
                auto d = m->delegateNow();
                if (d && d->respondsTo(LocationManagerDelegate::Operation::DidChangeAuthorizationStatus))
                    d->didChangeAuthorizationStatus(*m, s);
            });
    }

    static void move(const Coordinate& coordinate) {
        auto& s = State::shared();
        std::vector<Callback> out;
        {
            platform::MutexLock lock(s.mutex);
            // Must come before the new position is stored. Loading sets the inside flags from the
            // position, so in the reverse order a region around the new point would load as
            // already inside and its entry would go unreported.
            s.loadRegions();
            s.position = coordinate;
            Location fix{coordinate, Clock::now()};
            auto managers = s.liveManagers();
            for (auto& m : managers) s.offerFix(m, fix, false, out);
            std::vector<Monitored> changed;
            for (auto& monitored : s.regions) {
                bool inside = monitored.region.containsCoordinate(coordinate);
                if (inside == monitored.inside) continue;
                // Updated whatever the authorization is. A crossing made without "always" is
                // therefore not reported later, when the status changes.
                monitored.inside = inside;
                changed.push_back(monitored);
            }
            // The regions left come before the regions entered.
            std::stable_partition(changed.begin(), changed.end(), [](const Monitored& m) { return !m.inside; });
            if (s.status == AuthorizationStatus::AuthorizedAlways)
                for (const auto& monitored : changed)
                    for (auto& m : managers)
                        out.push_back([m, region = monitored.region, inside = monitored.inside] {
                            auto d = m->delegateNow();
                            if (!d) return;
                            using Op = LocationManagerDelegate::Operation;
                            if (inside && d->respondsTo(Op::DidEnterRegion)) d->didEnterRegion(*m, region);
                            if (!inside && d->respondsTo(Op::DidExitRegion)) d->didExitRegion(*m, region);
                        });
        }
        // Posted with the lock released; the location fixes stand ahead of the region events in
        // the list.
        State::post(std::move(out));
    }

    static void post(std::vector<Callback> callbacks) {
        for (auto& c : callbacks) dispatch::Queue::main().async(std::move(c));
    }
};

namespace {
using State = LocationManager::State;
}

// Looked up when a callback runs, not when it is queued, so an event goes to the delegate set at
// that moment, or is dropped if there is none. The returned reference keeps the delegate alive
// during the call, after the lock is released.
std::shared_ptr<LocationManagerDelegate> LocationManager::delegateNow() {
    platform::MutexLock lock(State::shared().mutex);
    return delegate_.lock();
}

std::shared_ptr<LocationManager> LocationManager::make() {
    // The constructor is private, which rules out make_shared. Shared ownership is required, as
    // startService and startMonitoringForRegion call shared_from_this.
    auto m = std::shared_ptr<LocationManager>(new LocationManager);
    auto& s = State::shared();
    platform::MutexLock lock(s.mutex);
    s.managers.push_back(m);
    return m;
}

LocationManager::~LocationManager() = default;

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    platform::MutexLock lock(State::shared().mutex);
    delegate_ = std::move(delegate);
}

void LocationManager::setDesiredAccuracy(double metres) {
    platform::MutexLock lock(State::shared().mutex);
    desiredAccuracy_ = metres;
}

double LocationManager::desiredAccuracy() const {
    platform::MutexLock lock(State::shared().mutex);
    return desiredAccuracy_;
}

void LocationManager::setDistanceFilter(double metres) {
    platform::MutexLock lock(State::shared().mutex);
    distanceFilter_ = metres;
}

double LocationManager::distanceFilter() const {
    platform::MutexLock lock(State::shared().mutex);
    return distanceFilter_;
}

AuthorizationStatus LocationManager::authorizationStatus() {
    platform::MutexLock lock(State::shared().mutex);
    return State::shared().status;
}

bool LocationManager::significantLocationChangeMonitoringAvailable() {
    platform::MutexLock lock(State::shared().mutex);
    return State::shared().significantAvailable;
}

void LocationManager::requestAlwaysAuthorization() {
    {
        platform::MutexLock lock(State::shared().mutex);
        if (State::shared().status != AuthorizationStatus::NotDetermined) return;
    }
    // The user answers later, on the main queue.
    dispatch::Queue::main().async([] {
        auto& s = State::shared();
        std::vector<Callback> out;
        {
            platform::MutexLock lock(s.mutex);
            // Checked again because two requests may both pass the first test before the main
            // queue runs. The first to run settles the status, and the second then leaves without
            // a second notification.
            if (s.status != AuthorizationStatus::NotDetermined || s.answer == AuthorizationStatus::NotDetermined) return;
            s.status = s.answer;
            s.notifyAuthorization(s.status, out);
        }
        State::post(std::move(out));
    });
}

void LocationManager::startService(bool standard) {
    auto& s = State::shared();
    std::vector<Callback> out;
    {
        platform::MutexLock lock(s.mutex);
        if (!standard && !s.significantAvailable) return;
        bool& running = standard ? updating_ : significant_;
        bool wasRunning = running;
        // Set before offerFix, which reads the flags to decide whether the manager takes a fix. A
        // repeated start offers nothing, and neither does a start before the device has a
        // position.
        running = true;
        // The current fix soon after the start.
        if (!wasRunning && s.position) s.offerFix(shared_from_this(), Location{*s.position, Clock::now()}, true, out);
    }
    State::post(std::move(out));
}

void LocationManager::startUpdatingLocation() { startService(true); }

// lastDelivered_ is kept, so after a restart the older callback form still gets the fix from
// before the stop as its previous one.
void LocationManager::stopUpdatingLocation() {
    platform::MutexLock lock(State::shared().mutex);
    updating_ = false;
}

void LocationManager::startMonitoringSignificantLocationChanges() { startService(false); }

void LocationManager::stopMonitoringSignificantLocationChanges() {
    platform::MutexLock lock(State::shared().mutex);
    significant_ = false;
}

std::optional<Location> LocationManager::location() const {
    platform::MutexLock lock(State::shared().mutex);
    return State::shared().lastKnown;
}

double LocationManager::maximumRegionMonitoringDistance() const {
    platform::MutexLock lock(State::shared().mutex);
    return State::shared().maximumDistance;
}

std::vector<CircularRegion> LocationManager::monitoredRegions() const {
    auto& s = State::shared();
    platform::MutexLock lock(s.mutex);
    s.loadRegions();
    std::vector<CircularRegion> out;
    for (const auto& m : s.regions) out.push_back(m.region);
    return out;
}

void LocationManager::startMonitoringForRegion(const CircularRegion& region) {
    auto& s = State::shared();
    auto self = shared_from_this();
    std::optional<Error> failure;
    {
        platform::MutexLock lock(s.mutex);
        s.loadRegions();
        auto same = [&](const Monitored& m) { return m.region.identifier == region.identifier; };
        // Regions with the same identifier are not counted, because they will be replaced. With 20
        // monitored, restarting one of them leaves 19 others and passes, while a new identifier
        // finds 20 and fails.
        std::size_t others = s.regions.size() - static_cast<std::size_t>(std::count_if(s.regions.begin(), s.regions.end(), same));
        std::string why;
        if (s.maximumDistance < 0)
            why = "region monitoring is not available";
        else if (region.identifier.empty())
            why = "a region needs an identifier";
        else if (!isValidCoordinate(region.center) || !std::isfinite(region.radius) || region.radius < 0)
            why = "the region's centre or radius is invalid";
        else if (region.radius > s.maximumDistance)
            why = "the region's radius exceeds the maximum monitoring distance";
        else if (others >= kMaxMonitoredRegions)
            why = "the application already monitors the most regions allowed";
        // A refusal changes nothing: a region already monitored under this identifier stays as it
        // was, in memory and in the file.
        if (!why.empty()) {
            failure = Error{kLocationErrorDomain, location_error::RegionMonitoringFailure, why, {}};
        } else {
            std::erase_if(s.regions, same);
            // A device already inside is recorded as such, so didEnterRegion comes only after it
            // has left and returned.
            s.regions.push_back({region, s.position && region.containsCoordinate(*s.position)});
            s.saveRegions();
        }
    }
    // The outcome goes to the manager that asked, unlike crossings, which go to all live managers.
    dispatch::Queue::main().async([self, region, failure] {
        auto d = self->delegateNow();
        if (!d) return;
        using Op = LocationManagerDelegate::Operation;
        if (failure) {
            if (d->respondsTo(Op::MonitoringDidFailForRegion)) d->monitoringDidFailForRegion(*self, region, *failure);
        } else if (d->respondsTo(Op::DidStartMonitoringForRegion)) {
            d->didStartMonitoringForRegion(*self, region);
        }
    });
}

void LocationManager::stopMonitoringForRegion(const CircularRegion& region) {
    auto& s = State::shared();
    platform::MutexLock lock(s.mutex);
    s.loadRegions();
    auto before = s.regions.size();
    // Matches by identifier alone; the centre and radius passed in do not matter.
    std::erase_if(s.regions, [&](const Monitored& m) { return m.region.identifier == region.identifier; });
    if (s.regions.size() != before) s.saveRegions();
}

// ---------------------------------------------------------------- test controls

namespace testing {

void moveDevice(const Coordinate& coordinate) { State::move(coordinate); }

std::optional<Coordinate> devicePosition() {
    platform::MutexLock lock(State::shared().mutex);
    return State::shared().position;
}

// Changes what location() returns, without moving the device or offering a fix to any manager.
void setLastKnownLocation(const std::optional<Location>& location) {
    platform::MutexLock lock(State::shared().mutex);
    State::shared().lastKnown = location;
}

void setLocationAuthorization(AuthorizationStatus status) {
    auto& s = State::shared();
    std::vector<Callback> out;
    {
        platform::MutexLock lock(s.mutex);
        // Setting the current status again notifies nobody.
        if (s.status == status) return;
        s.status = status;
        s.notifyAuthorization(status, out);
    }
    State::post(std::move(out));
}

void setLocationAuthorizationAnswer(AuthorizationStatus status) {
    platform::MutexLock lock(State::shared().mutex);
    State::shared().answer = status;
}

// Read when the service starts; one already running carries on after this is set to false.
void setSignificantLocationChangeMonitoringAvailable(bool available) {
    platform::MutexLock lock(State::shared().mutex);
    State::shared().significantAvailable = available;
}

// Applies to later calls of startMonitoringForRegion; regions already monitored stay, even if
// their radius is now too large.
void setMaximumRegionMonitoringDistance(double metres) {
    platform::MutexLock lock(State::shared().mutex);
    State::shared().maximumDistance = metres;
}

bool isUpdatingLocation() {
    auto& s = State::shared();
    platform::MutexLock lock(s.mutex);
    return s.anyRunning(true);
}

bool isMonitoringSignificantLocationChanges() {
    auto& s = State::shared();
    platform::MutexLock lock(s.mutex);
    return s.anyRunning(false);
}

}  // namespace testing

}  // namespace platform

// A circular region with its distance from the device's last known location,
// by which the location manager keeps the nearest areas.
#pragma once

#include "Platform/CircularRegion.h"

class OLCircularRegion : public platform::CircularRegion {
public:
    OLCircularRegion() = default;
    explicit OLCircularRegion(const platform::CircularRegion& region) : platform::CircularRegion(region) {}

    double distanceFromUser() const { return distanceFromUser_; }
    void setDistanceFromUser(double metres) { distanceFromUser_ = metres; }
    double getDistanceFromUser() const { return distanceFromUser_; }

private:
    double distanceFromUser_ = 0;
};

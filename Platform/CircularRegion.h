// A circular region of the location framework: a centre, a radius in metres
// and the identifier under which it is monitored.
#pragma once

#include <string>

namespace platform {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
};

// Latitude within [-90, 90] and longitude within [-180, 180], both finite.
bool isValidCoordinate(const Coordinate& coordinate);

// Metres between two points along the Earth's surface (a sphere of the mean
// Earth radius, great-circle distance).
double distanceBetween(const Coordinate& a, const Coordinate& b);

struct CircularRegion {
    Coordinate center;
    double radius = 0;
    std::string identifier;

    // Whether `coordinate` lies within `radius` metres of the centre.
    bool containsCoordinate(const Coordinate& coordinate) const;
};

}  // namespace platform

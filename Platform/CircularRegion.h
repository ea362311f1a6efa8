// A circular region of the location framework: a centre, a radius in metres
// and the identifier under which it is monitored.
#pragma once

#include <string>

namespace platform {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
};

struct CircularRegion {
    Coordinate center;
    double radius = 0;
    std::string identifier;
};

}  // namespace platform

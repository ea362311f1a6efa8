// Pictures of the simulated screen: the key window's views drawn as their
// frames and colours (as shown now, mid-animation included), each web view as
// its own snapshot at its frame. For tests that check where something is, and
// for the demo's pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Draws the key window into a PNG file (one pixel per point). Waits for the
// web views' snapshots (pumping the main queue) at most `realSeconds`.
// False without a key window or when the file cannot be written.
bool drawScreen(const std::string& pngPath, double realSeconds = 60);

struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const Pixel&) const = default;
};

// The pixel at (x, y) of a PNG file; none outside the picture or for a file
// that is no PNG.
std::optional<Pixel> pixelAt(const std::string& pngPath, int x, int y);

}  // namespace platform::testing

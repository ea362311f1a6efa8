// UUIDs through libuuid, in the upper-case text form the device uses.
#pragma once

#include <optional>
#include <string>

namespace platform {

std::string makeUUIDString();
// The canonical upper-case text when `text` is a UUID, else nullopt.
std::optional<std::string> parseUUID(const std::string& text);

}  // namespace platform

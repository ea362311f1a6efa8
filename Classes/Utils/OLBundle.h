// The library's own resources (the files under Resources/), built into the
// library so that an installed copy needs no files beside it.
#pragma once

#include <optional>
#include <string>

namespace OLBundle {

// The bytes of resource `name` of type `type` (e.g. "JSInterface", "js"); none when the library has no such file.
std::optional<std::string> resource(const std::string& name, const std::string& type);

}  // namespace OLBundle

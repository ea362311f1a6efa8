// What the sandbox's whole-file writes offer their test controls
// (Platform/testing/Files.h): a hook on each write. Internal to the platform
// layer; not installed.
#pragma once

#include <filesystem>
#include <functional>

namespace platform::sandbox::detail {

// Called on the writing thread each time Sandbox::writeFileAtomically has made
// its temporary file, before anything is written to it, with the path the
// write replaces. An empty function removes the one set.
void setAtomicWriteHook(std::function<void(const std::filesystem::path& target)> hook);

}  // namespace platform::sandbox::detail

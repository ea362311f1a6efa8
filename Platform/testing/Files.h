// File controls of tests and simulated hosts.
#pragma once

#include <filesystem>
#include <functional>

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Called on the writing thread each time a whole-file write of
// Sandbox::writeFileAtomically has made its temporary file, before anything
// is written to it, with the path the write replaces: a crash test stops the
// process exactly there. An empty function removes the one set.
void setAtomicWriteObserver(std::function<void(const std::filesystem::path& target)> observer);

}  // namespace platform::testing

// What every fuzz target shares: a sandbox of its own on the manual clock,
// made once per process, and the input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Platform/SystemLog.h"
#include "Platform/Value.h"
#include "Platform/testing/Clock.h"

namespace olfuzz {

inline void setUpSandbox() {
    platform::testing::useManualClock();
    // The console of every input would bury the fuzzer's own output.
    platform::SystemLog::setEcho(false);
    char tmpl[] = "/tmp/ol-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    platform::Sandbox::setRoot(tmpl);
    // No public host is ever reached.
    platform::Bundle::main().setInfoValue(platform::Value("api.localhost:9"), "OLAPIURLDomain");
}

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace olfuzz

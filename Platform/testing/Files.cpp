/*
 * Hands the observer straight to the sandbox's atomic-write hook; no copy is kept here.
 */
#include "Platform/testing/Files.h"

#include "Platform/SandboxHooks.h"

namespace platform::testing {

void setAtomicWriteObserver(std::function<void(const std::filesystem::path& target)> observer) {
    sandbox::detail::setAtomicWriteHook(std::move(observer));
}

}  // namespace platform::testing

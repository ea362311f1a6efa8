/*
 * Holds one process-wide text behind a lock; reads return a copy, so later writes don't affect it.
 */
#include "Platform/Pasteboard.h"

#include "Platform/Mutex.h"


namespace platform {
namespace {
platform::Mutex gMutex;
std::optional<std::string> gText OL_GUARDED_BY(gMutex);
}  // namespace

Pasteboard& Pasteboard::general() {
    static auto* board = new Pasteboard();
    return *board;
}

std::optional<std::string> Pasteboard::string() {
    platform::MutexLock lock(gMutex);
    // Empty until the first setString; an empty string set there still counts as text.
    return gText;
}

void Pasteboard::setString(const std::string& text) {
    platform::MutexLock lock(gMutex);
    gText = text;
}

}  // namespace platform

/*
 * Keeps one process-wide text behind a mutex; reads return a copy, or nullopt before the first
 * write, and an empty text counts as set.
 */
#include "Platform/Pasteboard.h"

#include <mutex>

namespace platform {
namespace {
std::mutex gMutex;
std::optional<std::string> gText;
}  // namespace

Pasteboard& Pasteboard::general() {
    static auto* board = new Pasteboard();
    return *board;
}

std::optional<std::string> Pasteboard::string() {
    std::lock_guard lock(gMutex);
    return gText;
}

void Pasteboard::setString(const std::string& text) {
    std::lock_guard lock(gMutex);
    gText = text;
}

}  // namespace platform

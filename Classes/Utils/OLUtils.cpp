/*
 * Holds one process-wide debug flag, atomic so threads can share it.
 */
#include "Utils/OLUtils.h"

namespace {
std::atomic<bool> g_utilsDebug{false};
}

void OLUtils::setIsDebug(bool debug) { g_utilsDebug.store(debug); }
bool OLUtils::isDebug() { return g_utilsDebug.load(); }

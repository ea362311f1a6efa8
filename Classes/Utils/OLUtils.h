// A second console writer with a debug flag of its own. Nothing in the library
// writes through it; it is kept for hosts that call it.
#pragma once

#include <atomic>

#include "Managers/OLConsoleLogManager.h"

class OLUtils {
public:
    template <class... Args>
    static void log(const char* file, int line, const char* format, const Args&... args) {
        if (format) _log("OL", OLFormat(format, args...), file, line);
    }
    template <class... Args>
    static void logDebug(const char* file, int line, const char* format, const Args&... args) {
        if (format && isDebug()) _log("OL DEBUG", OLFormat(format, args...), file, line);
    }
    template <class... Args>
    static void logDev(const char* file, int line, const char* format, const Args&... args) {
        if (format && OLDevDebugMode) _log("OL DEV", OLFormat(format, args...), file, line);
    }
    static void _log(const std::string& tag, const std::string& message, const char* file, int line) {
        OLConsoleLogManager::_log(tag, message, file, line);
    }
    static void setIsDebug(bool debug);
    static bool isDebug();

    // Instance flag with its own storage; nothing reads it.
    bool isDebugFlag = false;
};

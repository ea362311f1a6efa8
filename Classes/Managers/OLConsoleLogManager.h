// The library's console log: three levels written to the system log.
#pragma once

#include <string>

#include "Utils/OLFormat.h"

// Build switch for the library's own developers; off in the delivered build.
#ifndef OL_DEV_DEBUG_MODE
#define OL_DEV_DEBUG_MODE 0
#endif
extern const bool OLDevDebugMode;
extern const bool OLSchemeIsTest;

class OLConsoleLogManager {
public:
    // Always written, tag "OL".
    template <class... Args>
    static void log(const char* file, int line, const char* format, const Args&... args) {
        if (!format) return;
        _log("OL", OLFormat(format, args...), file, line);
    }
    // Written when the context manager's debug flag is on, tag "OL DEBUG".
    template <class... Args>
    static void logDebug(const char* file, int line, const char* format, const Args&... args) {
        if (!format || !debugEnabled()) return;
        _log("OL DEBUG", OLFormat(format, args...), file, line);
    }
    // Written only in builds for the library's developers, tag "OL DEV".
    template <class... Args>
    static void logDev(const char* file, int line, const char* format, const Args&... args) {
        if (!format || !OLDevDebugMode) return;
        _log("OL DEV", OLFormat(format, args...), file, line);
    }

    // The one writer: the message is already expanded.
    static void _log(const std::string& tag, const std::string& message, const char* file, int line);
    // The line pattern for a tag, message, source file and line.
    static std::string lineFor(const std::string& tag, const std::string& message, const char* file, int line,
                               bool devMode);

private:
    static bool debugEnabled();
};

#define OL_LOG(...) OLConsoleLogManager::log(__FILE__, __LINE__, __VA_ARGS__)
#define OL_LOG_DEBUG(...) OLConsoleLogManager::logDebug(__FILE__, __LINE__, __VA_ARGS__)
#define OL_LOG_DEV(...) OLConsoleLogManager::logDev(__FILE__, __LINE__, __VA_ARGS__)

/*
 * Builds the text of a console line and passes it to the system log; the build switch picks the
 * line pattern for all three levels.
 */
#include "Managers/OLConsoleLogManager.h"

#include "Managers/OLContextManager.h"
#include "Platform/SystemLog.h"

const bool OLDevDebugMode = OL_DEV_DEBUG_MODE != 0;
const bool OLSchemeIsTest = false;

bool OLConsoleLogManager::debugEnabled() { return OLContextManager::manager()->isDebug(); }

std::string OLConsoleLogManager::lineFor(const std::string& tag, const std::string& message, const char* file,
                                         int line, bool devMode) {
    if (!devMode) return tag + ": " + message + "\n";
    std::string path = file ? file : "";
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return tag + " <" + name + ":" + std::to_string(line) + ">: " + message + "\n";
}

void OLConsoleLogManager::_log(const std::string& tag, const std::string& message, const char* file, int line) {
    platform::SystemLog::write(lineFor(tag, message, file, line, OLDevDebugMode));
}

// This program is a build for the library's own developers: its console
// writer is compiled with OLDevDebugMode on, and stands in for the library's
// (the linker takes these definitions and never the archived ones).
#define OL_DEV_DEBUG_MODE 1
#include "Managers/OLConsoleLogManager.cpp"

// Included by every header of Platform/testing/: the controls there belong to
// tests and simulated hosts. The SDK's own sources are built with
// OL_SDK_SOURCE, so an include of one of them from Classes/ stops the build.
#pragma once

#ifdef OL_SDK_SOURCE
#error "Platform/testing/ holds the controls of tests and simulated hosts; the SDK never includes it"
#endif

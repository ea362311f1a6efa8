#include "App/OLBadge.h"

const char* const OLBadgeKey = "OLBadge";

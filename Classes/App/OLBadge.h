// The application's icon badge as the library shares it with the host's
// extensions: a number kept in the app group's user defaults.
#pragma once

// App-group user-defaults key of the badge number as last known to the library.
extern const char* const OLBadgeKey;  // "OLBadge"

// Push registration before remote notifications exist.
#include "App/OLOstrelsoft.h"

void OLOstrelsoft::registerForPush() {}
bool OLOstrelsoft::isRegisteredForPushNotifications() { return false; }

// The library's notification payload: the keys of the user information of
// its remote notifications (and of the local notifications its campaigns
// schedule), and the constants of their handling.
#pragma once

// Keys.
extern const char* const OLServerKeyOstrelAppNotificationApsKey;         // "aps": the system's part
extern const char* const OLServerKeyOstrelAppNotificationAlertKey;       // "alert" (in "aps"): text, or {"title", "body"}
extern const char* const OLServerKeyOstrelAppNotificationDict;           // "OL": only in the library's notifications
extern const char* const OLServerKeyOstrelAppNotificationId;             // "i" (in "OL"): message or campaign identifier
extern const char* const OLServerKeyOstrelAppNotificationCustomParams;   // "c" (in "OL"): the host's parameters
extern const char* const OLServerKeyOstrelAppNotificationShowAlert;      // "d" (in "OL"): show while in the foreground
extern const char* const OLServerKeyOstrelAppNotificationURL;            // "dlu" (in "OL"): deep link
// Key paths over the payload.
extern const char* const OLServerKeyOstrelAppNotificationDictAndCustomParams;  // "OL.c"
extern const char* const OLServerKeyOstrelAppNotificationApsAndAlert;          // "aps.alert"
extern const char* const OLServerKeyOstrelAppNotificationDictAndURL;           // "OL.dlu"
extern const char* const OLServerKeyOstrelAppNotificationOstrelAndId;          // "OL.i"

// The pseudo-action under which a notification shown in the foreground is handled.
extern const char* const OLPushDisplayInForegroundIdentifier;  // "OLPushDisplayInForegroundIdentifier"

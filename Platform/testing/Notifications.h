// The system's side of notifications, background work and URL opening on the
// simulated device: what the user answers, what the registration brings, and
// the deliveries the system makes to the application's delegate and to the
// notification center's delegate, each on the calling (main) thread. Every
// completion the system hands out is recorded by the call-once checker
// (Platform/testing/Completions.h); the functions return its record, or
// nullptr when no delegate took the call. Notifications that arrive and are
// tapped go through the center's one delivered list (Platform/UserNotifications.h),
// whether a time trigger or the simulated system brought them.
#pragma once

#include <string>

#include "Platform/Application.h"
#include "Platform/UserNotifications.h"
#include "Platform/testing/Completions.h"
#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// --- The user's answers and the registration's outcome.
void setUserGrantsNotificationAuthorization(bool grants);  // default true
// The types the user allows when the application registers settings (default badge, sound and alert).
void setUserAllowedNotificationTypes(int types);
// What registerForRemoteNotifications delivers: a token (default: 32 fixed bytes) or a failure.
void setRemoteRegistrationToken(Data token);
void setRemoteRegistrationFailure(Error error);

// --- Launch options.
void setLaunchOptions(Value options);
Value launchOptionsWithRemoteNotification(const Value& userInfo);
Value launchOptionsWithLocalNotification(const LocalNotification& notification);

// --- Deliveries to the application's delegate (every system version).
// A remote notification: the fetch variant when the delegate implements it
// (the record of its completion), else the plain one (nullptr).
CompletionRecordPtr deliverRemoteNotification(const Value& userInfo);
CompletionRecordPtr handleRemoteNotificationAction(const std::string& identifier, const Value& userInfo);
void deliverLocalNotification(const LocalNotification& notification);
CompletionRecordPtr handleLocalNotificationAction(const std::string& identifier, const LocalNotification& notification);
CompletionRecordPtr performBackgroundFetch();
CompletionRecordPtr handleBackgroundURLSessionEvents(const std::string& identifier);
// Another application opens `url` in this one. The system calls the first
// form the delegate implements (the options form from 9.0 on, the form with
// source application and annotation, the plain form) and returns its answer;
// false when the delegate implements none.
bool openURLFromApplication(const std::string& url, const std::string& sourceApplication, const Value& annotation);

// --- Deliveries to the notification center's delegate (10.0 and later).
// A notification arrives while the application is in the foreground: the
// center's delegate is asked how to present it, and its answer decides
// whether it is shown (kept among the delivered ones) and badged.
CompletionRecordPtr presentNotification(const NotificationRequest& request);
// The user's answer to a notification: opened (the default action), an
// action, or dismissed. A delivered notification with the request's
// identifier leaves the delivered list and is the response's record.
CompletionRecordPtr respondToNotification(const NotificationRequest& request,
                                          const std::string& actionIdentifier = kUserNotificationDefaultActionIdentifier);

// A remote notification with an alert reaches the device. From 10.0 it
// arrives at the center as a local one does when its trigger fires: while
// the application is active the center's delegate is asked how to present
// it, otherwise it is shown and kept among the delivered ones. Below 10.0 an
// active application's delegate receives it (the fetch variant when
// implemented); otherwise the system shows it without keeping it (a tap is
// then tapNotification).
struct RemoteArrival {
    NotificationRequest request;     // its identifier is the one tapDeliveredNotification takes
    CompletionRecordPtr completion;  // the presentation (or fetch) completion; nullptr when no delegate was asked
};
RemoteArrival receiveRemoteNotification(const Value& userInfo);

// The user taps a remote notification (or one of its actions). An application
// in the background comes to the foreground around the delivery: it is
// inactive from "will enter foreground" until the delivery is made, then
// becomes active. From 10.0 the center's delegate gets the response; below,
// the application's delegate gets the notification or the action.
CompletionRecordPtr tapNotification(const Value& userInfo,
                                    const std::string& actionIdentifier = kUserNotificationDefaultActionIdentifier);
// The user taps a notification of the center's delivered list (10.0 and
// later), coming to the foreground as above: it leaves the list and the
// center's delegate gets the response with that same record. nullptr when no
// delivered notification has the identifier (or no delegate took it).
CompletionRecordPtr tapDeliveredNotification(const std::string& identifier,
                                             const std::string& actionIdentifier = kUserNotificationDefaultActionIdentifier);
// The same for an older local notification shown at its fire date (below
// 10.0): the application's delegate receives it, or its action.
CompletionRecordPtr tapDeliveredLocalNotification(long id,
                                                  const std::string& actionIdentifier = kUserNotificationDefaultActionIdentifier);

// A request carrying `userInfo` as a delivered remote notification would
// (texts from "aps"."alert", the badge from "aps"."badge").
NotificationRequest remoteNotificationRequest(const Value& userInfo);

}  // namespace platform::testing

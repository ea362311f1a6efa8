// The shared instance as the proxy in front of the host's delegates: what it
// claims, its identity, the take-over of the notification center's delegate,
// background work and the URL callbacks.
#include "App/OLOstrelsoft.h"

#include "App/OLBadge.h"
#include "App/OLProxyHooks.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Device.h"
#include "Platform/Dispatch.h"
#include "Platform/UserDefaults.h"
#include "Utils/OLCallOnce.h"

using platform::Value;

namespace {

// The two observed properties. observeValueForKeyPath compares against these texts, so they must
// match the names used when the observers are added.
const char* const kDelegateKeyPath = "delegate";
const char* const kBadgeKeyPath = "applicationIconBadgeNumber";

}  // namespace

// --- What the proxy answers ---------------------------------------------------------------

bool OLOstrelsoft::respondsTo(AppOperation op) const {
    // Decides which application callbacks are claimed. A callback listed here is claimed even
    // without a host, so its method must cope with hostFor returning null and still call any
    // completion it was given.
    switch (op) {
        // The callbacks the library always takes, whatever the host implements.
        case AppOperation::DidEnterBackground:
        case AppOperation::WillEnterForeground:
        case AppOperation::DidBecomeActive:
        case AppOperation::WillTerminate:
        case AppOperation::DidReceiveMemoryWarning:
        case AppOperation::HandleActionWithIdentifierForRemoteNotification:
        case AppOperation::HandleActionWithIdentifierForLocalNotification:
        case AppOperation::PerformFetchWithCompletionHandler:
        case AppOperation::DidReceiveRemoteNotificationFetchCompletionHandler:
        case AppOperation::HandleEventsForBackgroundURLSession:
        case AppOperation::DidRegisterForRemoteNotificationsWithDeviceToken:
        case AppOperation::DidReceiveRemoteNotification:
        case AppOperation::OpenURLSourceApplicationAnnotation:
        case AppOperation::OpenURLOptions:
        case AppOperation::HandleOpenURL:
        case AppOperation::DidReceiveLocalNotification: return true;
        default: break;
    }
    // Everything else (the registration failure included) only when the host has it.
    return hostFor(op) != nullptr;
}

// Claimed without asking the earlier delegate, because both notification callbacks look it up
// themselves and have an answer of their own when it is missing.
bool OLOstrelsoft::respondsTo(CenterOperation) const { return true; }

bool OLOstrelsoft::respondsToHost(HostOperation op) const { return hostFor(op) != nullptr; }

std::optional<std::type_index> OLOstrelsoft::delegateClass() const {
    auto host = appDelegate();
    if (!host) return std::nullopt;
    // typeid on a reference to a polymorphic object gives the class of the object itself, not the
    // delegate interface it is held by.
    auto& object = *host;
    return std::type_index(typeid(object));
}

std::shared_ptr<platform::Window> OLOstrelsoft::window() const {
    auto host = appDelegate();
    return host ? host->window() : nullptr;
}

// Null stands for both cases, no host and a host without this callback, so callers need a single
// test. The returned pointer also keeps the host alive during the call.
std::shared_ptr<platform::ApplicationDelegate> OLOstrelsoft::hostFor(AppOperation op) const {
    auto host = appDelegate();
    return host && host->respondsTo(op) ? host : nullptr;
}

std::shared_ptr<OLOstrelsoftDelegate> OLOstrelsoft::hostFor(HostOperation op) const {
    // The application delegate need not implement the library's own interface; the cast then gives
    // null, and every host operation counts as not implemented.
    auto host = std::dynamic_pointer_cast<OLOstrelsoftDelegate>(appDelegate());
    return host && host->respondsToHost(op) ? host : nullptr;
}

std::shared_ptr<platform::UserNotificationCenterDelegate> OLOstrelsoft::userNotificationDelegate() const {
    platform::MutexLock lock(mutex_);
    return userNotificationDelegate_;
}

// --- Host operations reached through the proxy ----------------------------------------------

void OLOstrelsoft::ostrelsoftShouldHandleParameters(const Value& parameters,
                                                    const std::optional<std::string>& actionIdentifier,
                                                    const std::optional<std::string>& actionTitle,
                                                    std::function<void()> completionHandler) {
    // With a host the completion becomes the host's duty, and it is not called here as well.
    if (auto host = hostFor(HostOperation::ShouldHandleParameters)) {
        host->ostrelsoftShouldHandleParameters(parameters, actionIdentifier, actionTitle, std::move(completionHandler));
        return;
    }
    OL_LOG_DEV("CANNOT forward invocation of selector %@", "ostrelsoftShouldHandleParameters");
    // Nobody else will: the completion still ends the handling.
    if (completionHandler) completionHandler();
}

void OLOstrelsoft::ostrelsoftShouldHandleWebViewUrl(const std::string& url, const std::optional<std::string>& title,
                                                    const Value& customParameters) {
    if (auto host = hostFor(HostOperation::ShouldHandleWebViewUrl))
        host->ostrelsoftShouldHandleWebViewUrl(url, title, customParameters);
    else
        OL_LOG_DEV("CANNOT forward invocation of selector %@", "ostrelsoftShouldHandleWebViewUrl");
}

void OLOstrelsoft::ostrelsoftShouldHandleWebViewUrlWithTitle(const std::string& url,
                                                             const std::optional<std::string>& title) {
    if (auto host = hostFor(HostOperation::ShouldHandleWebViewUrlWithTitle))
        host->ostrelsoftShouldHandleWebViewUrlWithTitle(url, title);
    else
        OL_LOG_DEV("CANNOT forward invocation of selector %@", "ostrelsoftShouldHandleWebViewUrlWithTitle");
}

void OLOstrelsoft::ostrelsoftRegisterNotificationCategories() {
    if (auto host = hostFor(HostOperation::RegisterNotificationCategories))
        host->ostrelsoftRegisterNotificationCategories();
    else
        OL_LOG_DEV("CANNOT forward invocation of selector %@", "ostrelsoftRegisterNotificationCategories");
}

void OLOstrelsoft::ostrelsoftNotificationHandleOpenURLWithCompletion(std::function<void()> completion) {
    // Without a host form the completion is not called. A caller that depends on it asks for the
    // responding delegate first, as the notification alert does, and opens the link itself when
    // there is none.
    if (auto host = hostFor(HostOperation::NotificationHandleOpenURLWithCompletion))
        host->ostrelsoftNotificationHandleOpenURLWithCompletion(std::move(completion));
    else
        OL_LOG_DEV("CANNOT forward invocation of selector %@", "ostrelsoftNotificationHandleOpenURLWithCompletion");
}

// --- The notification center's delegate and the badge -------------------------------------

void OLOstrelsoft::configureNotificationCenterDelegate() {
    if (!platform::UserNotificationCenter::isSupported()) return;
    auto& center = platform::UserNotificationCenter::current();
    {
        platform::MutexLock lock(mutex_);
        notificationCenter_ = &center;
    }
    takeOverDelegate(center, &OLOstrelsoft::userNotificationDelegate_);
}

void OLOstrelsoft::observeValueForKeyPath(const std::string& keyPath, platform::KeyValueObservable& object,
                                          const platform::Dictionary&, void*) {
    if (keyPath == kDelegateKeyPath) {
        if (auto* watch = dynamic_cast<platform::WatchSession*>(&object)) {
            rewrapDelegate(*watch, &OLOstrelsoft::sessionWatchDelegate_);
            return;
        }
        if (!platform::Device::current().systemVersionAtLeast("10.0")) return;
        auto* center = dynamic_cast<platform::UserNotificationCenter*>(&object);
        bool ours;
        {
            platform::MutexLock lock(mutex_);
            ours = center && center == notificationCenter_;
        }
        if (ours) rewrapDelegate(*center, &OLOstrelsoft::userNotificationDelegate_);
    } else if (keyPath == kBadgeKeyPath) {
        synchroniseBadgeNumber();
    }
}

void OLOstrelsoft::synchroniseBadgeNumber() {
    auto group = OLGeneralManager::sharedGeneralManager()->appGroup();
    // With an app group the number goes to the group's shared defaults, where the other members of
    // the group can read it. No group, or an empty name, means the application's own defaults.
    auto defaults = group && !group->empty() ? platform::UserDefaults::suite(*group) : platform::UserDefaults::standard();
    defaults->setObject(Value(platform::Application::shared().applicationIconBadgeNumber()), OLBadgeKey);
    defaults->synchronize();
}

// --- Background work ---------------------------------------------------------------------------

void OLOstrelsoft::applicationPerformFetchWithCompletionHandler(platform::Application& app,
                                                                platform::FetchCompletionHandler completion) {
    OL_LOG_DEV("application:performFetchWithCompletionHandler:");
    // A host's result is passed to the system unchanged, and the session is looked at afterwards.
    // Without a host the fetch is completed at once, so the system is not left waiting.
    if (auto host = hostFor(AppOperation::PerformFetchWithCompletionHandler)) {
        auto self = shared_from_this();
        host->applicationPerformFetchWithCompletionHandler(
            app, OLCallOnce<platform::BackgroundFetchResult>([self, completion](platform::BackgroundFetchResult result) {
                if (completion) completion(result);
                self->closeSessionIfNeeded();
            }));
        return;
    }
    if (completion) completion(platform::BackgroundFetchResult::NewData);
}

void OLOstrelsoft::applicationHandleEventsForBackgroundURLSessionCompletionHandler(platform::Application& app,
                                                                                  const std::string& identifier,
                                                                                  std::function<void()> completion) {
    OL_LOG_DEV("application:handleEventsForBackgroundURLSession:completionHandler:");
    // The same pattern as for a background fetch, but with a completion that carries no result.
    if (auto host = hostFor(AppOperation::HandleEventsForBackgroundURLSession)) {
        auto self = shared_from_this();
        host->applicationHandleEventsForBackgroundURLSessionCompletionHandler(app, identifier,
                                                                             OLCallOnce<>([self, completion] {
                                                                                 if (completion) completion();
                                                                                 self->closeSessionIfNeeded();
                                                                             }));
        return;
    }
    if (completion) completion();
}

// Ends the session after background work, but only when the application is not active, a session
// has been started, and no stay in the background is still open. Each condition that fails leaves
// the session untouched.
void OLOstrelsoft::closeSessionIfNeeded() {
    // The host may end its work on any thread; the session life cycle belongs to the main thread.
    if (!platform::dispatch::isMainThread()) {
        auto self = shared_from_this();
        // The conditions are checked after the change of thread, not before: an application that
        // became active in the meantime keeps its session.
        platform::dispatch::Queue::main().async([self] { self->closeSessionIfNeeded(); });
        return;
    }
    if (platform::Application::shared().state() == platform::ApplicationState::Active) return;
    auto general = OLGeneralManager::sharedGeneralManager();
    if (!general->sessionStartTime()) return;
    // A stay in the background is settled by its timer or by the return:
    // ending its session now would cut a stay the host may still come back from.
    if (general->backgroundStayIsUnsettled()) return;
    general->endSession();
}

// --- URLs ------------------------------------------------------------------------------------------

bool OLOstrelsoft::openURLWithHost(platform::Application& app, AppOperation first, const std::string& url,
                                   const std::string& sourceApplication, const Value& annotation,
                                   const platform::Dictionary& options) {
    // The host's forms in the platform's order, from the one the system called.
    if (first == AppOperation::OpenURLOptions) {
        // Below 9.0 this form is passed over even when the host implements it, and the search goes
        // on with the older ones.
        if (platform::Device::current().systemVersionAtLeast("9.0"))
            if (auto host = hostFor(AppOperation::OpenURLOptions)) return host->applicationOpenURLOptions(app, url, options);
        // Continuing with the next form makes the search fall through: a host that only has
        // HandleOpenURL is still reached from a call with options. The search never goes the other
        // way, so a call that starts at HandleOpenURL does not try the newer forms.
        first = AppOperation::OpenURLSourceApplicationAnnotation;
    }
    if (first == AppOperation::OpenURLSourceApplicationAnnotation)
        if (auto host = hostFor(AppOperation::OpenURLSourceApplicationAnnotation))
            return host->applicationOpenURLSourceApplicationAnnotation(app, url, sourceApplication, annotation);
    // The last form for every starting point. The host's answer is returned as it is; false means
    // that no suitable form was found or that the host declined.
    if (auto host = hostFor(AppOperation::HandleOpenURL)) return host->applicationHandleOpenURL(app, url);
    return false;
}

bool OLOstrelsoft::applicationHandleOpenURL(platform::Application& app, const std::string& url) {
    OL_LOG_DEV("application:handleOpenURL:");
    // The library looks at the link first and its result is not used here; what the system gets
    // back is the host's answer alone.
    OLProxyHooks::handleOpenURL(url);
    return openURLWithHost(app, AppOperation::HandleOpenURL, url, {}, Value(), {});
}

bool OLOstrelsoft::applicationOpenURLSourceApplicationAnnotation(platform::Application& app, const std::string& url,
                                                                 const std::string& sourceApplication,
                                                                 const Value& annotation) {
    OL_LOG_DEV("application:openURL:sourceApplication:annotation:");
    OLProxyHooks::handleOpenURL(url);
    platform::Dictionary options{{platform::kApplicationOpenURLOptionsSourceApplicationKey, sourceApplication}};
    if (!annotation.isNull()) options[platform::kApplicationOpenURLOptionsAnnotationKey] = annotation;
    return openURLWithHost(app, AppOperation::OpenURLSourceApplicationAnnotation, url, sourceApplication, annotation,
                           options);
}

bool OLOstrelsoft::applicationOpenURLOptions(platform::Application& app, const std::string& url,
                                             const platform::Dictionary& options) {
    OL_LOG_DEV("application:openURL:options:");
    OLProxyHooks::handleOpenURL(url);
    // An absent option is read as a null value instead of failing. The source application and the
    // annotation are taken out of the options so that a host with only the older form receives
    // them as separate arguments.
    auto read = [&](const char* key) {
        auto it = options.find(key);
        return it == options.end() ? Value() : it->second;
    };
    return openURLWithHost(app, AppOperation::OpenURLOptions, url,
                           read(platform::kApplicationOpenURLOptionsSourceApplicationKey).stringOr(),
                           read(platform::kApplicationOpenURLOptionsAnnotationKey), options);
}

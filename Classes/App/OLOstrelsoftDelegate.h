// The host's optional delegate for the library's own questions. The host
// implements it on its application delegate or on the object it gives as
// `OLOstrelsoft::sharedOL()->setOstrelsoftDelegate(...)`; every operation is
// optional and reached only when `respondsToHost` says it is implemented.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Application.h"
#include "Platform/Value.h"

class OLOstrelsoftDelegate : public platform::ApplicationDelegate {
public:
    enum class HostOperation {
        ShouldHandleParameters,
        ShouldHandleWebViewUrl,
        ShouldHandleWebViewUrlWithTitle,
        RegisterNotificationCategories,
        NotificationHandleOpenURLWithCompletion,
    };
    virtual bool respondsToHost(HostOperation) const { return false; }

    // Custom parameters of a campaign button or an opened notification.
    virtual void ostrelsoftShouldHandleParameters(const platform::Value& /*parameters*/,
                                                  const std::optional<std::string>& /*actionIdentifier*/,
                                                  const std::optional<std::string>& /*actionTitle*/,
                                                  std::function<void()> /*completionHandler*/) {}
    virtual void ostrelsoftShouldHandleWebViewUrl(const std::string& /*url*/, const std::optional<std::string>& /*title*/,
                                                  const platform::Value& /*customParameters*/) {}
    virtual void ostrelsoftShouldHandleWebViewUrlWithTitle(const std::string& /*url*/,
                                                           const std::optional<std::string>& /*title*/) {}
    virtual void ostrelsoftRegisterNotificationCategories() {}
    // The host calls `completion` to let the library open the notification's link.
    virtual void ostrelsoftNotificationHandleOpenURLWithCompletion(std::function<void()> /*completion*/) {}
};

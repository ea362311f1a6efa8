// The inbox's public classes: the messages a host (and a template page) lists,
// reads, marks and deletes. Each call answers none/false while neither inbox
// kind is enabled (`OLOstrelsoft::storeMessagesPush`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"

class OLCampaign;
namespace platform {
struct UserNotification;
}

class OLMessage;
using OLMessagePtr = std::shared_ptr<OLMessage>;

// One kept message: a displayed in-app campaign or a delivered push.
class OLMessage : public platform::JSONConverting {
public:
    bool isRead = false;
    bool isPush = false;
    bool isInApp = false;
    std::optional<std::string> identifier;
    std::optional<platform::Date> dateReceived;
    std::optional<std::string> campaignId;
    std::optional<std::string> messageType;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> url;
    std::optional<std::string> layout;
    std::optional<std::string> deepLinkUrl;
    platform::Value params;   // dictionary or null
    platform::Value rawData;  // dictionary or null

    // A displayed campaign, by its type's texts; a delivered push of the library.
    static OLMessagePtr initMessageInAppWithIdentifier(const std::string& identifier,
                                                       const std::shared_ptr<OLCampaign>& campaign);
    static OLMessagePtr initMessagePushWithIdentifier(const std::string& identifier,
                                                      const platform::UserNotification& notification);
    // The stored form: a dictionary of the fields under their own names (the
    // date as seconds since 1970). Reading answers none for anything that is
    // not a dictionary.
    platform::Value encodeWithCoder() const;
    static OLMessagePtr initWithCoder(const platform::Value& stored);

    void setIsRead(bool read) { isRead = read; }
    // The 14-key JSON form that template pages receive.
    platform::Value JSONCompatibleEquivalentObject() const override;
    std::string className() const override { return "OLMessage"; }
};

// The two kinds of kept message.
enum class OLMessageKind { Push, InApp };

// The public calls on one kind of message, each a call on the shared inbox.
template <OLMessageKind Kind>
class OLInboxMessages {
public:
    static std::optional<std::vector<OLMessagePtr>> all();
    static OLMessagePtr identifier(const std::string& identifier);
    static bool markAsRead(const std::vector<std::string>& identifiers);
    static bool markAsUnread(const std::vector<std::string>& identifiers);
    static bool deleteIdentifiers(const std::vector<std::string>& identifiers);
};
extern template class OLInboxMessages<OLMessageKind::Push>;
extern template class OLInboxMessages<OLMessageKind::InApp>;

// Delivered pushes of the library.
class OLPush : public OLInboxMessages<OLMessageKind::Push> {};
// Displayed in-app campaigns.
class OLInApp : public OLInboxMessages<OLMessageKind::InApp> {};

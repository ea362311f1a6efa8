// Inbox messages (made from a displayed campaign or a delivered push, stored
// and read back, and in the JSON form template pages receive) and the public
// classes, each a call on the shared inbox manager.
#include "App/OLInbox.h"

#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Managers/OLCampaignManager.h"
#include "Managers/OLInBoxManager.h"
#include "Model/OLCampaign.h"
#include "Platform/ModelMapper.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLFormat.h"
#include "Utils/OLJSONLib.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Turns an absent text into null, so its key is still present in the dictionaries built below; an
// empty text stays an empty text.
Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Whatever string() does not yield as text becomes none, so a missing entry in an archive or a
// push leaves the message's field unset.
std::optional<std::string> textOf(const Value& v) {
    if (auto s = v.string()) return *s;
    return std::nullopt;
}

// Dictionaries are kept in their JSON-ready form, so a message reads the same
// before and after its archive is read back.
Value dictionaryOrNull(const Value& v) {
    // Anything else becomes null, which keeps the rule that params and rawData hold a dictionary
    // or null.
    if (!v.isDictionary()) return Value();
    return OLJSONLib::JSONCompatibleEquivalentObject(v);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap round for a text shorter than
    // the suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// --- Making messages ---------------------------------------------------------------------

OLMessagePtr OLMessage::initMessageInAppWithIdentifier(const std::string& identifier,
                                                       const std::shared_ptr<OLCampaign>& campaign) {
    // The message is filled in layers, and later ones overwrite earlier ones: first the general
    // contents, then the buttons, then what the campaign's type calls for. The one identifier
    // serves for both the message and the campaign.
    auto m = std::make_shared<OLMessage>();
    m->isInApp = true;
    m->identifier = identifier;
    m->campaignId = identifier;
    // Without a campaign the message still carries its identifiers, but no date, texts, type or
    // layout.
    if (!campaign) return m;

    if (auto instant = campaign->startInstant())
        m->dateReceived = OLDateFormatterCache::dateFormatterInstantCampaign().dateFromString(*instant);
    // Used when the start instant is absent or the formatter could not read it. Either way the
    // date is the campaign's start, not the moment of display.
    if (!m->dateReceived) m->dateReceived = campaign->startDate();

    auto contents = campaign->contents();
    if (contents) {
        m->title = contents->messageTitle();
        m->body = textOf(contents->message());
        m->url = contents->url();
        if (auto params = contents->customParams()) m->params = dictionaryOrNull(Value(*params));
        if (auto buttons = contents->buttons()) {
            // The last button with a URL decides, even over the URL of the contents: with A in the
            // contents and buttons holding B, none and C, the message gets C.
            for (auto& button : *buttons) {
                if (!button) continue;
                if (button->url()) m->url = button->url();
                // Button parameters count only when the contents have none of their own; among
                // several buttons the last one with parameters wins.
                if (!contents->customParams() && button->parameters())
                    m->params = dictionaryOrNull(Value(*button->parameters()));
            }
        }
    }
    // The whole campaign is kept, so details that have no field in the message can still be read
    // from it.
    m->rawData = dictionaryOrNull(Value(platform::model::toDictionary(*campaign)));

    const std::string type = campaign->type().value_or("");
    // Only the ending is compared, so a longer type that ends in "classic" is treated the same
    // way. A type that fits no branch leaves messageType and layout unset but keeps the texts and
    // URL gathered above.
    if (endsWith(type, "classic")) {
        m->messageType = "native";
        m->layout = "popup";
    } else if (OLCampaignManager::isCustomUrlCampaign(campaign)) {
        m->messageType = "url";
        m->layout = "fullscreen";
        // Replaces the URL gathered from the contents and buttons, even by none when there is no
        // content URL.
        m->url = contents ? contents->inappContentUrl() : std::nullopt;
    } else if (type == "evaluation") {
        m->messageType = "evaluation";
        m->layout = "popup";
        // An evaluation has its texts in the global fields, so they replace the title and body set
        // above, even when absent.
        m->title = contents ? contents->globalTitle() : std::nullopt;
        m->body = contents ? contents->globalContents() : std::nullopt;
    } else if (type == "oliatemplate") {
        m->messageType = "template";
        // Without template options the message keeps the type "template", but has no layout and
        // retains the URL found earlier.
        if (auto definition = contents ? contents->sdk_options() : nullptr) {
            m->layout = definition->type();
            m->url = OLFormat("%@/index.html", OLInAppManager::getPathTemplateUrlWithIdentifier(identifier));
        }
    }
    return m;
}

OLMessagePtr OLMessage::initMessagePushWithIdentifier(const std::string& identifier,
                                                      const platform::UserNotification& notification) {
    // The caller's identifier names the message, while campaignId comes from the payload, so the
    // two can differ here, unlike in an in-app message.
    auto m = std::make_shared<OLMessage>();
    m->isPush = true;
    m->identifier = identifier;
    m->dateReceived = notification.date;
    m->messageType = "native";
    m->layout = "notif";
    m->title = notification.request.title;
    m->body = notification.request.body;
    const Value& userInfo = notification.request.userInfo;
    // Parsed once: the campaign identifier, deep link and opening parameters are all read from
    // this result, while rawData keeps the unparsed user information.
    Value parsed(OLCampaign::parseCustomParameterForNotification(userInfo));
    m->campaignId = textOf(parsed["notificationInfo"]["OL"]["i"]);
    m->deepLinkUrl = textOf(parsed["urlInformation"]);
    m->params = dictionaryOrNull(parsed["openingParameter"]);
    m->rawData = dictionaryOrNull(userInfo);
    return m;
}

// --- Stored form ---------------------------------------------------------------------------

Value OLMessage::encodeWithCoder() const {
    // Each key here is read back by initWithCoder() under the same name, so a field has to be
    // added in both places or it is lost on reload.
    return Value(Dictionary{
        {"isRead", isRead},
        {"isPush", isPush},
        {"isInApp", isInApp},
        {"identifier", textOrNull(identifier)},
        {"dateReceived", dateReceived ? Value(dateReceived->secondsSince1970) : Value()},
        {"campaignId", textOrNull(campaignId)},
        {"messageType", textOrNull(messageType)},
        {"title", textOrNull(title)},
        {"body", textOrNull(body)},
        {"url", textOrNull(url)},
        {"layout", textOrNull(layout)},
        {"deepLinkUrl", textOrNull(deepLinkUrl)},
        {"params", params},
        {"rawData", rawData},
    });
}

OLMessagePtr OLMessage::initWithCoder(const Value& stored) {
    if (!stored.isDictionary()) return nullptr;
    auto m = std::make_shared<OLMessage>();
    // A flag missing from the archive reads as false, so such a message comes back unread.
    m->isRead = stored["isRead"].boolOr(false);
    m->isPush = stored["isPush"].boolOr(false);
    m->isInApp = stored["isInApp"].boolOr(false);
    m->identifier = textOf(stored["identifier"]);
    // Booleans are refused explicitly, so a stored true cannot turn into a date one second after
    // the start of 1970.
    if (auto seconds = stored["dateReceived"].doubleValue(); seconds && !stored["dateReceived"].isBool())
        m->dateReceived = platform::Date{*seconds};
    m->campaignId = textOf(stored["campaignId"]);
    m->messageType = textOf(stored["messageType"]);
    m->title = textOf(stored["title"]);
    m->body = textOf(stored["body"]);
    m->url = textOf(stored["url"]);
    m->layout = textOf(stored["layout"]);
    m->deepLinkUrl = textOf(stored["deepLinkUrl"]);
    // The stored dictionary is taken as it is, without another conversion, because the factories
    // converted it before it was archived.
    m->params = stored["params"].isDictionary() ? stored["params"] : Value();
    m->rawData = stored["rawData"].isDictionary() ? stored["rawData"] : Value();
    return m;
}

// --- JSON form -----------------------------------------------------------------------------

Value OLMessage::JSONCompatibleEquivalentObject() const {
    // The keys are in snake case here (is_read for isRead), so this form cannot be fed to
    // initWithCoder(). Both dictionaries are converted again, since the fields are public and may
    // have been set without the factories.
    return Value(Dictionary{
        {"is_read", isRead},
        {"is_push", isPush},
        {"is_inapp", isInApp},
        {"identifier", textOrNull(identifier)},
        {"date_received", dateReceived ? Value(*dateReceived) : Value()},
        {"campaign_id", textOrNull(campaignId)},
        {"message_type", textOrNull(messageType)},
        {"title", textOrNull(title)},
        {"body", textOrNull(body)},
        {"url", textOrNull(url)},
        {"layout", textOrNull(layout)},
        {"deep_link_url", textOrNull(deepLinkUrl)},
        {"params", OLJSONLib::JSONCompatibleEquivalentObject(params)},
        {"raw_data", OLJSONLib::JSONCompatibleEquivalentObject(rawData)},
    });
}

// --- Public classes ------------------------------------------------------------------------

namespace {
using Ids = std::vector<std::string>;
using OptionalMessages = std::optional<std::vector<OLMessagePtr>>;

// The shared inbox's calls for one kind of message.
struct InboxCalls {
    OLInBoxManager::Messages (OLInBoxManager::*all)();
    OLMessagePtr (OLInBoxManager::*identifier)(const std::string&);
    bool (OLInBoxManager::*markAsRead)(const Ids&);
    bool (OLInBoxManager::*markAsUnread)(const Ids&);
    bool (OLInBoxManager::*deleteIdentifiers)(const Ids&);
};
template <OLMessageKind Kind>
constexpr InboxCalls kCalls =
    Kind == OLMessageKind::Push
        ? InboxCalls{&OLInBoxManager::getAllPush, &OLInBoxManager::getPushWithIdentifier, &OLInBoxManager::pushMarkAsReads,
                     &OLInBoxManager::pushMarkAsUnreads, &OLInBoxManager::deletePushWithIdentifiers}
        : InboxCalls{&OLInBoxManager::getAllInApps, &OLInBoxManager::getInAppWithIdentifier,
                     &OLInBoxManager::inAppMarkAsReads, &OLInBoxManager::inAppMarkAsUnreads,
                     &OLInBoxManager::deleteInAppsWithIdentifiers};

// The answer of the shared inbox, or `none` while neither kind is enabled.
template <class R, class F>
R onInbox(R none, F&& call) {
    auto inbox = OLInBoxManager::sharedInBoxManager();
    return inbox ? R(call(*inbox)) : none;
}
}  // namespace

template <OLMessageKind Kind>
OptionalMessages OLInboxMessages<Kind>::all() {
    return onInbox<OptionalMessages>(std::nullopt, [](OLInBoxManager& i) { return (i.*kCalls<Kind>.all)(); });
}
template <OLMessageKind Kind>
OLMessagePtr OLInboxMessages<Kind>::identifier(const std::string& id) {
    return onInbox<OLMessagePtr>(nullptr, [&](OLInBoxManager& i) { return (i.*kCalls<Kind>.identifier)(id); });
}
template <OLMessageKind Kind>
bool OLInboxMessages<Kind>::markAsRead(const Ids& ids) {
    return onInbox(false, [&](OLInBoxManager& i) { return (i.*kCalls<Kind>.markAsRead)(ids); });
}
template <OLMessageKind Kind>
bool OLInboxMessages<Kind>::markAsUnread(const Ids& ids) {
    return onInbox(false, [&](OLInBoxManager& i) { return (i.*kCalls<Kind>.markAsUnread)(ids); });
}
template <OLMessageKind Kind>
bool OLInboxMessages<Kind>::deleteIdentifiers(const Ids& ids) {
    return onInbox(false, [&](OLInBoxManager& i) { return (i.*kCalls<Kind>.deleteIdentifiers)(ids); });
}

template class OLInboxMessages<OLMessageKind::Push>;
template class OLInboxMessages<OLMessageKind::InApp>;

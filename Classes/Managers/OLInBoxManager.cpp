// The inbox's two lists and their archive files. Each file holds a JSON
// array of the messages' stored forms, in list order, rewritten whole through
// a temporary file and a rename, so a crash never leaves half an archive.
#include "Managers/OLInBoxManager.h"

#include <algorithm>
#include <set>

#include "App/OLOstrelsoft.h"
// A layer above: the seam "template package folders" (a deleted template message's package).
#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Model/OLCampaign.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/SystemLog.h"
#include "Utils/OLJSONLib.h"

using platform::Value;

// Keeps one message list per kind, in-app and push, each mirrored by a file in the Library
// directory. Offers enter through the static should-save methods, which test the kind's switch,
// fetch the shared instance and append a message unless its identifier is already listed. Saving,
// marking and deleting install a new list in memory and then rewrite the file, under one static
// lock; the methods ending in Locked expect their caller to hold it. A push argument picks the
// list: true for push, false for in-app.
const char* const OLInBoxInAppPath = "OLInBoxInAppPath";
const char* const OLInBoxPushPath = "OLInBoxPushPath";
const char* const OLInBoxInAppKeyPlist = "OLInBoxInApp";
const char* const OLInBoxPushKeyPlist = "OLInBoxPush";

// Guards every inbox operation, both lists, the files and the shared slot.
platform::Mutex& OLInBoxManager::inboxLock() {
    // Never deleted, so a late notification callback can still lock it during exit. Being static,
    // it can guard the shared slot before an instance exists.
    static auto* m = new platform::Mutex;
    return *m;
}

namespace {

OLInBoxManager::Ptr& sharedSlot() {
    static auto* slot = new OLInBoxManager::Ptr;
    return *slot;
}

const char* const kTemplateMessageType = "template";

// False for a null message or one without an identifier, so whatever it selects can be
// dereferenced without further tests; the deletions rely on that.
bool listed(const std::vector<std::string>& identifiers, const OLMessagePtr& message) {
    return message && message->identifier &&
           std::find(identifiers.begin(), identifiers.end(), *message->identifier) != identifiers.end();
}

// A linear search that gives the first match or null. A message without an identifier never
// matches, because an empty optional differs from every string.
OLMessagePtr withIdentifier(const OLInBoxManager::Messages& messages, const std::string& identifier) {
    for (auto& message : messages)
        if (message && message->identifier == identifier) return message;
    return nullptr;
}

}  // namespace

OLInBoxManager::Ptr OLInBoxManager::sharedInBoxManager() {
    platform::MutexLock lock(inboxLock());
    auto& slot = sharedSlot();
    // With both switches off the slot is emptied too, so a later enabling builds an instance that
    // reads the files again. Whoever still holds the old pointer keeps the old instance.
    if (!isPushInBoxConfigured() && !isInAppInBoxConfigured()) {
        slot.reset();
        platform::SystemLog::write("The inbox is not enabled: call storeMessagesPush(push, inApp) before using it.");
        return nullptr;
    }
    // The lock is already held here, hence the constructor that does not take it; the default
    // constructor would lock a second time.
    if (!slot) slot = Ptr(new OLInBoxManager(LockHeld{}));
    return slot;
}

OLInBoxManager::OLInBoxManager() {
    platform::MutexLock lock(inboxLock());
    loadEnabledKindsLocked();
}

OLInBoxManager::OLInBoxManager(LockHeld) { loadEnabledKindsLocked(); }

// A kind that is switched off is not read. If it is switched on later, its list is still empty and
// getAllLocked loads it on first use, so the instance need not be rebuilt.
void OLInBoxManager::loadEnabledKindsLocked() {
    if (isInAppInBoxConfigured()) getAllLocked(false);
    if (isPushInBoxConfigured()) getAllLocked(true);
}

bool OLInBoxManager::isInAppInBoxConfigured() {
    return OLGeneralManager::sharedGeneralManager()->isInAppInboxAvailable();
}

bool OLInBoxManager::isPushInBoxConfigured() { return OLGeneralManager::sharedGeneralManager()->isPushInboxAvailable(); }

std::filesystem::path OLInBoxManager::applicationLibraryDirectory() { return platform::Sandbox::library(); }

std::filesystem::path OLInBoxManager::pathForComponent(const std::string& component) {
    return applicationLibraryDirectory() / component;
}

// The two constants are plain file names, despite their wording; pathForComponent places them in
// the Library directory.
std::filesystem::path OLInBoxManager::archivePath(bool push) {
    return pathForComponent(push ? OLInBoxPushPath : OLInBoxInAppPath);
}

// --- Offers ----------------------------------------------------------------------------------

bool OLInBoxManager::shouldSaveInAppWithId(const std::string& campaignIdentifier) {
    // Needed besides the instance test, because sharedInBoxManager also returns an instance when
    // just the push inbox is on. Testing first also avoids its log line when both are off.
    if (!isInAppInBoxConfigured()) return false;
    auto inbox = sharedInBoxManager();
    return inbox && inbox->saveInAppWithIdentifier(campaignIdentifier);
}

bool OLInBoxManager::shouldSaveInAppWithId(const std::shared_ptr<OLCampaign>& campaign) {
    if (!isInAppInBoxConfigured()) return false;
    auto inbox = sharedInBoxManager();
    return inbox && inbox->saveInAppWithCampaign(campaign);
}

bool OLInBoxManager::shouldSavePushWithNotification(const platform::UserNotification& notification) {
    if (!isPushInBoxConfigured()) return false;
    // Notifications that are not recognised as the library's own are turned down before the lists
    // are touched.
    if (!OLOstrelsoft::sharedOL()->isOLNotification(notification.request.userInfo)) return false;
    auto inbox = sharedInBoxManager();
    return inbox && inbox->savePushWithNotification(notification);
}

// Can be repeated at will: a delivered notification that is already listed is refused by its
// identifier. The lock is taken per notification, not for the whole batch, and the result of each
// save is ignored.
void OLInBoxManager::checkAllNewPush() {
    if (!isPushInBoxConfigured() || !platform::UserNotificationCenter::isSupported()) return;
    platform::UserNotificationCenter::current().getDeliveredNotifications(
        [](std::vector<platform::UserNotification> delivered) {
            for (auto& notification : delivered) shouldSavePushWithNotification(notification);
        });
}

// --- Saving ----------------------------------------------------------------------------------

bool OLInBoxManager::saveInAppWithIdentifier(const std::string& campaignIdentifier) {
    auto campaign = OLCampaign::campaignWithId(campaignIdentifier);
    return campaign && saveInAppWithCampaign(campaign);
}

bool OLInBoxManager::saveInAppWithCampaign(const std::shared_ptr<OLCampaign>& campaign) {
    // A triggered campaign shows again; only one-off displays are kept.
    if (!campaign || campaign->triggersConf() || !campaign->identifier()) return false;
    const std::string identifier = *campaign->identifier();
    platform::MutexLock lock(inboxLock());
    // Lookup and append stay under one lock; otherwise two offers of the same campaign could both
    // find nothing and both be added. A duplicate returns false and leaves the earlier message,
    // with its read state, in place.
    if (withIdentifier(getAllLocked(false), identifier)) return false;
    return appendLocked(false, OLMessage::initMessageInAppWithIdentifier(identifier, campaign));
}

// The request's identifier is given to the message, so that deletePushWithIdentifiers can later
// name the same notification to the notification center.
bool OLInBoxManager::savePushWithNotification(const platform::UserNotification& notification) {
    const std::string& identifier = notification.request.identifier;
    platform::MutexLock lock(inboxLock());
    if (withIdentifier(getAllLocked(true), identifier)) return false;
    return appendLocked(true, OLMessage::initMessagePushWithIdentifier(identifier, notification));
}

bool OLInBoxManager::appendLocked(bool push, const OLMessagePtr& message) {
    auto messages = getAllLocked(push);
    messages.push_back(message);
    // Memory changes before the file. A false result therefore means that the file was not
    // updated; the message is listed all the same and goes out with the next successful write.
    listLocked(push) = messages;
    return writeLocked(push, messages);
}

// --- Reading ---------------------------------------------------------------------------------

OLInBoxManager::Messages OLInBoxManager::getAll(bool push) {
    platform::MutexLock lock(inboxLock());
    return getAllLocked(push);
}

OLInBoxManager::Messages OLInBoxManager::getAllLocked(bool push) {
    // Empty also stands for "not loaded yet", so an empty list goes back to the file at each read.
    // A change must therefore reach the file as well: once the last message is deleted, the file
    // holds [] and reloading it again gives nothing.
    if (!listLocked(push).empty()) return listLocked(push);
    Messages loaded = loadLocked(push);
    listLocked(push) = loaded;
    return loaded;
}

// A file that does not parse is set aside, not overwritten by the next save;
// an entry that is no dictionary or has no text identifier could only come
// from a damaged file (it could never be read, marked or deleted), so it is dropped.
OLInBoxManager::Messages OLInBoxManager::loadLocked(bool push) {
    Messages loaded;
    const auto path = archivePath(push);
    auto bytes = platform::Sandbox::readFile(path);
    // No bytes, as before the first save, means an empty list and no log line.
    if (!bytes) return loaded;
    auto parsed = platform::json::parse(*bytes);
    if (!parsed || !parsed->isArray()) {
        auto aside = path;
        // The suffix goes after the whole name: OLInBoxPushPath becomes
        // OLInBoxPushPath.unreadable. The rename reports failure through ec and does not throw, so
        // the load still ends with an empty list if the move fails.
        aside += ".unreadable";
        std::error_code ec;
        std::filesystem::rename(path, aside, ec);
        OL_LOG("inbox archive unreadable (%ld bytes), its messages dropped; set aside as %@",
               static_cast<long>(bytes->size()), ec ? std::string("(not moved)") : aside.filename().string());
        return loaded;
    }
    long dropped = 0;
    for (auto& stored : *parsed->array()) {
        auto message = OLMessage::initWithCoder(stored);
        // Of five entries, one a bare number and one without an identifier, three are kept in
        // their order and dropped is 2. The file keeps all five until the next write.
        if (message && message->identifier)
            loaded.push_back(message);
        else
            ++dropped;
    }
    if (dropped > 0)
        OL_LOG("inbox archive: dropped %ld entries that are not messages, kept %ld: %@", dropped,
               static_cast<long>(loaded.size()), path.filename().string());
    return loaded;
}

OLInBoxManager::Messages OLInBoxManager::getAllInApps() { return getAll(false); }
OLInBoxManager::Messages OLInBoxManager::getAllPush() { return getAll(true); }

// The lock covers the copy made by getAll, not the search. That is enough, because listed messages
// are replaced and not altered in place.
OLMessagePtr OLInBoxManager::getWithIdentifier(bool push, const std::string& identifier) {
    return withIdentifier(getAll(push), identifier);
}

OLMessagePtr OLInBoxManager::getInAppWithIdentifier(const std::string& identifier) {
    return getWithIdentifier(false, identifier);
}

OLMessagePtr OLInBoxManager::getPushWithIdentifier(const std::string& identifier) {
    return getWithIdentifier(true, identifier);
}

// --- Marking ---------------------------------------------------------------------------------

bool OLInBoxManager::mark(bool push, bool read, const std::vector<std::string>& identifiers) {
    platform::MutexLock lock(inboxLock());
    // Marked messages are replaced by changed copies: a message once handed out never changes.
    Messages messages = getAllLocked(push);
    bool matched = false;
    for (auto& message : messages) {
        if (!listed(identifiers, message)) continue;
        auto changed = std::make_shared<OLMessage>(*message);
        changed->setIsRead(read);
        // The loop variable refers into the local copy, so this swaps the pointer there. The
        // shared list keeps the old message until the whole copy is installed below.
        message = changed;
        matched = true;
    }
    // Without a match nothing is written, so false means either that no identifier was known or
    // that the write failed. Unknown identifiers among known ones are ignored.
    if (!matched) return false;
    listLocked(push) = messages;
    return writeLocked(push, messages);
}

bool OLInBoxManager::markInAppAsRead(bool read, const std::vector<std::string>& identifiers) {
    return mark(false, read, identifiers);
}
bool OLInBoxManager::markPushAsRead(bool read, const std::vector<std::string>& identifiers) {
    return mark(true, read, identifiers);
}
// The first flag picks the list and the second is the read state: mark(false, true, ids) marks
// in-app messages as read. Both are bool, so the compiler does not notice a swap.
bool OLInBoxManager::inAppMarkAsReads(const std::vector<std::string>& ids) { return mark(false, true, ids); }
bool OLInBoxManager::pushMarkAsReads(const std::vector<std::string>& ids) { return mark(true, true, ids); }
bool OLInBoxManager::inAppMarkAsUnreads(const std::vector<std::string>& ids) { return mark(false, false, ids); }
bool OLInBoxManager::pushMarkAsUnreads(const std::vector<std::string>& ids) { return mark(true, false, ids); }

// --- Deleting --------------------------------------------------------------------------------

OLInBoxManager::Messages OLInBoxManager::removeListed(bool push, const std::vector<std::string>& identifiers,
                                                      bool& written) {
    platform::MutexLock lock(inboxLock());
    Messages kept, removed;
    // Iterates over a copy, so installing kept afterwards does not disturb the loop. With a, b, c
    // listed and b, x asked for, kept is a, c and removed is b; x has no effect.
    for (auto& message : getAllLocked(push)) (listed(identifiers, message) ? removed : kept).push_back(message);
    listLocked(push) = kept;
    // The file is rewritten even when nothing matched, so written tells whether the write
    // succeeded, not whether a message was found.
    written = writeLocked(push, kept);
    return removed;
}

// What goes with a removed message is removed outside the inbox's lock.
bool OLInBoxManager::deleteInAppsWithIdentifiers(const std::vector<std::string>& identifiers) {
    bool written = false;
    // A set, so that a campaign shared by several removed messages has its folder removed once.
    std::set<std::string> folders;
    for (auto& message : removeListed(false, identifiers, written))
        if (message->messageType == kTemplateMessageType && message->campaignId) folders.insert(*message->campaignId);
    // The folder rule keeps every campaign's folder inside the template storage.
    for (auto& campaignId : folders)
        OLInAppManager::sharedInAppManager()->removeTemplateFolderForCampaignIdentifier(campaignId);
    return written;
}

bool OLInBoxManager::deletePushWithIdentifiers(const std::vector<std::string>& identifiers) {
    bool written = false;
    std::vector<std::string> delivered;
    // Removed messages have passed listed, so neither the pointer nor the identifier can be empty
    // here.
    for (auto& message : removeListed(true, identifiers, written)) delivered.push_back(*message->identifier);
    if (!delivered.empty() && platform::UserNotificationCenter::isSupported())
        platform::UserNotificationCenter::current().removeDeliveredNotificationsWithIdentifiers(delivered);
    return written;
}

// --- Files -----------------------------------------------------------------------------------

bool OLInBoxManager::writeLocked(bool push, const Messages& messages) {
    // Null messages are left out of the file. If the text cannot be produced, the write is not
    // reached and the existing archive stays as it was.
    platform::Array stored;
    stored.reserve(messages.size());
    for (auto& message : messages)
        if (message) stored.push_back(message->encodeWithCoder());
    auto text = OLJSONLib::JSONStringWithOptions(Value(std::move(stored)), OLJSONWritingCompact);
    return text && platform::Sandbox::writeFileAtomically(archivePath(push), *text);
}

// Writes the list as it stands in memory, without loading it first, so an empty list replaces the
// archive with an empty array. This is the step that makes a list given to setInAppArray
// permanent.
bool OLInBoxManager::saveInApps() {
    platform::MutexLock lock(inboxLock());
    return writeLocked(false, inAppArray_);
}

bool OLInBoxManager::savePushs() {
    platform::MutexLock lock(inboxLock());
    return writeLocked(true, pushArray_);
}

// Reads the file and not the list, and returns the raw entries, including those that loadLocked
// would drop. nullopt means no readable JSON array, while an archive without messages gives an
// empty array. Unlike loadLocked, it leaves a file that does not parse in its place.
std::optional<platform::Array> OLInBoxManager::allData(bool push) {
    platform::MutexLock lock(inboxLock());
    auto bytes = platform::Sandbox::readFile(archivePath(push));
    if (!bytes) return std::nullopt;
    auto parsed = platform::json::parse(*bytes);
    if (!parsed || !parsed->isArray()) return std::nullopt;
    return *parsed->array();
}

std::optional<platform::Array> OLInBoxManager::allInAppData() { return allData(false); }
std::optional<platform::Array> OLInBoxManager::allPushData() { return allData(true); }

OLInBoxManager::Messages OLInBoxManager::inAppArray() const {
    // Copies the list without loading it: until getAllLocked has run for this kind, the result can
    // be empty although the archive holds messages.
    platform::MutexLock lock(inboxLock());
    return inAppArray_;
}
void OLInBoxManager::setInAppArray(Messages messages) {
    platform::MutexLock lock(inboxLock());
    inAppArray_ = std::move(messages);
}
OLInBoxManager::Messages OLInBoxManager::pushArray() const {
    platform::MutexLock lock(inboxLock());
    return pushArray_;
}
void OLInBoxManager::setPushArray(Messages messages) {
    // Changes memory alone. After an empty list is set here, the next getAllLocked reads the
    // messages back from the file, unless savePushs has been called in between.
    platform::MutexLock lock(inboxLock());
    pushArray_ = std::move(messages);
}

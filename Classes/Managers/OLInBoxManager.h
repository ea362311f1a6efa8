// The inbox's store of displayed in-app campaigns and delivered pushes: two
// lists of messages, each kept whole in its archive file in Library. A kind
// is kept only while the host enabled it (`OLOstrelsoft::storeMessagesPush`).
//
// One process-wide lock guards every operation, both lists and the files, so
// saves from the notification center's callback thread, the presenters and
// the host's reads never interleave; each public member takes it once, the
// `…Locked` members run under it. Each list is loaded from its file before
// anything changes it, so a list that was not loaded yet never overwrites its
// file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/OLInbox.h"
#include "Platform/Mutex.h"
#include "Platform/UserNotifications.h"
#include "Platform/Value.h"

class OLCampaign;

// Archive file names in Library.
extern const char* const OLInBoxInAppPath;  // "OLInBoxInAppPath"
extern const char* const OLInBoxPushPath;   // "OLInBoxPushPath"
// Exported keys of the inbox; nothing reads them.
extern const char* const OLInBoxInAppKeyPlist;  // "OLInBoxInApp"
extern const char* const OLInBoxPushKeyPlist;   // "OLInBoxPush"

class OLInBoxManager {
public:
    using Ptr = std::shared_ptr<OLInBoxManager>;
    using Messages = std::vector<OLMessagePtr>;

    // The shared instance; none (with a system-log notice) while neither kind
    // is enabled, and a fresh one after such a drop.
    static Ptr sharedInBoxManager();
    // Loads the list of each enabled kind.
    OLInBoxManager();

    static bool isInAppInBoxConfigured();
    static bool isPushInBoxConfigured();
    // Offers a displayed campaign (by identifier or as a record) to the in-app
    // inbox; answers whether a message was saved.
    static bool shouldSaveInAppWithId(const std::string& campaignIdentifier);
    static bool shouldSaveInAppWithId(const std::shared_ptr<OLCampaign>& campaign);
    // Offers a delivered notification to the push inbox (only the library's
    // own are kept); answers whether a message was saved.
    static bool shouldSavePushWithNotification(const platform::UserNotification& notification);
    // Offers every delivered notification; the saves run on the center's callback thread.
    static void checkAllNewPush();

    static std::filesystem::path applicationLibraryDirectory();
    static std::filesystem::path pathForComponent(const std::string& component);

    // --- Saving (answers whether a message was saved).
    bool saveInAppWithIdentifier(const std::string& campaignIdentifier);
    bool saveInAppWithCampaign(const std::shared_ptr<OLCampaign>& campaign);
    bool savePushWithNotification(const platform::UserNotification& notification);

    // --- Reading: the loaded list, read from its file when empty.
    Messages getAllInApps();
    Messages getAllPush();
    OLMessagePtr getInAppWithIdentifier(const std::string& identifier);
    OLMessagePtr getPushWithIdentifier(const std::string& identifier);

    // --- Marking (answers whether the file was rewritten).
    bool inAppMarkAsReads(const std::vector<std::string>& identifiers);
    bool pushMarkAsReads(const std::vector<std::string>& identifiers);
    bool inAppMarkAsUnreads(const std::vector<std::string>& identifiers);
    bool pushMarkAsUnreads(const std::vector<std::string>& identifiers);
    bool markInAppAsRead(bool read, const std::vector<std::string>& identifiers);
    bool markPushAsRead(bool read, const std::vector<std::string>& identifiers);

    // --- Deleting (answers the result of rewriting the file). Template
    // messages take their template folder with them; push messages their
    // delivered notification.
    bool deleteInAppsWithIdentifiers(const std::vector<std::string>& identifiers);
    bool deletePushWithIdentifiers(const std::vector<std::string>& identifiers);

    // --- Files.
    // Rewrites the file from the loaded list.
    bool saveInApps();
    bool savePushs();
    // The archived messages the file holds, in order; none when it is missing or unreadable.
    std::optional<platform::Array> allInAppData();
    std::optional<platform::Array> allPushData();

    // The loaded lists, read and replaced as wholes.
    Messages inAppArray() const;
    void setInAppArray(Messages messages);
    Messages pushArray() const;
    void setPushArray(Messages messages);

private:
    // The inbox's lock (process-wide, never released).
    static platform::Mutex& inboxLock();
    // The shared instance is made under the lock.
    struct LockHeld {};
    explicit OLInBoxManager(LockHeld) OL_REQUIRES(inboxLock());
    void loadEnabledKindsLocked() OL_REQUIRES(inboxLock());

    // Each operation on one kind: the push list and file when `push`.
    static std::filesystem::path archivePath(bool push);
    Messages& listLocked(bool push) OL_REQUIRES(inboxLock()) { return push ? pushArray_ : inAppArray_; }
    Messages getAll(bool push) OL_EXCLUDES(inboxLock());
    Messages getAllLocked(bool push) OL_REQUIRES(inboxLock());
    static Messages loadLocked(bool push) OL_REQUIRES(inboxLock());
    OLMessagePtr getWithIdentifier(bool push, const std::string& identifier) OL_EXCLUDES(inboxLock());
    bool mark(bool push, bool read, const std::vector<std::string>& identifiers) OL_EXCLUDES(inboxLock());
    bool appendLocked(bool push, const OLMessagePtr& message) OL_REQUIRES(inboxLock());
    // Takes the listed messages out of the list and rewrites the file; answers them.
    Messages removeListed(bool push, const std::vector<std::string>& identifiers, bool& written)
        OL_EXCLUDES(inboxLock());
    static bool writeLocked(bool push, const Messages& messages) OL_REQUIRES(inboxLock());
    std::optional<platform::Array> allData(bool push) OL_EXCLUDES(inboxLock());

    Messages inAppArray_ OL_GUARDED_BY(inboxLock());
    Messages pushArray_ OL_GUARDED_BY(inboxLock());
};

// The current user's identity (the customer identifier the host sets) and the
// delivery of the user's attributes to the attribute endpoint. Every change,
// sending step, answer and archive write runs on the serial attribute queue;
// the customer identifier itself is read from any thread under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Model/OLUserAttribute.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/UrlLoading.h"
#include "Platform/Value.h"

extern const char* const OLUserAttributeRequestQueue;        // "OLUserAttributeRequestQueue"
extern const char* const OLUserSor;                          // "SOR-SDK_"
extern const char* const OLUserPlatform;                     // "ios"
extern const char* const OLUserDefaultsUserIdKey;            // "OLUserDefaultsUserIdKey"
extern const char* const OLUserAttributeArchivePath;         // "OLUserAttributeArchivePath"
extern const char* const OLUserAttributeArchiveSendingPath;  // "OLUserAttributeArchiveSendingPath"

// Predefined attribute keys.
extern const char* const OLUserAttributeFirstName;          // "first_name"
extern const char* const OLUserAttributeLastName;           // "last_name"
extern const char* const OLUserAttributeEmail;              // "email"
extern const char* const OLUserAttributeDateBirth;          // "date_of_birth"
extern const char* const OLUserAttributeGender;             // "gender"
extern const char* const OLUserAttributeCountry;            // "country"
extern const char* const OLUserAttributeCity;               // "city"
extern const char* const OLUserAttributeRegion;             // "region"
extern const char* const OLUserAttributeProfilePictureUrl;  // "profile_picture_url"

// Limits of the sending cycle.
extern const std::size_t OLUserAttributeMaxPerRequest;  // 200
extern const double OLUserAttributeFirstWait;           // 10 s
extern const double OLUserAttributeRecheckWait;         // 30 s
extern const std::int64_t OLUserAttributeMaxResends;    // 3

class OLUserManager {
public:
    using Ptr = std::shared_ptr<OLUserManager>;
    using Records = std::vector<OLUserAttribute::Ptr>;

    static Ptr sharedUserManager();
    OLUserManager();

    // --- Identity. Setting waits for the attribute queue (never call it from
    // there). None, or a text of spaces only, unsets and answers false; a
    // non-text changes nothing and answers false; any other text is kept as given.
    static bool setCurrentUserIdentifier(const platform::Value& identifier);
    static std::optional<std::string> currentUserIdentifier();
    // True when an identifier was set and is now unset.
    static bool unsetCurrentUserIdentifier();

    // --- Predefined attributes (type 0). Texts, or none to clear.
    static bool setUserFirstName(const platform::Value& value);
    static bool setUserLastName(const platform::Value& value);
    static bool setUserEmail(const platform::Value& value);
    static bool setUserCountry(const platform::Value& value);
    static bool setUserCity(const platform::Value& value);
    static bool setUserRegion(const platform::Value& value);
    static bool setUserProfilePictureUrl(const platform::Value& value);
    // A date, or none to clear; sent as "yyyy-MM-dd" text.
    static bool setUserDateBirth(const platform::Value& value);
    // 1 "male", 2 "female", 3 "other", 0 clears.
    static bool setUserGender(std::int64_t gender);

    // --- Custom attributes. Keys are non-empty texts.
    static bool setInt(std::int64_t value, const platform::Value& key);
    static bool setDouble(double value, const platform::Value& key);
    static bool setBoolean(bool value, const platform::Value& key);
    // Data type 0: a text, or a date as stored records write dates; 1: a date
    // as "yyyy-MM-dd"; 2: a date as "yyyy-MM-dd'T'HH:mm:ssZZZZZ".
    static bool addCustomUserAttribute(const platform::Value& value, const platform::Value& key, std::int64_t dataType);
    static bool setString(const platform::Value& value, const platform::Value& key);
    static bool setDate(const platform::Value& value, const platform::Value& key);
    static bool setDateTime(const platform::Value& value, const platform::Value& key);
    static bool removeCustomUserAttributeForKey(const platform::Value& key);
    // Sets are arrays whose distinct elements make the set. Adding queues each
    // text element (others skipped; a non-set queues nothing) and answers true
    // for a valid key.
    static bool addCustomUserAttributeSet(const platform::Value& set, const platform::Value& key);
    // Removes the elements of a set from the set under the key: every element must be text.
    static bool removeCustomUserAttributeSet(const platform::Value& set, const platform::Value& key);
    // Removes one text value from the set under the key.
    static bool removeCustomUserAttributeSetForKey(const platform::Value& value, const platform::Value& key);
    static bool deleteCustomUserAttributeSetForKey(const platform::Value& key);

    // --- Validation.
    static bool keyValid(const platform::Value& key);
    // Kind 1 text, 2 date; none passes.
    static bool isValidAttribute(const platform::Value& value, int kind);
    static bool saveDefaultUserStringAttribute(const platform::Value& value, const std::string& key, std::int64_t type);

    // When the application becomes active: a batch the last run left in flight
    // goes back in front of the queue and sending starts; nothing while a
    // sending cycle runs.
    static void shouldSendAttributeNotAlreadySent();

    // --- Instance operations.
    // No key answers false; otherwise keeps the key and marks the manager configured.
    bool configureAPIUserKey(const std::optional<std::string>& key);
    // The one entry through which records are queued (asynchronously).
    void saveUserAttribute(const platform::Value& value, const std::string& key, std::int64_t type);
    // Writes both archives (asynchronously on the attribute queue).
    void save();
    // Writes both archives with every change handed over before the call, and
    // waits for the write; false (nothing written) from the attribute queue.
    bool writeArchivesAndWait();

    // --- Fields. The record lists and counters are read on the attribute
    // queue (these getters wait for it; not from the queue itself).
    std::optional<std::string> customerId();
    std::string deviceId();
    const std::string& sor() const { return sor_; }
    std::optional<std::string> apiKey();
    bool configured() const { return configured_.load(); }
    Records userArray();
    Records userCurrentlySendingArray();
    double timeToWait();
    std::int64_t count();
    bool running();

    // Where the archives live (Caches).
    static std::filesystem::path archivePath();
    static std::filesystem::path sendingArchivePath();
    // The records an archive file holds, in order (empty when none or unreadable).
    static Records readArchive(const std::filesystem::path& path);

private:
    // Tests run work on the attribute queue through this view (tests/support).
    friend struct OLUserManagerTestView;
    // The instance side of setCurrentUserIdentifier (on the attribute queue).
    bool applyCurrentUserIdentifier(const platform::Value& identifier);
    void setCustomerId(const std::optional<std::string>& identifier);
    void unsetCustomerId();

    // On the attribute queue.
    void merge(const OLUserAttribute::Ptr& record);
    void scheduleQueueArchiveWrite();
    void shouldSendUserAttribute();
    void sendUserAttributes();
    void parseSendUserAttributesResponse(const platform::net::UrlResponse& answer);
    // The batch goes back in front of the records queued since.
    void saveUserAttributeOnStack();
    void writeArchives();
    void recoverNotAlreadySent();
    platform::Value requestBody();
    template <class F>
    auto onQueue(F&& read) -> decltype(read());

    std::shared_ptr<platform::dispatch::Queue> queue_;
    std::string sor_;

    platform::Mutex idMutex_;
    std::optional<std::string> customerId_ OL_GUARDED_BY(idMutex_);
    std::optional<std::string> apiKey_ OL_GUARDED_BY(idMutex_);
    std::atomic<bool> configured_{false};

    // Attribute queue only.
    Records userArray_;
    Records userCurrentlySendingArray_;
    double timeToWait_;
    std::int64_t count_ = 0;
    bool running_ = false;
    bool recheckPending_ = false;
    bool archiveWriteQueued_ = false;
};

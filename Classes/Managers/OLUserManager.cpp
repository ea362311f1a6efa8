#include "Managers/OLUserManager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Platform/Bundle.h"
#include "Platform/Sandbox.h"
#include "Platform/UserDefaults.h"
#include "Services/OLAPIManager.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLHelpers.h"
#include "Utils/OLJSONLib.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using Queue = platform::dispatch::Queue;

const char* const OLUserAttributeRequestQueue = "OLUserAttributeRequestQueue";
const char* const OLUserSor = "SOR-SDK_";
const char* const OLUserPlatform = "ios";
const char* const OLUserDefaultsUserIdKey = "OLUserDefaultsUserIdKey";
const char* const OLUserAttributeArchivePath = "OLUserAttributeArchivePath";
const char* const OLUserAttributeArchiveSendingPath = "OLUserAttributeArchiveSendingPath";

const char* const OLUserAttributeFirstName = "first_name";
const char* const OLUserAttributeLastName = "last_name";
const char* const OLUserAttributeEmail = "email";
const char* const OLUserAttributeDateBirth = "date_of_birth";
const char* const OLUserAttributeGender = "gender";
const char* const OLUserAttributeCountry = "country";
const char* const OLUserAttributeCity = "city";
const char* const OLUserAttributeRegion = "region";
const char* const OLUserAttributeProfilePictureUrl = "profile_picture_url";

// Upper bound of one request: 450 waiting records go out as 200, 200 and 50, each batch after the
// success of the one before.
const std::size_t OLUserAttributeMaxPerRequest = 200;
const double OLUserAttributeFirstWait = 10;
const double OLUserAttributeRecheckWait = 30;
const std::int64_t OLUserAttributeMaxResends = 3;

namespace {

std::shared_ptr<platform::UserDefaults> defaults() { return platform::UserDefaults::standard(); }

// Also true for an empty text, as all_of holds over no characters. Taking each character as
// unsigned char keeps isspace defined for UTF-8 bytes above 127.
bool onlySpaces(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Stores the list as one compact JSON array and answers false when the text cannot be built or
// written. An empty list is written too, replacing the records the file held before.
bool writeRecords(const std::filesystem::path& path, const OLUserManager::Records& records) {
    Array forms;
    forms.reserve(records.size());
    for (auto& r : records) forms.push_back(r->JSONCompatibleEquivalentObject());
    auto text = OLJSONLib::JSONStringWithOptions(Value(std::move(forms)), OLJSONWritingCompact);
    return text && platform::Sandbox::writeFileAtomically(path, *text);
}

// The distinct elements of a set given as an array, in their first order.
Array distinctElements(const Array& set) {
    // A linear search per element needs nothing but equality and keeps the order: [a, b, a] gives
    // [a, b].
    Array out;
    for (auto& v : set)
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    return out;
}

}  // namespace

OLUserManager::Ptr OLUserManager::sharedUserManager() {
    // The first call runs the constructor, which reads the user defaults and both archives;
    // threads arriving meanwhile wait for it. The instance is never freed, so queued blocks can
    // rely on it.
    static auto* instance = new Ptr(std::make_shared<OLUserManager>());
    return *instance;
}

// sor_ is the prefix followed by the MD5 of "ios" and the bundle identifier, so it depends on the
// app alone and not on the user or the device.
OLUserManager::OLUserManager()
    : queue_(Queue::serial(OLUserAttributeRequestQueue)),
      sor_(std::string(OLUserSor) + MD5String(std::string(OLUserPlatform) + platform::Bundle::main().bundleIdentifier())),
      timeToWait_(OLUserAttributeFirstWait) {
    auto d = defaults();
    d->synchronize();
    Value stored = d->objectForKey(OLUserDefaultsUserIdKey);
    if (auto id = stored.string()) customerId_ = *id;
    // The arrays can be filled without the queue, as no other code holds the object yet. Loading
    // starts no sending: that waits for a new attribute or for shouldSendAttributeNotAlreadySent.
    userArray_ = readArchive(archivePath());
    userCurrentlySendingArray_ = readArchive(sendingArchivePath());
}

std::filesystem::path OLUserManager::archivePath() { return platform::Sandbox::caches() / OLUserAttributeArchivePath; }

std::filesystem::path OLUserManager::sendingArchivePath() {
    return platform::Sandbox::caches() / OLUserAttributeArchiveSendingPath;
}

// A file that cannot be read gives an empty list without a log line, and one that is not a JSON
// array gives an empty list with one. Inside a good array a bad entry is skipped alone, so it does
// not cost the others.
OLUserManager::Records OLUserManager::readArchive(const std::filesystem::path& path) {
    Records out;
    auto bytes = platform::Sandbox::readFile(path);
    if (!bytes) return out;
    auto parsed = OLJSONLib::objectFromJSONData(*bytes);
    if (!parsed || !parsed->isArray()) {
        OL_LOG("user attribute archive unreadable (%ld bytes), its records dropped: %@",
               static_cast<long>(bytes->size()), path.filename().string());
        return out;
    }
    long dropped = 0;
    for (auto& stored : *parsed->array()) {
        // A record without a key could only come from a damaged file.
        auto record = OLUserAttribute::objectFromJSONDecodedObject(stored);
        if (record && !record->attribute_key().empty())
            out.push_back(record);
        else
            ++dropped;
    }
    if (dropped > 0)
        OL_LOG("user attribute archive: dropped %ld entries that are not attributes, kept %ld: %@", dropped,
               static_cast<long>(out.size()), path.filename().string());
    return out;
}

template <class F>
auto OLUserManager::onQueue(F&& read) -> decltype(read()) {
    // A block already on the attribute queue reads in place, since waiting with sync on its own
    // serial queue would never end.
    if (queue_->isCurrent()) return read();
    decltype(read()) out{};
    queue_->sync([&] { out = read(); });
    return out;
}

// --- Fields --------------------------------------------------------------------------

std::optional<std::string> OLUserManager::customerId() {
    platform::MutexLock lock(idMutex_);
    return customerId_;
}

std::string OLUserManager::deviceId() { return OLGeneralManager::sharedGeneralManager()->deviceId(); }

std::optional<std::string> OLUserManager::apiKey() {
    platform::MutexLock lock(idMutex_);
    return apiKey_;
}

// The list is a copy, but its elements are shared pointers: later additions do not show in it,
// while the records themselves are the manager's own.
OLUserManager::Records OLUserManager::userArray() {
    return onQueue([this] { return userArray_; });
}
OLUserManager::Records OLUserManager::userCurrentlySendingArray() {
    return onQueue([this] { return userCurrentlySendingArray_; });
}
double OLUserManager::timeToWait() {
    return onQueue([this] { return timeToWait_; });
}
std::int64_t OLUserManager::count() {
    return onQueue([this] { return count_; });
}
bool OLUserManager::running() {
    return onQueue([this] { return running_; });
}

bool OLUserManager::configureAPIUserKey(const std::optional<std::string>& key) {
    if (!key) return false;
    {
        platform::MutexLock lock(idMutex_);
        apiKey_ = key;
    }
    configured_ = true;
    return true;
}

// --- Identity ----------------------------------------------------------------------------

bool OLUserManager::setCurrentUserIdentifier(const Value& identifier) {
    auto self = sharedUserManager();
    bool result = false;
    // Waiting on the serial queue keeps the host's order: an attribute set before this call is
    // recorded for the former user, one set after it for the new user.
    if (!self->queue_->sync([&] { result = self->applyCurrentUserIdentifier(identifier); })) return false;
    return result;
}

// False has two meanings: null or blank text removes the current user, while a value of another
// type leaves the user as it was.
bool OLUserManager::applyCurrentUserIdentifier(const Value& identifier) {
    OL_ASSERT_ON_QUEUE(*queue_);
    if (identifier.isNull()) {
        unsetCustomerId();
        return false;
    }
    const std::string* text = identifier.string();
    if (!text) {
        OL_LOG_DEV("user identifier with wrong type. Expected NSString, got %@", identifier.className());
        return false;
    }
    if (onlySpaces(*text)) {
        unsetCustomerId();
        return false;
    }
    setCustomerId(*text);
    return true;
}

void OLUserManager::setCustomerId(const std::optional<std::string>& identifier) {
    OL_ASSERT_ON_QUEUE(*queue_);
    if (customerId() == identifier) return;
    unsetCustomerId();
    if (!identifier) return;
    {
        platform::MutexLock lock(idMutex_);
        customerId_ = identifier;
    }
    auto d = defaults();
    d->setObject(*identifier, OLUserDefaultsUserIdKey);
    d->synchronize();
}

void OLUserManager::unsetCustomerId() {
    OL_ASSERT_ON_QUEUE(*queue_);
    auto d = defaults();
    {
        platform::MutexLock lock(idMutex_);
        if (!customerId_ && !d->objectForKey(OLUserDefaultsUserIdKey).isString()) return;
        customerId_.reset();
    }
    // The stored key goes before the session ends, so that no reader falls back on it.
    d->removeObjectForKey(OLUserDefaultsUserIdKey);
    d->synchronize();
    // Another user, or none: the next log opens a new session. The session life
    // cycle belongs to the main thread: a caller there waits for this block in
    // sync (so it still owns the main queue) and the session ends before its
    // call returns; from any other thread the end is handed to the main queue.
    auto& main = Queue::main();
    if (main.isHeld())
        OLGeneralManager::sharedGeneralManager()->endSession();
    else
        main.async([] { OLGeneralManager::sharedGeneralManager()->endSession(); });
}

std::optional<std::string> OLUserManager::currentUserIdentifier() {
    // Every log asks, from any thread (the log queue included): a lock, never the attribute queue.
    if (auto id = sharedUserManager()->customerId()) return id;
    Value stored = defaults()->objectForKey(OLUserDefaultsUserIdKey);
    if (auto text = stored.string()) return *text;
    return std::nullopt;
}

bool OLUserManager::unsetCurrentUserIdentifier() {
    auto self = sharedUserManager();
    bool was = false;
    // On the attribute queue, as setting is, so that changes keep the order the host made them in.
    self->queue_->sync([&] {
        // Asked inside the block, so that an identifier change queued earlier has been applied
        // before the answer is taken.
        was = currentUserIdentifier().has_value();
        if (was) self->unsetCustomerId();
    });
    return was;
}

// --- Validation ----------------------------------------------------------------------------

bool OLUserManager::keyValid(const Value& key) {
    // Callers dereference key.string() right after this check, which is what rules out the null
    // pointer of a key that is not a text.
    const std::string* text = key.string();
    if (text && !text->empty()) return true;
    OL_LOG_DEV("Key: should not be nil or empty");
    return false;
}

// Kind 1 asks for a text and kind 2 for a date. Null passes for both, because a null value is how
// a predefined attribute is cleared.
bool OLUserManager::isValidAttribute(const Value& value, int kind) {
    if (value.isNull() || (kind == 1 && value.isString()) || (kind == 2 && value.isDate())) return true;
    OL_LOG_DEV("Attribute is not the good kind of class");
    return false;
}

// True says that the value has an accepted type; the record itself is made later, on the attribute
// queue.
bool OLUserManager::saveDefaultUserStringAttribute(const Value& value, const std::string& key, std::int64_t type) {
    if (!isValidAttribute(value, 1)) return false;
    sharedUserManager()->saveUserAttribute(value, key, type);
    return true;
}

// --- Predefined attributes -------------------------------------------------------------------

bool OLUserManager::setUserFirstName(const Value& v) { return saveDefaultUserStringAttribute(v, OLUserAttributeFirstName, 0); }
bool OLUserManager::setUserLastName(const Value& v) { return saveDefaultUserStringAttribute(v, OLUserAttributeLastName, 0); }
bool OLUserManager::setUserEmail(const Value& v) { return saveDefaultUserStringAttribute(v, OLUserAttributeEmail, 0); }
bool OLUserManager::setUserCountry(const Value& v) { return saveDefaultUserStringAttribute(v, OLUserAttributeCountry, 0); }
bool OLUserManager::setUserCity(const Value& v) { return saveDefaultUserStringAttribute(v, OLUserAttributeCity, 0); }
bool OLUserManager::setUserRegion(const Value& v) { return saveDefaultUserStringAttribute(v, OLUserAttributeRegion, 0); }
bool OLUserManager::setUserProfilePictureUrl(const Value& v) {
    return saveDefaultUserStringAttribute(v, OLUserAttributeProfilePictureUrl, 0);
}

bool OLUserManager::setUserDateBirth(const Value& value) {
    if (!isValidAttribute(value, 2)) return false;
    // The null test guards the dereference of date(): after isValidAttribute the value can only be
    // null or a date. The date is stored as text, in the birth format.
    Value text = value.isNull() ? Value() : Value(OLDateFormatterCache::dateFormatterBirth().stringFromDate(*value.date()));
    sharedUserManager()->saveUserAttribute(text, OLUserAttributeDateBirth, OLUserAttribute::TypePlain);
    return true;
}

bool OLUserManager::setUserGender(std::int64_t gender) {
    static const char* const names[] = {nullptr, "male", "female", "other"};
    // The range is checked before the table is indexed: 1 gives "male", 3 gives "other", -1 and 4
    // are refused. 0 stores null, which clears the attribute.
    if (gender < 0 || gender > 3) return false;
    Value value = gender == 0 ? Value() : Value(names[gender]);
    sharedUserManager()->saveUserAttribute(value, OLUserAttributeGender, OLUserAttribute::TypePlain);
    return true;
}

// --- Custom attributes --------------------------------------------------------------------------

bool OLUserManager::setInt(std::int64_t value, const Value& key) {
    if (!keyValid(key)) return false;
    sharedUserManager()->saveUserAttribute(Value(value), *key.string(), OLUserAttribute::TypeInteger);
    return true;
}

bool OLUserManager::setDouble(double value, const Value& key) {
    if (!keyValid(key)) return false;
    // JSON has no form for these: sent, they would clear the attribute.
    if (!std::isfinite(value)) {
        OL_LOG_DEV("Attribute is not the good kind of class");
        return false;
    }
    sharedUserManager()->saveUserAttribute(Value(value), *key.string(), OLUserAttribute::TypeDouble);
    return true;
}

bool OLUserManager::setBoolean(bool value, const Value& key) {
    if (!keyValid(key)) return false;
    sharedUserManager()->saveUserAttribute(Value(value), *key.string(), OLUserAttribute::TypeBoolean);
    return true;
}

// dataType picks the stored form: 0 keeps a text or a date as it is, 1 turns a date into text with
// the birth formatter and 2 with the user attribute formatter. Null is refused, since clearing is
// left to removeCustomUserAttributeForKey.
bool OLUserManager::addCustomUserAttribute(const Value& value, const Value& key, std::int64_t dataType) {
    if (value.isNull() || !keyValid(key)) return false;
    Value stored;
    if (dataType == 0 && (value.isString() || value.isDate())) {
        stored = value;
    } else if (dataType == 1 && value.isDate()) {
        stored = OLDateFormatterCache::dateFormatterBirth().stringFromDate(*value.date());
    } else if (dataType == 2 && value.isDate()) {
        stored = OLDateFormatterCache::dateFormatterUserAttribute().stringFromDate(*value.date());
    } else {
        OL_LOG_DEV("Attribute is not the good kind of class");
        return false;
    }
    sharedUserManager()->saveUserAttribute(stored, *key.string(), OLUserAttribute::TypePlain);
    return true;
}

bool OLUserManager::setString(const Value& value, const Value& key) { return addCustomUserAttribute(value, key, 0); }
bool OLUserManager::setDate(const Value& value, const Value& key) { return addCustomUserAttribute(value, key, 1); }
bool OLUserManager::setDateTime(const Value& value, const Value& key) { return addCustomUserAttribute(value, key, 2); }

bool OLUserManager::removeCustomUserAttributeForKey(const Value& key) {
    if (!keyValid(key)) return false;
    // Removal is a plain record with a null value, so it takes the place of a plain value still
    // waiting under the same key.
    sharedUserManager()->saveUserAttribute(Value(), *key.string(), OLUserAttribute::TypePlain);
    return true;
}

bool OLUserManager::addCustomUserAttributeSet(const Value& set, const Value& key) {
    if (!keyValid(key)) return false;
    // Makes one record per distinct text and passes over other elements: ["a", 3, "a"] queues a
    // single addition of "a". A set that is no array queues nothing and still gives true.
    if (const Array* elements = set.array())
        for (auto& element : distinctElements(*elements))
            if (element.isString())
                sharedUserManager()->saveUserAttribute(element, *key.string(), OLUserAttribute::TypeAddToSet);
    return true;
}

bool OLUserManager::removeCustomUserAttributeSet(const Value& set, const Value& key) {
    if (!keyValid(key)) return false;
    if (set.isNull()) return true;  // no set: nothing to remove
    const Array* elements = set.array();
    if (!elements) return false;
    Array distinct = distinctElements(*elements);
    // Every element is checked before the first is queued, so a refusal leaves nothing half done:
    // ["a", 3] queues no removal at all, unlike the adding method, which would take "a".
    for (auto& element : distinct)
        if (!element.isString()) {
            OL_LOG_DEV("Attribute is not the good kind of class");
            return false;
        }
    for (auto& element : distinct)
        sharedUserManager()->saveUserAttribute(element, *key.string(), OLUserAttribute::TypeRemoveFromSet);
    return true;
}

bool OLUserManager::removeCustomUserAttributeSetForKey(const Value& value, const Value& key) {
    if (!keyValid(key) || !value.isString()) return false;
    sharedUserManager()->saveUserAttribute(value, *key.string(), OLUserAttribute::TypeRemoveFromSet);
    return true;
}

bool OLUserManager::deleteCustomUserAttributeSetForKey(const Value& key) {
    if (!keyValid(key)) return false;
    // The null value stands for the whole set; merge drops the waiting records of this key and
    // customer when it meets this type.
    sharedUserManager()->saveUserAttribute(Value(), *key.string(), OLUserAttribute::TypeDeleteSet);
    return true;
}

// --- Queueing -------------------------------------------------------------------------------

void OLUserManager::saveUserAttribute(const Value& value, const std::string& key, std::int64_t type) {
    if (!configured_) {
        OL_LOG_DEV("ERROR: before trying to set an attribute, you should call: 'configureWithAPIUserKey'.");
        return;
    }
    queue_->async([this, value, key, type] {
        // The owner is looked up when the block runs, in step with the identity changes on the
        // same queue. Without a user the record belongs to the device, and it keeps that owner if
        // a user is set later.
        auto id = customerId();
        auto record = id ? OLUserAttribute::initWithAttribute(value, key, type, *id, OLUserCustomerIdTypeUser)
                         : OLUserAttribute::initWithAttribute(value, key, type, deviceId(), OLUserCustomerIdTypeDevice);
        merge(record);
        scheduleQueueArchiveWrite();
        shouldSendUserAttribute();
    });
}

// Keeps one waiting record where a newer one makes the older pointless. For the same key and
// customer, a plain "Paris" is replaced in its place by "Rome", and adding "a" is replaced by
// removing "a"; adding "a" then "b" keeps both. The batch being sent is not searched, so a change
// made during an exchange becomes a record of its own.
void OLUserManager::merge(const OLUserAttribute::Ptr& record) {
    OL_ASSERT_ON_QUEUE(*queue_);
    auto sameAttribute = [&](const OLUserAttribute::Ptr& r) {
        return r->attribute_key() == record->attribute_key() && r->customer_id() == record->customer_id();
    };
    // Deleting the set makes all earlier records of the key void, so they go and the deletion
    // joins the end. Additions made afterwards differ in value from its null and line up behind
    // it, in the order they must be applied.
    if (record->type() == OLUserAttribute::TypeDeleteSet) {
        std::erase_if(userArray_, sameAttribute);
        userArray_.push_back(record);
        return;
    }
    auto it = std::find_if(userArray_.begin(), userArray_.end(), [&](const OLUserAttribute::Ptr& r) {
        return sameAttribute(r) &&
               (r->type() == OLUserAttribute::TypePlain || r->attribute_value() == record->attribute_value());
    });
    if (it != userArray_.end())
        *it = record;
    else
        userArray_.push_back(record);
}

void OLUserManager::scheduleQueueArchiveWrite() {
    OL_ASSERT_ON_QUEUE(*queue_);
    // A change kept only in memory would be lost to a crash before the first send:
    // one write covers every change of a burst.
    if (archiveWriteQueued_) return;
    archiveWriteQueued_ = true;
    // The write lines up behind blocks already waiting: with three changes queued, the first asks
    // for it, the next two find the flag set, and one write after the third covers them all.
    queue_->async([this] {
        archiveWriteQueued_ = false;
        writeArchives();
    });
}

// Returns before the files are written; the write takes its turn behind the changes already
// queued.
void OLUserManager::save() {
    queue_->async([this] { writeArchives(); });
}

bool OLUserManager::writeArchivesAndWait() {
    return queue_->sync([this] { writeArchives(); });
}

// Both files are rewritten whole, even for an empty list, so that a batch moved between the arrays
// does not linger in the file it left.
void OLUserManager::writeArchives() {
    OL_ASSERT_ON_QUEUE(*queue_);
    writeRecords(sendingArchivePath(), userCurrentlySendingArray_);
    writeRecords(archivePath(), userArray_);
}

// Undoes the taking of a batch: with a, b in sending and c, d waiting, the list becomes a, b, c,
// d. Clearing the batch makes a second call harmless, which matters because sendUserAttributes
// calls this again after a failure has done so.
void OLUserManager::saveUserAttributeOnStack() {
    OL_ASSERT_ON_QUEUE(*queue_);
    // In front of the records queued since: they are newer and must reach the backend last.
    userArray_.insert(userArray_.begin(), userCurrentlySendingArray_.begin(), userCurrentlySendingArray_.end());
    userCurrentlySendingArray_.clear();
}

// --- Sending cycle ----------------------------------------------------------------------------

void OLUserManager::shouldSendUserAttribute() {
    OL_ASSERT_ON_QUEUE(*queue_);
    if (running_) return;
    // The subdomain first: once it is known, the reachability monitor exists and
    // asking it never waits for the main thread.
    auto subdomain = OLGeneralManager::sharedGeneralManager()->subdomain();
    if (subdomain && !subdomain->empty() && OLAPIManager::sharedAPIManager()->checkNetworkConnection()) {
        // Set before the delay, not at the send: attributes changed during the wait find a cycle
        // running and simply join its first batch.
        running_ = true;
        count_ = 0;
        queue_->after(timeToWait_, [this] { sendUserAttributes(); });
        return;
    }
    // The longer wait also applies to the next cycle, until a success restores the first one. If
    // the network is back at the first re-check and no attribute came in between, sending starts
    // 60 after the failed check: 30 to look again and 30 of delay.
    timeToWait_ = OLUserAttributeRecheckWait;
    if (recheckPending_) return;  // one re-check at a time
    recheckPending_ = true;
    queue_->after(OLUserAttributeRecheckWait, [this] {
        recheckPending_ = false;
        shouldSendUserAttribute();
    });
}

Value OLUserManager::requestBody() {
    OL_ASSERT_ON_QUEUE(*queue_);
    Array values;
    values.reserve(userCurrentlySendingArray_.size());
    for (auto& r : userCurrentlySendingArray_) values.push_back(r->JSONCompatibleEquivalentObjectForRequest());
    auto key = apiKey();
    return Value(Dictionary{{"sor", sor_},
                            {"sdk_version", OLSDKVersion},
                            {"api_key", key ? Value(*key) : Value()},
                            {OLSessionInfoKeySDKPlatform, OLPlatformIOS},
                            {"package_name", platform::Bundle::main().bundleIdentifier()},
                            {"device_id", deviceId()},
                            {"customer_attribute_values", Value(std::move(values))}});
}

void OLUserManager::sendUserAttributes() {
    OL_ASSERT_ON_QUEUE(*queue_);
    // A batch revived from the last run goes in front before a new one is taken.
    saveUserAttributeOnStack();
    std::size_t n = std::min(OLUserAttributeMaxPerRequest, userArray_.size());
    userCurrentlySendingArray_.assign(userArray_.begin(), userArray_.begin() + static_cast<std::ptrdiff_t>(n));
    userArray_.erase(userArray_.begin(), userArray_.begin() + static_cast<std::ptrdiff_t>(n));
    writeArchives();
    if (userCurrentlySendingArray_.empty()) {
        running_ = false;
        return;
    }
    auto body = OLJSONLib::JSONStringWithOptions(requestBody(), OLJSONWritingCompact);
    if (!body) {
        saveUserAttributeOnStack();
        writeArchives();
        running_ = false;
        OL_LOG_DEV("ERROR");
        return;
    }
    platform::net::UrlRequest request;
    request.method = "POST";
    request.url = OLAPIManager::sharedAPIManager()->SORURL();
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(*body);
    request.maxResponseBytes = OLAPIMaxAnswerBytes;
    // The exchange blocks: off the attribute queue, so that changes and identity
    // calls never wait for the network.
    auto self = sharedUserManager();
    Queue::global().async([self, request = std::move(request)] {
        auto answer = platform::net::sendSynchronousRequest(request);
        self->queue_->async([self, answer = std::move(answer)] { self->parseSendUserAttributesResponse(answer); });
    });
}

void OLUserManager::parseSendUserAttributesResponse(const platform::net::UrlResponse& answer) {
    OL_ASSERT_ON_QUEUE(*queue_);
    // An answer too large or a refused redirect is the backend's doing: kept
    // for a later cycle, like an error status, rather than sent again at once.
    if (answer.tooLarge || answer.insecureRedirect) {
        saveUserAttributeOnStack();
        writeArchives();
        running_ = false;
        if (answer.tooLarge) OL_LOG("user attribute answer refused: larger than %@ bytes", std::to_string(OLAPIMaxAnswerBytes));
        return;
    }
    // No data at all: only a transport failure.
    if (answer.transportFailed()) {
        saveUserAttributeOnStack();
        if (count_ >= OLUserAttributeMaxResends) {
            writeArchives();
            running_ = false;
            OL_LOG_DEV("ERROR");
            return;
        }
        ++count_;
        sendUserAttributes();
        return;
    }
    std::optional<Value> parsed;
    if (answer.status >= 200 && answer.status < 300) parsed = OLJSONLib::objectFromJSONData(answer.body);
    if (!parsed || std::as_const(*parsed)["success"] != Value(1)) {
        saveUserAttributeOnStack();
        writeArchives();
        running_ = false;
        OL_LOG_DEV("ERROR serveur");
        return;
    }
    platform::Sandbox::removeItem(sendingArchivePath());
    const Value& unknown = std::as_const(*parsed)["result"]["unknown"];
    if (unknown["count"].intOr(0) != 0) {
        std::string warning = "WARNING: ";
        if (const Array* keys = unknown["keys"].array())
            for (auto& key : *keys) warning += OLFormat("\nattribute with key:%@ is currently unknown", key);
        OL_LOG_DEBUG("%@ \nDon't forget to activate the attribute keys you want to persist directly from the "
                     "Ostrelmark UI.",
                     warning);
    }
    userCurrentlySendingArray_.clear();
    timeToWait_ = OLUserAttributeFirstWait;
    count_ = 0;
    if (!userArray_.empty()) {
        sendUserAttributes();
    } else {
        platform::Sandbox::removeItem(archivePath());
        running_ = false;
    }
}

// --- Recovery ----------------------------------------------------------------------------------

void OLUserManager::shouldSendAttributeNotAlreadySent() {
    auto self = sharedUserManager();
    self->queue_->async([self] { self->recoverNotAlreadySent(); });
}

void OLUserManager::recoverNotAlreadySent() {
    OL_ASSERT_ON_QUEUE(*queue_);
    // While a cycle runs its batch is in flight: sending or queueing it again would double it.
    if (running_ || !configured_) return;
    // The files only decide whether there is something to recover. What gets moved and sent are
    // the records in memory, which the constructor loaded from these same archives.
    if (!readArchive(sendingArchivePath()).empty()) {
        saveUserAttributeOnStack();
        // Rewritten rather than deleted, so the batch is on disk in the queue's archive.
        writeArchives();
        shouldSendUserAttribute();
    } else if (!readArchive(archivePath()).empty()) {
        shouldSendUserAttribute();
    }
}

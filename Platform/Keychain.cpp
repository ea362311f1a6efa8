/*
 * Stores keychain items as a JSON array in one sandbox file and answers queries over it. Nothing
 * is cached: each operation takes g_mutex, loads the whole list, works on that copy and, if it
 * changes anything, writes the whole list back. The mutex must stay held from load to store, or
 * two threads could overwrite each other's change. A simulated device lock and a forced failure of
 * add, both set from the testing functions at the end, steer the results.
 */
#include "Platform/Keychain.h"

#include <atomic>
#include <vector>

#include "Platform/Json.h"
#include "Platform/Mutex.h"
#include "Platform/Sandbox.h"
#include "Platform/SystemLog.h"
#include "Platform/testing/Keychain.h"

namespace platform {

namespace {

platform::Mutex g_mutex;
// Atomic because the testing functions read and write it without taking g_mutex.
std::atomic<bool> g_locked{false};
std::optional<KeychainStatus> g_addFailure OL_GUARDED_BY(g_mutex);  // guarded by g_mutex

std::filesystem::path filePath() { return Sandbox::root() / "Keychain" / "keychain.json"; }

// The JSON writer refuses raw data, so bytes are stored as two digits each, high half first: 0x3f
// becomes "3f".
std::string toHex(const Data& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(d.size() * 2);
    for (auto b : d) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Reverses toHex and also takes capitals: "3F" gives 3 * 16 + 15 = 63. An odd length or any other
// character rejects the whole text, while an empty text is valid and gives empty data.
std::optional<Data> fromHex(const std::string& s) {
    if (s.size() % 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Data out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Unset attributes get no key, so decodeItem can tell them from attributes that are set but empty.
Value encodeItem(const KeychainItem& item) {
    Dictionary d;
    d["class"] = item.attributes.itemClass;
    if (item.attributes.account) d["acct"] = toHex(*item.attributes.account);
    if (item.attributes.generic) d["gena"] = toHex(*item.attributes.generic);
    if (item.attributes.service) d["svce"] = *item.attributes.service;
    if (item.attributes.accessibility) d["pdmn"] = *item.attributes.accessibility;
    d["v_Data"] = toHex(item.value);
    return d;
}

std::optional<KeychainItem> decodeItem(const Value& v) {
    if (!v.isDictionary()) return std::nullopt;
    KeychainItem item;
    item.attributes.itemClass = v["class"].stringOr(kKeychainClassGenericPassword);
    if (auto s = v["acct"].string()) item.attributes.account = fromHex(*s);
    if (auto s = v["gena"].string()) item.attributes.generic = fromHex(*s);
    if (auto s = v["svce"].string()) item.attributes.service = *s;
    if (auto s = v["pdmn"].string()) item.attributes.accessibility = *s;
    // The value is the one part an item can't do without: if it is missing or not valid hex, the
    // entry is refused and loadLocked counts it as dropped.
    auto stored = v["v_Data"].string();
    if (!stored) return std::nullopt;
    auto value = fromHex(*stored);
    if (!value) return std::nullopt;
    item.value = *value;
    return item;
}

// Caller holds g_mutex. The file is read at every access, so another process
// of the same sandbox (the next launch) sees what this one stored.
std::vector<KeychainItem> loadLocked() OL_REQUIRES(g_mutex) {
    std::vector<KeychainItem> out;
    auto text = Sandbox::readFile(filePath());
    // A file that can't be read counts as an empty keychain, which is the normal state before the
    // first add.
    if (!text) return out;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->isArray()) {
        SystemLog::write("keychain file unreadable (" + std::to_string(text->size()) + " bytes), its items dropped");
        return out;
    }
    std::size_t dropped = 0;
    for (const auto& e : *parsed->array()) {
        if (auto item = decodeItem(e))
            out.push_back(std::move(*item));
        else
            ++dropped;
    }
    if (dropped)
        SystemLog::write("keychain file: dropped " + std::to_string(dropped) + " entries that are not items, kept " +
                         std::to_string(out.size()));
    return out;
}

// Replaces the whole file, so callers must pass the full list and not just the changed items.
// False means the list could not be written as JSON or the file could not be saved; add, update
// and remove report that as Param.
bool storeLocked(const std::vector<KeychainItem>& items) OL_REQUIRES(g_mutex) {
    Array a;
    for (const auto& i : items) a.push_back(encodeItem(i));
    auto text = json::write(Value(std::move(a)));
    if (!text) return false;
    return Sandbox::writeFileAtomically(filePath(), *text);
}

// Only attributes set in the query are compared, apart from the class, which always is. A query
// with just a service finds that service's items for every account; a query with an account does
// not find an item that has none.
bool matches(const KeychainAttributes& item, const KeychainAttributes& q) {
    if (item.itemClass != q.itemClass) return false;
    if (q.account && item.account != q.account) return false;
    if (q.generic && item.generic != q.generic) return false;
    if (q.service && item.service != q.service) return false;
    if (q.accessibility && item.accessibility != q.accessibility) return false;
    return true;
}

// Unlike in matches, an unset attribute is no wildcard here: two unset accounts are equal, an
// unset and a set one differ. Items that differ only in generic or accessibility count as the same
// item.
bool sameIdentity(const KeychainAttributes& a, const KeychainAttributes& b) {
    return a.itemClass == b.itemClass && a.account == b.account && a.service == b.service;
}

// While the device is locked, an item with no accessibility is not readable either.
bool readableNow(const KeychainAttributes& item) {
    return !g_locked.load() || item.accessibility == std::optional<std::string>(keychain_access::kAlways);
}

}  // namespace

// The first match in file order decides: if it is unreadable, the answer is InteractionNotAllowed
// even when a later match could be read. A null value pointer just tests for existence, and *value
// is written only on success.
KeychainStatus Keychain::copyMatching(const KeychainAttributes& query, Data* value) {
    platform::MutexLock lock(g_mutex);
    for (const auto& item : loadLocked()) {
        if (!matches(item.attributes, query)) continue;
        if (!readableNow(item.attributes)) return KeychainStatus::InteractionNotAllowed;
        if (value) *value = item.value;
        return KeychainStatus::Success;
    }
    return KeychainStatus::ItemNotFound;
}

KeychainStatus Keychain::add(const KeychainAttributes& attributes, const Data& value) {
    platform::MutexLock lock(g_mutex);
    if (g_addFailure) return *g_addFailure;
    KeychainItem item{attributes, value};
    // The default must be filled in before the lock check. Without it, readableNow would judge an
    // unset accessibility instead of the one that gets stored.
    if (!item.attributes.accessibility) item.attributes.accessibility = keychain_access::kWhenUnlocked;
    if (!readableNow(item.attributes)) return KeychainStatus::InteractionNotAllowed;
    auto items = loadLocked();
    for (const auto& i : items)
        if (sameIdentity(i.attributes, item.attributes)) return KeychainStatus::DuplicateItem;
    items.push_back(std::move(item));
    return storeLocked(items) ? KeychainStatus::Success : KeychainStatus::Param;
}

KeychainStatus Keychain::update(const KeychainAttributes& query, const std::optional<std::string>& accessibility,
                                const std::optional<Data>& value) {
    platform::MutexLock lock(g_mutex);
    auto items = loadLocked();
    bool found = false;
    for (auto& i : items) {
        if (!matches(i.attributes, query)) continue;
        // Leaving here drops the edited copy, so the file keeps its old content: with two matches
        // and the second unreadable, neither changes. The check comes before the assignment below,
        // so it is the item's old accessibility that counts.
        if (!readableNow(i.attributes)) return KeychainStatus::InteractionNotAllowed;
        found = true;
        if (accessibility) i.attributes.accessibility = *accessibility;
        if (value) i.value = *value;
    }
    if (!found) return KeychainStatus::ItemNotFound;
    return storeLocked(items) ? KeychainStatus::Success : KeychainStatus::Param;
}

KeychainStatus Keychain::remove(const KeychainAttributes& query) {
    platform::MutexLock lock(g_mutex);
    auto items = loadLocked();
    std::vector<KeychainItem> kept;
    bool found = false;
    for (auto& i : items) {
        if (matches(i.attributes, query)) {
            // One unreadable match cancels the whole removal, since the file is written only after
            // the loop.
            if (!readableNow(i.attributes)) return KeychainStatus::InteractionNotAllowed;
            found = true;
        } else {
            kept.push_back(std::move(i));
        }
    }
    if (!found) return KeychainStatus::ItemNotFound;
    return storeLocked(kept) ? KeychainStatus::Success : KeychainStatus::Param;
}

namespace testing {

void setKeychainLocked(bool locked) { g_locked.store(locked); }
bool keychainLocked() { return g_locked.load(); }

void setKeychainAddFailure(std::optional<KeychainStatus> status) {
    platform::MutexLock lock(g_mutex);
    g_addFailure = status;
}

// Goes round the lock, the forced failure and the default accessibility, and replaces an item of
// the same identity instead of reporting a duplicate. The new item goes to the end of the list,
// behind others a query may match first.
void seedKeychainItem(const KeychainItem& item) {
    platform::MutexLock lock(g_mutex);
    auto items = loadLocked();
    std::vector<KeychainItem> kept;
    for (auto& i : items)
        if (!sameIdentity(i.attributes, item.attributes)) kept.push_back(std::move(i));
    kept.push_back(item);
    storeLocked(kept);
}

std::vector<KeychainItem> keychainItems() {
    platform::MutexLock lock(g_mutex);
    return loadLocked();
}

// Deletes only the file; the lock state and the forced add failure stay as they were set.
void removeAllKeychainItems() {
    platform::MutexLock lock(g_mutex);
    Sandbox::removeItem(filePath());
}

std::string keychainFilePath() { return filePath().string(); }

}  // namespace testing

}  // namespace platform

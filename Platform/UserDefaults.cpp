#include "Platform/UserDefaults.h"

#include <openssl/evp.h>

#include <map>

#include "Platform/Bundle.h"
#include "Platform/Json.h"
#include "Platform/Sandbox.h"
#include "Platform/SystemLog.h"
#include "Platform/testing/UserDefaults.h"

namespace platform {

namespace {

// Each started group of 3 bytes gives 4 characters, and the extra byte holds the terminator
// EVP_EncodeBlock writes: 1 byte needs 4 * 1 + 1 = 5, and the resize to n = 4 drops the
// terminator.
std::string base64(const Data& d) {
    std::string out(4 * ((d.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d.data(), static_cast<int>(d.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "QQ==" gives n =
// 3 and pad = 2, leaving 1 byte. Rejected input gives empty data.
Data unbase64(const std::string& s) {
    Data out(3 * (s.size() / 4) + 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0) return {};
    std::size_t pad = 0;
    if (!s.empty() && s.back() == '=') pad++;
    if (s.size() > 1 && s[s.size() - 2] == '=') pad++;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Dates and data are kept as tagged dictionaries in the file.
Value encode(const Value& v) {
    if (auto d = v.date()) return Dictionary{{"$date", d->secondsSince1970}};
    if (auto d = v.data()) return Dictionary{{"$data", base64(*d)}};
    if (auto a = v.array()) {
        Array out;
        for (const auto& e : *a) out.push_back(encode(e));
        return out;
    }
    if (auto d = v.dictionary()) {
        Dictionary out;
        for (const auto& [k, e] : *d) out[k] = encode(e);
        return out;
    }
    // A record has no form in the file, so one nested in an array or dictionary is written as
    // null.
    if (v.isRecord()) return Value();
    return v;
}

Value decode(const Value& v) {
    if (auto d = v.dictionary()) {
        // Only the exact shape encode writes counts as a tag: a single key, with a number under
        // $date or a string under $data. Other dictionaries are decoded entry by entry.
        if (d->size() == 1 && d->count("$date") && d->at("$date").isNumber())
            return Date{d->at("$date").doubleOr(0)};
        if (d->size() == 1 && d->count("$data") && d->at("$data").isString())
            return unbase64(*d->at("$data").string());
        Dictionary out;
        for (const auto& [k, e] : *d) out[k] = decode(e);
        return out;
    }
    if (auto a = v.array()) {
        Array out;
        for (const auto& e : *a) out.push_back(decode(e));
        return out;
    }
    return v;
}

std::filesystem::path pathFor(const std::string& fileName) { return Sandbox::preferences() / (fileName + ".json"); }

// Callers hold g_fileMutex. No file text and text that is not a JSON dictionary both give no
// values, but only the second is logged.
Dictionary readFile(const std::string& fileName) {
    auto text = Sandbox::readFile(pathFor(fileName));
    if (!text) return {};
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->isDictionary()) {
        SystemLog::write("user defaults file unreadable (" + std::to_string(text->size()) +
                         " bytes), its values dropped: " + pathFor(fileName).filename().string());
        return {};
    }
    return *decode(*parsed).dictionary();
}

bool writeFile(const std::string& fileName, const Dictionary& values) {
    auto text = json::write(encode(Value(values)), true);
    return text && Sandbox::writeFileAtomically(pathFor(fileName), *text);
}

std::string standardFileName() {
    std::string id = Bundle::main().bundleIdentifier();
    return id.empty() ? "standard" : id;
}

platform::Mutex g_suitesMutex;
std::map<std::string, std::shared_ptr<UserDefaults>>& suites() OL_REQUIRES(g_suitesMutex) {
    static auto* m = new std::map<std::string, std::shared_ptr<UserDefaults>>;
    return *m;
}

// One lock for all files: writers merge with what is on disk.
platform::Mutex g_fileMutex;

}  // namespace

UserDefaults::UserDefaults(std::string fileName) : fileName_(std::move(fileName)) {
    platform::MutexLock lock(mutex_);
    loadLocked();
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    platform::MutexLock lock(g_suitesMutex);
    auto& s = suites()[""];
    if (!s) s = std::make_shared<UserDefaults>(standardFileName());
    return s;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
    if (name.empty()) return nullptr;
    platform::MutexLock lock(g_suitesMutex);
    auto& s = suites()["group:" + name];
    if (!s) s = std::make_shared<UserDefaults>(name);
    return s;
}

void UserDefaults::loadLocked() {
    platform::MutexLock f(g_fileMutex);
    values_ = readFile(fileName_);
}

bool UserDefaults::storeLocked(const std::string& key, const Value* value) {
    platform::MutexLock f(g_fileMutex);
    Dictionary onDisk = readFile(fileName_);
    if (value)
        onDisk[key] = *value;
    else
        onDisk.erase(key);
    bool ok = writeFile(fileName_, onDisk);
    values_ = std::move(onDisk);
    return ok;
}

Value UserDefaults::objectForKey(const std::string& key) {
    platform::MutexLock lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
    platform::MutexLock lock(mutex_);
    if (value.isNull() || value.isRecord())
        storeLocked(key, nullptr);
    else
        storeLocked(key, &value);
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObject(Value(), key); }

bool UserDefaults::boolForKey(const std::string& key) {
    Value v = objectForKey(key);
    // Text is true for these three spellings or a leading non-zero number: "2" is true, "0" and
    // "Yes" are false.
    if (auto s = v.string()) return *s == "YES" || *s == "yes" || *s == "true" || std::atoi(s->c_str()) != 0;
    return v.boolOr(false);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) {
    Value v = objectForKey(key);
    if (auto s = v.string()) return std::atoll(s->c_str());
    return v.intOr(0);
}

double UserDefaults::doubleForKey(const std::string& key) {
    Value v = objectForKey(key);
    if (auto s = v.string()) return std::atof(s->c_str());
    return v.doubleOr(0);
}

std::string UserDefaults::stringForKey(const std::string& key) {
    Value v = objectForKey(key);
    if (auto s = v.string()) return *s;
    if (v.isInt()) return std::to_string(*v.intValue());
    return {};
}

bool UserDefaults::synchronize() {
    platform::MutexLock lock(mutex_);
    loadLocked();
    return true;
}

namespace testing {

void writeUserDefaultsExternally(const std::string& suiteName, const std::string& key, const Value& value) {
    std::string file = suiteName.empty() ? standardFileName() : suiteName;
    platform::MutexLock f(g_fileMutex);
    Dictionary onDisk = readFile(file);
    if (value.isNull())
        onDisk.erase(key);
    else
        onDisk[key] = value;
    writeFile(file, onDisk);
}

}  // namespace testing

}  // namespace platform

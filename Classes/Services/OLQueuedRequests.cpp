#include "Services/OLQueuedRequests.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

#include "Platform/Device.h"
#include "Platform/Json.h"
#include "Utils/OLDateFormatterCache.h"
#include "Utils/OLJSONLib.h"

using platform::Value;

// --- Blocks of kept texts ----------------------------------------------------------

struct OLTextRef::Block {
    std::atomic<std::uint32_t> refs{1};
    std::size_t capacity = 0;
    std::size_t used = 0;
    char* bytes() { return reinterpret_cast<char*>(this + 1); }

    static Block* make(std::size_t capacity) {
        void* memory = ::operator new(sizeof(Block) + capacity);
        auto* block = new (memory) Block;
        block->capacity = capacity;
        return block;
    }
    static void release(Block* block) {
        if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->~Block();
            ::operator delete(block);
        }
    }
};

OLTextRef::OLTextRef(const OLTextRef& other) : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
}

OLTextRef::~OLTextRef() { Block::release(block_); }

std::shared_ptr<const void> OLTextRef::share() const {
    if (!block_) return nullptr;
    block_->refs.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<const void>(block_, [](const void* p) { Block::release(static_cast<Block*>(const_cast<void*>(p))); });
}

namespace {
// Kept texts are appended to blocks of this size (a bigger text gets one of its own).
constexpr std::size_t kTextBlockBytes = 256 * 1024;
}  // namespace

char* OLTextStore::reserve(std::size_t size, OLTextRef& block) {
    auto* current = current_.block_;
    if (!current || current->capacity - current->used < size) {
        OLTextRef fresh;
        fresh.block_ = OLTextRef::Block::make(std::max(size, kTextBlockBytes));
        current_ = std::move(fresh);
        current = current_.block_;
    }
    char* at = current->bytes() + current->used;
    current->used += size;
    block = current_;
    return at;
}

std::string OLTextStore::deviceZone() {
    auto zone = platform::Device::current().timeZone();
    return zone.name() + " " + std::to_string(zone.secondsFromGMT(platform::Date{0}));
}

void OLTextStore::noteWrittenIn(const std::string& zone) {
    if (!zone_)
        zone_ = zone;
    else if (*zone_ != zone)
        mixed_ = true;
}

void OLTextStore::setAllShownIn(const std::string& zone) {
    zone_ = zone;
    mixed_ = false;
}

// --- A log as its text ---------------------------------------------------------------

namespace {

// The fields of the storage form in the writer's order (keys sorted), after "class".
enum Field { kDate, kDetails, kInForeground, kName, kSessionUpTime, kType, kUpTime, kUserId, kFieldCount };
const char* const kStorageKeys[kFieldCount] = {"date", "details", "inForeground", "name",
                                               "sessionUpTime", "type", "upTime", "userId"};
// The wire form's keys, and their order (sorted): the session up time goes as
// "logUpTime", after the type; the boot-relative up time is not sent.
const char* const kWireKeys[kFieldCount] = {kOLAPIKeyLogDate, kOLAPIKeyLogDetails, kOLAPIKeyLogInForeground,
                                            kOLAPIKeyLogName, kOLAPIKeyLogUpTime,  kOLAPIKeyLogType,
                                            nullptr,          kOLAPIKeyLogUserId};
const Field kWireOrder[] = {kDate, kDetails, kInForeground, kName, kType, kSessionUpTime, kUserId};

std::optional<std::string> written(const Value& v) { return OLJSONLib::JSONStringWithOptions(v, OLJSONWritingCompact); }

// The text of a small value that repeats (a flag, a type, an empty text), written once.
const std::string* repeatedText(const Value& v) {
    static const auto* texts = [] {
        auto* t = new std::vector<std::pair<Value, std::string>>;
        for (const Value& v : {Value(true), Value(false), Value(""), Value(0), Value(1), Value(2), Value(3)})
            if (auto text = written(v)) t->emplace_back(v, *text);
        return t;
    }();
    for (const auto& [value, text] : *texts)
        if (value.kind() == v.kind() && value == v) return &text;
    return nullptr;
}

bool put(std::string& out, const Value& v) {
    if (const std::string* t = repeatedText(v)) {
        out = *t;
        return true;
    }
    auto t = written(v);
    if (!t) return false;
    out = std::move(*t);
    return true;
}

// The texts of a log's fields, each as the writer writes it alone; false when
// one cannot be written.
bool fieldTexts(const OLLog::Fields& x, std::string (&values)[kFieldCount], bool (&present)[kFieldCount]) {
    auto field = [&](Field f, const auto& v) {
        if (!v) return true;
        present[f] = put(values[f], *v);
        return present[f];
    };
    present[kType] = put(values[kType], x.type);
    if (!present[kType]) return false;
    if (x.date) {
        present[kDate] = put(values[kDate], OLDateFormatterCache::dateFormatter().stringFromDate(*x.date));
        if (!present[kDate]) return false;
    }
    if (!x.details.isNull()) {
        present[kDetails] = put(values[kDetails], x.details);
        if (!present[kDetails]) return false;
    }
    return field(kInForeground, x.inForeground) && field(kName, x.name) && field(kSessionUpTime, x.sessionUpTime) &&
           field(kUpTime, x.upTime) && field(kUserId, x.userId);
}

// The texts a queued log's text is made of, besides its values. Compact JSON
// has no context: values written alone, put between these, give the writer's
// text of the whole request.
struct Frame {
    bool ok = false;
    std::string open;                  // ',' and the request up to the log's fields
    std::string keys[kFieldCount];     // ',"key":' of each field
    std::string close;                 // after the log's fields
    std::string wireKeys[kFieldCount]; // '"logKey":' of each field sent
};

std::string joined(const Frame& frame, const std::string (&values)[kFieldCount], const bool (&present)[kFieldCount]) {
    std::string out = frame.open;
    for (int f = 0; f < kFieldCount; ++f)
        if (present[f]) out += frame.keys[f] + values[f];
    return out + frame.close;
}

std::string joinedWire(const Frame& frame, const std::string (&values)[kFieldCount],
                       const bool (&present)[kFieldCount]) {
    std::string out = "{";
    for (Field f : kWireOrder) {
        if (!present[f]) continue;
        if (out.size() > 1) out += ',';
        out += frame.wireKeys[f] + values[f];
    }
    return out + "}";
}

// Whether the frame joins texts as the writer writes the whole: a log with
// every field, and one with none but its type.
bool frameJoinsAsTheWriter(const Frame& frame) {
    OLLog::Fields all;
    all.date = platform::Date{1000000000.25};
    all.type = 2;
    all.name = "n\"\\";
    all.details = Value(platform::Dictionary{{"k", Value(platform::Array{1, 2.5, "v", true, Value()})}});
    all.userId = "u";
    all.sessionUpTime = 1.5;
    all.inForeground = false;
    all.upTime = 2.25;
    OLLog::Fields none;
    none.type = 3;
    for (const auto& fields : {all, none}) {
        auto log = OLLog::withFields(fields);
        auto request = OLRequest::make(OLRequestTypeSendLog,
                                       Value(platform::Dictionary{{OLRequestDataKeyLog, Value(log)}}));
        std::string values[kFieldCount];
        bool present[kFieldCount] = {};
        bool ok = fieldTexts(fields, values, present);
        auto whole = written(Value(request));
        auto wire = written(log->dictionaryRepresentation());
        if (!ok || !whole || !wire || joined(frame, values, present) != "," + *whole) return false;
        if (fields.date) {
            auto wireDate = written(Value(*fields.date));
            if (!wireDate) return false;
            values[kDate] = *wireDate;
        }
        if (joinedWire(frame, values, present) != *wire) return false;
    }
    return true;
}

const Frame& frame() {
    static const Frame* f = [] {
        auto* frame = new Frame;
        Value request(platform::Dictionary{{"type", OLRequestTypeSendLog},
                                           {"data", platform::Dictionary{{OLRequestDataKeyLog, OLJSONLib::JSONPlaceholder()}}}});
        auto around = OLJSONLib::JSONStringAroundPlaceholder(request);
        auto classKey = written(Value("class"));
        auto className = written(Value("OLLog"));
        if (!around || !classKey || !className) return frame;
        frame->open = "," + around->first + "{" + *classKey + ":" + *className;
        frame->close = "}" + around->second;
        for (int f = 0; f < kFieldCount; ++f) {
            auto key = written(Value(kStorageKeys[f]));
            if (!key) return frame;
            frame->keys[f] = "," + *key + ":";
            if (!kWireKeys[f]) continue;
            auto wireKey = written(Value(kWireKeys[f]));
            if (!wireKey) return frame;
            frame->wireKeys[f] = *wireKey + ":";
        }
        frame->ok = frameJoinsAsTheWriter(*frame);
        return frame;
    }();
    return *f;
}

bool has(const OLQueuedRequests::Entry& e, Field f) { return (e.fields >> f) & 1; }

// Where a field's value lies in the entry's text (the field is there).
std::string_view valueText(const OLQueuedRequests::Entry& e, Field f) {
    std::size_t start = (f == 0 ? frame().open.size() : e.ends[f - 1]) + frame().keys[f].size();
    return std::string_view(e.text + start, e.ends[f] - start);
}

// Details whose text says the same now and later: no date (shown in the
// zone of the moment) and no record (whose form is its own) anywhere inside.
bool steadyDetails(const Value& v, std::size_t level = 0) {
    if (level > platform::json::kMaxDepth) return false;
    switch (v.kind()) {
        case Value::Kind::Date:
        case Value::Kind::Record: return false;
        case Value::Kind::Array:
            for (const auto& e : *v.array())
                if (!steadyDetails(e, level + 1)) return false;
            return true;
        case Value::Kind::Dictionary:
            for (const auto& [k, e] : *v.dictionary())
                if (!steadyDetails(e, level + 1)) return false;
            return true;
        default: return true;
    }
}

std::optional<Value> parsed(std::string_view text) { return platform::json::parse(text, {.allowFragments = true}); }

}  // namespace

bool OLQueuedRequests::keepsLogsAsText() { return frame().ok; }

bool OLQueuedRequests::makeText(const OLLog& log, Entry& entry, OLTextStore& texts) {
    const Frame& fr = frame();
    if (!fr.ok) return false;
    std::string values[kFieldCount];
    bool present[kFieldCount] = {};
    double date = 0;
    bool ok = log.readFields([&](const OLLog::Fields& x) {
        // The storage form writes the type as an unsigned 16-bit number, the
        // wire form as a signed 32-bit one: the same text only in between.
        if (x.type < 0 || x.type > 0xFFFF) return false;
        if (x.sessionUpTime && !std::isfinite(*x.sessionUpTime)) return false;
        if (x.upTime && !std::isfinite(*x.upTime)) return false;
        if (!steadyDetails(x.details)) return false;
        if (x.date) {
            if (!OLDateFormatter::canFormat(*x.date)) return false;
            date = x.date->secondsSince1970;
        }
        return fieldTexts(x, values, present);
    });
    if (!ok) return false;
    std::size_t size = fr.open.size() + fr.close.size();
    for (int f = 0; f < kFieldCount; ++f)
        if (present[f]) size += fr.keys[f].size() + values[f].size();
    // Field ends are 16-bit offsets: a log this big is kept whole.
    if (size > 0xFFFF) return false;
    if (present[kDate]) texts.noteWrittenIn(OLTextStore::deviceZone());
    char* at = texts.reserve(size, entry.block);
    std::size_t used = 0;
    auto copy = [&](const std::string& s) {
        std::memcpy(at + used, s.data(), s.size());
        used += s.size();
    };
    copy(fr.open);
    entry.fields = 0;
    for (int f = 0; f < kFieldCount; ++f) {
        if (present[f]) {
            copy(fr.keys[f]);
            copy(values[f]);
            entry.fields |= static_cast<std::uint8_t>(1u << f);
        }
        entry.ends[f] = static_cast<std::uint16_t>(used);
    }
    copy(fr.close);
    entry.text = at;
    entry.size = static_cast<std::uint32_t>(size);
    entry.date = date;
    entry.whole = false;
    return true;
}

std::optional<std::string> OLQueuedRequests::wireText(const Entry& entry) {
    const Frame& fr = frame();
    std::string date;
    if (has(entry, kDate)) {
        // Shown as the wire form shows it, in the device's zone now.
        auto text = written(Value(platform::Date{entry.date}));
        if (!text) return std::nullopt;
        date = std::move(*text);
    }
    std::string out;
    out.reserve(entry.size);
    out += '{';
    for (Field f : kWireOrder) {
        if (!has(entry, f)) continue;
        if (out.size() > 1) out += ',';
        out += fr.wireKeys[f];
        out += f == kDate ? std::string_view(date) : valueText(entry, f);
    }
    out += '}';
    return out;
}

OLLog::Ptr OLQueuedRequests::log(const Entry& entry) {
    OLLog::Fields x;
    auto read = [&](Field f) { return has(entry, f) ? parsed(valueText(entry, f)) : std::nullopt; };
    if (has(entry, kDate)) x.date = platform::Date{entry.date};
    x.type = read(kType).value_or(Value()).intOr(0);
    if (auto v = read(kDetails)) x.details = std::move(*v);
    if (auto v = read(kInForeground)) x.inForeground = v->boolValue();
    if (auto v = read(kName)) x.name = v->stringOr();
    if (auto v = read(kSessionUpTime)) x.sessionUpTime = v->doubleValue();
    if (auto v = read(kUpTime)) x.upTime = v->doubleValue();
    if (auto v = read(kUserId)) x.userId = v->stringOr();
    return OLLog::withFields(std::move(x));
}

std::optional<std::string> OLQueuedRequests::name(const Entry& entry) {
    if (!has(entry, kName)) return std::nullopt;
    auto v = parsed(valueText(entry, kName));
    return v ? std::optional<std::string>(v->stringOr()) : std::nullopt;
}

bool OLQueuedRequests::rewriteText(Entry& entry, OLTextStore& texts, const std::string& zone) {
    if (!has(entry, kDate)) return true;
    std::string date;
    if (!put(date, OLDateFormatterCache::dateFormatter().stringFromDate(platform::Date{entry.date}))) return false;
    std::string_view old = entry.fileText();
    std::string_view before = valueText(entry, kDate);
    std::size_t start = static_cast<std::size_t>(before.data() - old.data());
    std::size_t end = start + before.size();
    std::size_t size = old.size() - before.size() + date.size();
    if (size > 0xFFFF) return false;
    OLTextRef block;
    char* at = texts.reserve(size, block);
    std::memcpy(at, old.data(), start);
    std::memcpy(at + start, date.data(), date.size());
    std::memcpy(at + start + date.size(), old.data() + end, old.size() - end);
    auto shift = static_cast<std::ptrdiff_t>(date.size()) - static_cast<std::ptrdiff_t>(before.size());
    for (int f = kDate; f < kFieldCount; ++f) entry.ends[f] = static_cast<std::uint16_t>(entry.ends[f] + shift);
    entry.text = at;
    entry.size = static_cast<std::uint32_t>(size);
    entry.block = std::move(block);
    texts.noteWrittenIn(zone);
    return true;
}

// --- The queue -----------------------------------------------------------------------

std::uint64_t OLQueuedRequests::nextId() {
    static std::atomic<std::uint64_t> next{0};
    return ++next;
}

void OLQueuedRequests::clear() {
    entries_.clear();
    wholes_.clear();
}

void OLQueuedRequests::push_back(OLRequest::Ptr request) {
    if (!request) return;
    Entry& e = entries_.emplace_back();
    e.id = nextId();
    wholes_.emplace(e.id, std::move(request));
}

void OLQueuedRequests::pushLog(const OLLog::Ptr& log, OLTextStore& texts) {
    if (!log) return;
    Entry e;
    if (!makeText(*log, e, texts)) {
        push_back(OLRequest::make(OLRequestTypeSendLog, Value(platform::Dictionary{{OLRequestDataKeyLog, Value(log)}})));
        return;
    }
    e.id = nextId();
    entries_.push_back(std::move(e));
}

OLRequest::Ptr OLQueuedRequests::whole(const Entry& entry) const {
    if (!entry.whole) return nullptr;
    auto it = wholes_.find(entry.id);
    return it == wholes_.end() ? nullptr : it->second;
}

OLRequest::Ptr OLQueuedRequests::request(const Entry& entry) const {
    if (entry.whole) return whole(entry);
    return OLRequest::make(OLRequestTypeSendLog, Value(platform::Dictionary{{OLRequestDataKeyLog, Value(log(entry))}}));
}

OLQueuedRequests::Entry* OLQueuedRequests::find(std::uint64_t id) {
    for (auto& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

bool OLQueuedRequests::erase(const OLRequest::Ptr& request) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->whole || whole(*it) != request) continue;
        wholes_.erase(it->id);
        entries_.erase(it);
        return true;
    }
    return false;
}

bool OLQueuedRequests::eraseThrough(const OLRequest::Ptr& request) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.whole && whole(e) == request; });
    if (it == entries_.end()) return false;
    for (auto e = entries_.begin(); e != it + 1; ++e)
        if (e->whole) wholes_.erase(e->id);
    entries_.erase(entries_.begin(), it + 1);
    return true;
}

void OLQueuedRequests::eraseIds(const std::vector<std::uint64_t>& ids) {
    if (ids.empty()) return;
    auto drop = [&](const Entry& e) {
        if (e.whole) wholes_.erase(e.id);
    };
    // A batch is the head of the queue, in order.
    if (entries_.size() >= ids.size() &&
        std::equal(ids.begin(), ids.end(), entries_.begin(), [](std::uint64_t id, const Entry& e) { return e.id == id; })) {
        auto end = entries_.begin() + static_cast<std::ptrdiff_t>(ids.size());
        std::for_each(entries_.begin(), end, drop);
        entries_.erase(entries_.begin(), end);
        return;
    }
    std::unordered_set<std::uint64_t> gone(ids.begin(), ids.end());
    std::erase_if(entries_, [&](const Entry& e) {
        if (!gone.count(e.id)) return false;
        drop(e);
        return true;
    });
}

void OLQueuedRequests::keepLogsAsText(OLTextStore& texts) {
    for (auto& e : entries_) {
        if (!e.whole) continue;
        auto it = wholes_.find(e.id);
        if (it == wholes_.end()) continue;
        const auto& r = it->second;
        const auto* data = r->data().dictionary();
        if (r->type() != OLRequestTypeSendLog || !data || data->size() != 1) continue;
        auto log = r->data()[OLRequestDataKeyLog].recordAs<OLLog>();
        if (!log) continue;
        Entry kept;
        if (!makeText(*log, kept, texts)) continue;
        kept.id = e.id;
        kept.write = e.write;
        kept.refusals = e.refusals;
        wholes_.erase(it);
        e = std::move(kept);
    }
}

void OLQueuedRequests::keepText(Entry& entry, std::string_view text, OLTextStore& texts) {
    char* at = texts.reserve(text.size() + 1, entry.block);
    at[0] = ',';
    std::memcpy(at + 1, text.data(), text.size());
    entry.text = at;
    entry.size = static_cast<std::uint32_t>(text.size() + 1);
}

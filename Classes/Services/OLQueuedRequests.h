// A session's queue of one request type, in arrival order. A queued log is
// kept as its text in the request file, written once when it is filed, with
// where each of its fields lies in that text: the body of a log request is
// put together from those pieces, and the log record and its request are made
// only when something asks for them. Anything else (the other requests, a log
// that its text cannot stand for) is kept whole. Queues have no lock: the
// request manager's log queue owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Managers/OLLog.h"
#include "Services/OLRequest.h"

// A reference to a block of kept texts. A block is appended to on the log
// queue and what is in it never changes; it goes with its last reference (the
// entries whose texts lie in it, and the writes and sends under way that read
// them), from whatever thread drops that.
class OLTextRef {
public:
    OLTextRef() = default;
    OLTextRef(const OLTextRef& other);
    OLTextRef(OLTextRef&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    OLTextRef& operator=(OLTextRef other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~OLTextRef();
    const void* get() const { return block_; }
    // The same block as a shared pointer, for a write's list of what it keeps alive.
    std::shared_ptr<const void> share() const;

private:
    friend class OLTextStore;
    struct Block;
    Block* block_ = nullptr;
};

// Where kept texts go: one after the other in shared blocks, so that a
// queue's texts lie mostly back to back and a write of the file needs few
// pieces. Log queue only.
class OLTextStore {
public:
    // `size` bytes of room after the texts kept so far, in the block `block` then refers to.
    char* reserve(std::size_t size, OLTextRef& block);

    // The device's time zone as dates are shown in it ("name offset").
    static std::string deviceZone();
    // Texts show their dates in the zone they were written in; a write of the
    // file whose zone is not the one of every kept text writes them again.
    void noteWrittenIn(const std::string& zone);
    bool allShownIn(const std::string& zone) const { return !mixed_ && (!zone_ || *zone_ == zone); }
    void setAllShownIn(const std::string& zone);

private:
    OLTextRef current_;
    std::optional<std::string> zone_;
    bool mixed_ = false;
};

class OLQueuedRequests {
public:
    // One queued request. 64 bytes: a backlog holds many.
    struct Entry {
        // Its identity, never reused in the process.
        std::uint64_t id = 0;
        // The first write of the request file that held it (0: none yet).
        std::uint64_t write = 0;
        // Its text in the request file with a ',' in front, in the block
        // `block` keeps alive; empty while a request kept whole has none.
        OLTextRef block;
        const char* text = nullptr;
        std::uint32_t size = 0;
        // Times the backend refused it in this process (never stored).
        std::uint8_t refusals = 0;
        // Kept whole: the request is the queue's (`whole`).
        bool whole = true;
        // A log kept as its text: which of its fields it has (a bit each),
        // where each one's value ends in the text, and its date.
        std::uint8_t fields = 0;
        std::uint16_t ends[8] = {};
        double date = 0;

        std::string_view fileText() const { return {text, size}; }
    };

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    void clear();

    // Appends a request, kept whole (nothing for nullptr).
    void push_back(OLRequest::Ptr request);
    // Appends a queued log: kept as its text when that can stand for it,
    // otherwise whole in a request of its own.
    void pushLog(const OLLog::Ptr& log, OLTextStore& texts);

    // The request at `i`: the one kept whole, or one made for the log (a new
    // object at every call).
    OLRequest::Ptr at(std::size_t i) const { return request(entries_.at(i)); }
    OLRequest::Ptr operator[](std::size_t i) const { return at(i); }
    OLRequest::Ptr back() const { return entries_.empty() ? nullptr : request(entries_.back()); }
    // Removes a request kept whole, found by identity; false when it is not queued.
    bool erase(const OLRequest::Ptr& request);
    // Removes the entries up to and including that request; false when it is not queued.
    bool eraseThrough(const OLRequest::Ptr& request);

    // --- Entries, for the request file and the log request.
    std::deque<Entry>& entries() { return entries_; }
    const std::deque<Entry>& entries() const { return entries_; }
    // The request an entry keeps whole; nullptr for a log kept as text.
    OLRequest::Ptr whole(const Entry& entry) const;
    // The entry's request: the one kept, or one made for the log.
    OLRequest::Ptr request(const Entry& entry) const;
    Entry* find(std::uint64_t id);
    // Removes the entries of these identities (mostly the head, in order).
    void eraseIds(const std::vector<std::uint64_t>& ids);
    // Requests kept whole that hold nothing but a log are kept as text
    // instead (a queue read back from the request file).
    void keepLogsAsText(OLTextStore& texts);
    // Keeps `text` (a ',' is put in front) as the text of an entry kept whole.
    static void keepText(Entry& entry, std::string_view text, OLTextStore& texts);

    // --- A log kept as its text.
    // Its wire form's text as the log request sends it (its date shown now).
    static std::optional<std::string> wireText(const Entry& entry);
    // The record, made from the text.
    static OLLog::Ptr log(const Entry& entry);
    // Its name; nullopt when it has none.
    static std::optional<std::string> name(const Entry& entry);
    // Writes the text again with the date shown in the device's zone now
    // (`zone`); false when it cannot be written.
    static bool rewriteText(Entry& entry, OLTextStore& texts, const std::string& zone);
    // Whether logs are kept as text at all (the writer's texts were checked
    // to join as expected when the first was made).
    static bool keepsLogsAsText();

private:
    static std::uint64_t nextId();
    // A log as its text; false (and nothing changed) when the text cannot stand for it.
    static bool makeText(const OLLog& log, Entry& entry, OLTextStore& texts);
    std::deque<Entry> entries_;
    std::unordered_map<std::uint64_t, OLRequest::Ptr> wholes_;
};

// The request file's text kept in pieces between writes: each session's own
// entries (written again only when one of them changed) and each queued log's
// text (written once, when it is filed: the queue keeps it). A write joins the
// pieces in file order; the result is byte for byte the JSON writer's text of
// the whole session list (compact JSON has no context, so pieces written alone
// join into the same text).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Model/OLSession.h"

class OLRequestFileText {
public:
    // What one write needs: the pieces in file order and what keeps them
    // alive until the write has ended, whatever the log queue does meanwhile.
    struct Snapshot {
        std::uint64_t write = 0;
        std::string path;
        // Some session was in the middle of a step (a try count other than 0).
        bool duringTries = false;
        // Pieces that lie one after the other in memory are joined.
        std::vector<std::string_view> pieces;
        std::size_t bytes = 0;
        std::vector<std::shared_ptr<const void>> held;  // blocks of kept texts it reads
        std::deque<std::string> owned;                  // texts made for this write only
    };

    // Log queue. The pieces of the file for `sessions` (oldest first) for
    // write number `write`; nullptr, with `error`, when a value has no JSON
    // text. Queued logs that no write held yet are marked with `write`; on a
    // change of the device's time zone their texts are written again.
    std::shared_ptr<Snapshot> snapshot(const std::vector<OLSession::Ptr>& sessions, std::uint64_t write,
                                       std::string* error);
    // Log queue: where a log filed into a queue keeps its text.
    OLTextStore& texts() { return texts_; }

private:
    // The entries of a session that are not its queues, as last written.
    struct SessionFields {
        std::optional<std::string> sessionId;
        std::optional<platform::Date> firstLogDate, lastLogDate, lastUserActivity;
        bool sessionEnded = false, pendingDeviceId = false, hasQueues = false;
        std::uint64_t sendingAttempts = 0;
        double timeSpentBackground = 0;
        std::optional<double> upTime;
        std::int64_t context = 0;
        bool operator==(const SessionFields&) const = default;
        static SessionFields of(const OLSession& s);
    };
    struct SessionText {
        std::weak_ptr<OLSession> session;
        SessionFields fields;
        // Up to the queues' object (or the whole text without queues), and after it.
        // Shared: a write in progress keeps the ones it joins.
        std::shared_ptr<const std::string> head, tail;
    };
    bool writeSessionText(OLSession& session, SessionText& text, std::string* error);
    const std::string* queueKey(const std::string& type, std::string* error);
    // Where the queued logs' texts are kept (and their time zone).
    OLTextStore texts_;

    // The device's time zone when the sessions' texts were written: their
    // dates are shown in it, so a change writes them all again.
    std::string zone_;
    std::unordered_map<const OLSession*, SessionText> sessions_;
    std::map<std::string, std::string> queueKeys_;  // type -> its JSON text and ":["
};

// Owner of the sessions and their queued requests: log intake, session choice,
// the subdomain, session-identifier, campaigns and push-token requests, the
// request file, and the crash pickup at launch. Everything that touches a
// session runs on the serial log queue "OLRequestManager.log".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Managers/OLLog.h"
#include "Model/OLSession.h"
#include "Services/OLRequest.h"
#include "Services/OLRequestFileText.h"

// Stored sessions at load above which the subdomain is asked for again.
extern const std::size_t OLMaxUnsentSessionsBeforeSubdomainCheck;  // 2
// Background gap after a session's last log that splits it (fixed).
extern const double OLSessionSplitBackgroundGap;  // 120 s

// Hears of what the request manager accepts. The manager calls its observers
// by this interface only: it knows none of them (the trigger engine subscribes
// when configuration makes it).
class OLRequestManagerObserver {
public:
    virtual ~OLRequestManagerObserver() = default;
    // Log queue, in filing order: a log filed into a session of `context`, or,
    // while the manager is unconfigured, one of the application's logs that
    // is kept nowhere. The log queue never waits: lasting work goes elsewhere.
    virtual void logAccepted(const OLLog::Ptr& log, std::int64_t context) = 0;
    // The caller's thread: the campaigns request was marked sent
    // (setSentConversationRequest(true)).
    virtual void conversationRequestSent() {}
};

class OLRequestManager {
public:
    static std::shared_ptr<OLRequestManager> sharedRequestManager();
    // Makes the log queue; configuration runs on it before anything else.
    OLRequestManager();

    // --- Intake (asynchronous on the log queue, in call order).
    // Files the log into the application's current session and starts a send pass.
    void saveLog(const OLLog::Ptr& log);
    // Files a log for another context (1: the Watch) into that context's session.
    void saveLog(const OLLog::Ptr& log, std::int64_t context, const platform::Value& info);
    void registerForRemoteNotificationsWithToken(const platform::Data& token, const std::string& deviceId,
                                                 bool acceptBadge, bool acceptSound, bool acceptAlert);
    // A device token as the backend takes it: lower-case hexadecimal in groups of 8 digits.
    static std::string tokenText(const platform::Data& token);
    // Queues a campaigns request on the current session when none waits.
    void checkForConversations();
    void addTimeSpentBackground(double seconds);

    // --- Background stays of the general manager. They act on the session that
    // was current when the application went to the background, never through
    // the 120-second split.
    void addTimeSpentBackground(double seconds, const OLSession::Ptr& session);
    void setLastUserActivity(const OLSession::Ptr& session, platform::Date date);
    // The return from a stay within the host's maximum keeps `session`: the
    // 120-second split spares it until the next stay begins (nullptr).
    void keepSessionThroughReturn(const OLSession::Ptr& session);
    // Files an end-of-session log dated with the session's last log date into
    // `session`, or, when it is null or already ended and `orNewest` is set,
    // into the newest session of the application. Nothing when the target is
    // already ended, or while the user is opted out.
    void endSession(const OLSession::Ptr& session = nullptr, bool orNewest = true);

    // --- Synchronous on the log queue; never call them from it. While the user
    // is opted out they open no session (nullopt / nullptr when none is open).
    std::optional<platform::Date> lastLogDate();
    OLSession::Ptr currentSessionForTimeStamp(platform::Date date);
    double timeSpentBackground();
    void resetTimeSpentBackground();
    bool currentSessionRequestQueueIsEmpty();

    // Observers are added for good (they live as long as the process) and
    // hear of everything accepted after they were added. Any thread.
    static void addObserver(std::shared_ptr<OLRequestManagerObserver> observer);

    bool managerIsConfigured() const { return configured_.load(); }
    bool sentConversationRequest() const { return sentConversationRequest_.load(); }
    // Setting true also tells the observers (the trigger engine checks its
    // campaigns without a log).
    void setSentConversationRequest(bool sent);
    // Sets the flag without the engine's check (the campaigns request asks for
    // it once the answer is taken in).
    void markConversationRequestSent() { sentConversationRequest_.store(true); }

    // Writes the request file and waits for the write. Log queue only. False
    // when nothing was written.
    bool save();
    // Log queue: has the request file written with what the sessions hold
    // now, without waiting (the write is done on the file queue), and returns
    // the write's number. 0 when unconfigured.
    std::uint64_t requestWrite();
    // Waits until write number `write`, or a later one, has ended. Never from
    // the log queue or the file queue.
    void waitUntilWritten(std::uint64_t write);

    // --- Send pass. runRequestQueue hands over to the log queue; runRequestQueuePrivate
    // (log queue) is where every intake step starts the send loop.
    void runRequestQueue();
    void runRequestQueuePrivate();
    // Has the API client log the current network type (a connection-status log).
    void logcurrentNetworkType();

    // --- Send loop (OLRequestManagerSendLoop.cpp). The queue checks read the
    // sessions: log queue only.
    // True when none of the session's queues of the priority list holds a request.
    bool requestQueueIsEmptyForSession(const OLSession::Ptr& session) const;
    bool allRequestQueuesAreEmpty() const;
    static bool backgroundTimeRemainingGreaterThanMinimum();
    // The sender of a type for a session; nullptr for a type without one.
    std::shared_ptr<OLRequestProtocol> createRequestFromType(const std::string& type, const OLSession::Ptr& session);
    // One try for one session (send queue).
    bool sendSession(const OLSession::Ptr& session);
    // Senders of types built elsewhere (the campaigns request) register here.
    using SenderFactory = std::function<std::shared_ptr<OLRequestProtocol>(const OLSession::Ptr&)>;
    static void setSenderFactory(const std::string& type, SenderFactory factory);

    // --- Queues shared with the senders.
    std::shared_ptr<platform::dispatch::Queue> logQueue() const { return logQueue_; }
    // The send queue "OLRequestQueue", made by configuration.
    std::shared_ptr<platform::dispatch::Queue> queue() const;
    // The priority list of request types.
    const std::vector<std::string>& requestQueuePriority() const { return requestQueuePriority_; }

private:
    // Tests read the send loop's state through this view (tests/support).
    friend struct OLRequestManagerTestView;

    // Log queue: configures when not yet configured and the API key is set.
    bool configure();
    void loaded();
    void saveLogPrivate(const OLLog::Ptr& log);
    void saveLogPrivate(const OLLog::Ptr& log, std::int64_t context, const platform::Value& info);
    OLSession::Ptr currentSessionForTimeStampPrivate(platform::Date date, bool mayOpen = true);
    OLSession::Ptr currentSessionWithContext(std::int64_t context);
    // Log queue: the session a push token goes to while the user is opted out.
    OLSession::Ptr tokenSessionWhileOptedOut();
    // Log queue, at load: queues a session-identifier request for a revived
    // session that has logs but neither an identifier nor a request for one.
    bool requestSessionIdForRevivedSession(const OLSession::Ptr& session);
    OLSession::Ptr newestSession(std::int64_t context) const;
    // Files a log into a session; `sessionUpTime`, when given, replaces the
    // one the session's dates give.
    void fileLog(const OLLog::Ptr& log, const OLSession::Ptr& session, bool write = true,
                 std::optional<double> sessionUpTime = std::nullopt);
    static void tellLogAccepted(const OLLog::Ptr& log, std::int64_t context);  // log queue
    void requestSubDomainIfNeeded();
    void requestSubDomainIfNeededForContext(std::int64_t context);
    void requestSessionIdIfNeeded();
    void requestSessionIdIfNeededForContext(std::int64_t context, const platform::Value& info);
    void checkForConversationsPrivate();
    void showMissingKeyAlertOnce();
    static bool optedOut();
    // Log queue: the request file is written once per burst of filed logs, by
    // a block queued behind them (so before the queue goes idle), and before
    // any send reads the queues.
    void scheduleSave();
    // The request file. Its pieces are kept between writes on the log queue,
    // which takes a snapshot of them for each write; the file queue writes
    // them (gather write, flush, rename) while the log queue goes on, and
    // skips a snapshot when a newer one is queued behind it.
    OLRequestFileText fileText_;                            // log queue
    std::shared_ptr<platform::dispatch::Queue> fileQueue_;  // "OLRequestManager.file"
    std::uint64_t writesAsked_ = 0;  // log queue: number of the newest snapshot
    std::atomic<std::uint64_t> newestSnapshot_{0};
    bool lastSnapshotDuringTries_ = false;  // log queue
    std::shared_ptr<OLRequestFileText::Snapshot> takeSnapshot();  // log queue
    bool writeSnapshot(const std::shared_ptr<OLRequestFileText::Snapshot>& snapshot);  // file queue
    void markWritten(std::uint64_t write);
    platform::Mutex writtenMutex_;
    std::condition_variable writtenCv_;
    std::uint64_t written_ OL_GUARDED_BY(writtenMutex_) = 0;  // the newest write that has ended
    // Send queue: the writes that record the last two successful tries. A try
    // waits for the one before the last, so at most two batches are ever
    // answered and not yet in the file.
    std::uint64_t lastTryWrite_ = 0;
    std::uint64_t previousTryWrite_ = 0;
    void flushPendingSave();
    bool saveDirty_ = false;
    bool saveScheduled_ = false;
    bool filedSinceScheduled_ = false;
    // The longest a write waits behind logs still arriving (monotonic seconds).
    static constexpr double kMaxSaveDeferral = 0.05;
    double saveScheduledAt_ = 0;
    void runScheduledSave();
    void startSendPass();  // log queue
    void sendPass();       // send queue
    void sessionStep(const OLSession::Ptr& session, bool& sweepFailed, std::vector<OLSession::Ptr>& finished);
    void endBackgroundTask(platform::Application::BackgroundTaskId task);

    std::shared_ptr<platform::dispatch::Queue> logQueue_;
    std::shared_ptr<platform::dispatch::Queue> queue_ OL_GUARDED_BY(queueMutex_);  // written once by configure, on the log queue
    mutable platform::Mutex queueMutex_;
    std::atomic<bool> configured_{false};
    std::atomic<bool> firstRun_{false};
    std::atomic<bool> running_{false};
    std::atomic<platform::Application::BackgroundTaskId> bgTask_{platform::Application::kInvalidBackgroundTask};
    std::atomic<bool> sentConversationRequest_{false};
    std::atomic<bool> missingKeyAlertShown_{false};
    std::vector<OLSession::Ptr> sessions_;  // all sessions, oldest first; log queue only
    std::weak_ptr<OLSession> keptThroughReturn_;  // log queue
    std::vector<std::string> requestQueuePriority_;

    // Intake: logs handed over one after the other wait in the open list,
    // filed together by one block of the log queue. Every other block the
    // manager queues goes through post(), which closes the list, so that the
    // order of calls is kept.
    platform::Mutex intakeMutex_;
    // In blocks: growing never copies the list (a caller never waits for that).
    using IntakeList = std::deque<OLLog::Ptr>;
    std::shared_ptr<IntakeList> openIntake_ OL_GUARDED_BY(intakeMutex_);
    // Lists filed while the caller went on handing logs over; their records
    // go once it stopped. Log queue.
    std::vector<std::shared_ptr<IntakeList>> filedIntakes_;
    void fileIntake(const std::shared_ptr<IntakeList>& intake);  // log queue
    void post(platform::dispatch::Block block);
};

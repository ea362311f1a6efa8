#include "Services/OLRequestManager.h"

#include "Services/OLAPIManager.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Platform/AlertPresenter.h"
#include "Platform/Clock.h"
#include "Platform/CrashReporter.h"
#include "Platform/Device.h"
#include "Platform/Json.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLGeneralManager.h"
#include "Services/OLEntryHooks.h"
#include "Platform/Sandbox.h"
#include "Platform/UserDefaults.h"

using platform::Date;
using platform::Value;

// The comparison at load is strict: with two stored sessions the known subdomain stays, with three
// it is cleared and the next intake step queues a request for it.
const std::size_t OLMaxUnsentSessionsBeforeSubdomainCheck = 2;
// In seconds. A gap of exactly 120 still continues the session, and the gap counts only while the
// application is in the background.
const double OLSessionSplitBackgroundGap = 120;

namespace {

// Keys of a crash report that stay on the device.
const char* const kDroppedSystemKeys[] = {"application_stats", "CFBundleIdentifier",         "CFBundleName",
                                          "CFBundleShortVersionString", "CFBundleVersion", "CFBundleExecutable",
                                          "CFBundleExecutablePath"};

std::shared_ptr<OLGeneralManager> general() { return OLGeneralManager::sharedGeneralManager(); }

// Type and name must both match. fileLog relies on this to give a start log a session up time of
// zero without making it the base for later logs.
bool isStartLog(const OLLog::Ptr& log) {
    return log->type() == 0 && log->name() == std::string(OLLogNameStartSession);
}

std::string firstPreferredLanguage() {
    auto langs = platform::Device::current().preferredLanguages();
    return langs.empty() ? std::string() : langs.front();
}

// Lower-case hexadecimal, four bytes per group, groups separated by a blank.
std::string tokenText(const platform::Data& token) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // The blank goes in front of bytes 4, 8, 12 and so on, so none leads or trails: the bytes
        // 01 ab cd ef 10 give "01abcdef 10". An empty token gives an empty text.
        if (i > 0 && i % 4 == 0) out.push_back(' ');
        out.push_back(digits[token[i] >> 4]);
        out.push_back(digits[token[i] & 15]);
    }
    return out;
}

// The observers, as one list replaced whole when one is added: a notification
// takes the list under the lock and calls outside it.
using ObserverList = std::vector<std::shared_ptr<OLRequestManagerObserver>>;
struct Observers {
    platform::Mutex mutex;
    std::shared_ptr<const ObserverList> list OL_GUARDED_BY(mutex) = std::make_shared<const ObserverList>();
};

Observers& observers() {
    static auto* o = new Observers;
    return *o;
}

std::shared_ptr<const ObserverList> currentObservers() {
    platform::MutexLock lock(observers().mutex);
    return observers().list;
}

// The newest crash report as it travels: images and bundle facts left out.
std::optional<Value> newestCrashReport(const std::vector<Value>& reports) {
    if (reports.empty()) return std::nullopt;
    // The last element counts as the newest, so the list has to come in oldest first.
    Value report = reports.back();
    report.erase("binary_images");
    if (report["system"].isDictionary())
        for (const char* key : kDroppedSystemKeys) report["system"].erase(key);
    return report;
}

}  // namespace

std::shared_ptr<OLRequestManager> OLRequestManager::sharedRequestManager() {
    static auto* instance = [] {
        // The shared pointer lives on the heap and is never deleted, so the manager is not torn
        // down with the static objects at process exit, when queued blocks that hold a bare this
        // may still run.
        auto* p = new std::shared_ptr<OLRequestManager>(std::make_shared<OLRequestManager>());
        // Configuration (and the load of the request file) comes first on the log queue.
        auto manager = *p;
        // Queued before the instance is returned, hence ahead of whatever a caller of this method
        // can queue.
        manager->logQueue_->async([manager] { manager->configure(); });
        return p;
    }();
    return *instance;
}

// The order of the type list matters: the subdomain comes first and logs last, and every session
// opened here is built with it. The send queue is missing at this point; configure() makes it.
OLRequestManager::OLRequestManager()
    : fileQueue_(platform::dispatch::Queue::serial("OLRequestManager.file")),
      logQueue_(platform::dispatch::Queue::serial("OLRequestManager.log")),
      requestQueuePriority_{OLRequestTypeRequestSubdomain, OLRequestTypeSendToken, OLRequestTypeRequestConversations,
                            OLRequestTypeRequestSessionId, OLRequestTypeSendLog} {}

void OLRequestManager::addObserver(std::shared_ptr<OLRequestManagerObserver> observer) {
    if (!observer) return;
    platform::MutexLock lock(observers().mutex);
    auto next = std::make_shared<ObserverList>(*observers().list);
    next->push_back(std::move(observer));
    observers().list = std::move(next);
}

void OLRequestManager::tellLogAccepted(const OLLog::Ptr& log, std::int64_t context) {
    for (const auto& observer : *currentObservers()) observer->logAccepted(log, context);
}

// Reads the stored flag on each call, so a change counts at once. Log intake and endSession call
// it on the caller's thread and carry the answer along; other steps call it inside their block and
// see the state at that later time.
bool OLRequestManager::optedOut() {
    return platform::UserDefaults::standard()->boolForKey(OLUserDefaultsLoggedOptOutKey);
}

std::shared_ptr<platform::dispatch::Queue> OLRequestManager::queue() const {
    platform::MutexLock lock(queueMutex_);
    return queue_;
}

// --- Configuration and loading -------------------------------------------------

bool OLRequestManager::configure() {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    if (configured_.load()) return true;
    if (!general()->OLId()) {
        OL_LOG_DEV("cannot configure the request manager - no OLId set");
        return false;
    }
    firstRun_.store(true);
    {
        platform::MutexLock lock(queueMutex_);
        if (!queue_) queue_ = platform::dispatch::Queue::serial("OLRequestQueue");
    }
    sessions_.clear();
    sessions_.reserve(5);
    running_.store(false);
    // Configured before the load: the pickup files logs and writes the file.
    configured_.store(true);
    loaded();
    sentConversationRequest_.store(false);
    return true;
}

void OLRequestManager::loaded() {
    // With nothing loaded no session can take the stored reports: left in the
    // store, they would close an unrelated session of a later launch.
    auto nothingLoaded = [] {
        if (platform::CrashReporter::reportCount() > 0) platform::CrashReporter::deleteAllReports();
    };
    // A process that ended in the middle of a write left its temporary file.
    platform::Sandbox::removeUnfinishedWrites(general()->serializationFileName());
    auto text = platform::Sandbox::readFile(general()->serializationFileName());
    if (!text) {
        OL_LOG_DEV("request queue deserialization failed: file not found");
        nothingLoaded();
        return;
    }
    auto parsed = platform::json::parse(*text);
    if (!parsed || !parsed->isArray()) {
        OL_LOG_DEV("request queue deserialization failed");
        // Kept beside the new file rather than overwritten by the next write.
        auto aside = general()->serializationFileName() + ".unreadable";
        std::error_code ec;
        std::filesystem::rename(general()->serializationFileName(), aside, ec);
        OL_LOG("request file unreadable (%ld bytes), its sessions dropped; set aside as %@",
               static_cast<long>(text->size()), ec ? std::string("(not moved)") : aside);
        nothingLoaded();
        return;
    }
    sessions_.clear();
    bool changedAny = false;
    bool reportTaken = false;  // only the first open session of the application gets the crash report
    long dropped = 0;
    for (const auto& element : *parsed->array()) {
        // Every stored session has a last log date or its queues; anything
        // else would come back as an empty session closed with made-up logs.
        bool sessionShaped = element.isDictionary() && (element[OLSessionDictKeyLastLogDate].isString() ||
                                                        element[OLSessionDictKeyRequests].isDictionary());
        auto session = sessionShaped ? OLSession::objectFromJSONDecodedObject(element) : nullptr;
        if (!session) {
            ++dropped;
            continue;
        }
        // Tries count within one step of a run; a count left by an ended process
        // would fail the first pass of this one.
        session->setSendingAttempts(0);
        if (auto* logs = session->queueForType(OLRequestTypeSendLog)) logs->keepLogsAsText(fileText_.texts());
        if (!session->sessionEnded()) {
            std::optional<Value> report;
            if (session->context() == 0 && !reportTaken) {
                reportTaken = true;
                report = newestCrashReport(platform::CrashReporter::allReports());
                if (report && !(*report)["report"]["timestamp"].isString()) report.reset();
            }
            if (!report) OL_LOG_DEV("No crash found");
            Date date = session->lastLogDate().value_or(Date::referenceDate());
            // These logs are made now, in another run: their session up time
            // comes from the session's own dates.
            double sessionUpTime = 0;
            if (session->firstLogDate() && session->lastLogDate())
                sessionUpTime = std::max(0.0, session->lastLogDate()->timeIntervalSince(*session->firstLogDate()));
            auto closing = report ? OLLog::logWithType(0, OLLogNameCrash, *report, date)
                                  : OLLog::logWithType(3, OLLogNameApplicationTerminated, Value(), date);
            auto end = OLLog::logWithType(0, OLLogNameEndSession, "", date);
            for (const auto& log : {closing, end}) fileLog(log, session, /*write=*/false, sessionUpTime);
            changedAny = true;
        }
        if (requestSessionIdForRevivedSession(session)) changedAny = true;
        sessions_.push_back(session);
    }
    if (dropped > 0) {
        OL_LOG("request file: dropped %ld entries that are not sessions, kept %ld", dropped,
               static_cast<long>(sessions_.size()));
        changedAny = true;
    }
    // The reports go only once the file that carries the crash log is written.
    bool written = changedAny ? save() : true;
    if (written && platform::CrashReporter::reportCount() > 0) platform::CrashReporter::deleteAllReports();
    if (sessions_.size() > OLMaxUnsentSessionsBeforeSubdomainCheck) general()->setSubdomain(std::nullopt);
}

// Returns true only when it has queued a request, which tells loaded() that the file must be
// rewritten.
bool OLRequestManager::requestSessionIdForRevivedSession(const OLSession::Ptr& session) {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    // A process ended between a session's first write and the one holding its
    // identifier request leaves logs that could never be sent.
    if (session->sessionId()) return false;
    auto* logs = session->queueForType(OLRequestTypeSendLog);
    // Without logs there is nothing that waits for an identifier, so none is asked for.
    if (!logs || logs->empty()) return false;
    auto* pending = session->queueForType(OLRequestTypeRequestSessionId);
    if (pending && !pending->empty()) return false;
    OL_LOG_DEV("need to request a session id");
    Value info = session->context() == 0 ? general()->sessionInfo()
                                         : general()->sessionInfoForContext(session->context());
    session->ensureQueueForType(OLRequestTypeRequestSessionId)
        .push_back(OLRequest::make(OLRequestTypeRequestSessionId, info));
    return true;
}

// --- Intake ------------------------------------------------------------------

void OLRequestManager::saveLog(const OLLog::Ptr& log) {
    if (!log) return;
    // The opt-out is read at hand-over: the opt-out check hands its last logs
    // over before recording the opt-out, and they must still be filed.
    bool dropped = optedOut();
    platform::MutexLock lock(intakeMutex_);
    if (dropped) {
        openIntake_.reset();
        logQueue_->async([this] { configure(); });
        return;
    }
    // Logs handed over one after the other, with nothing else queued between,
    // are filed by one block. It is queued here, under the lock, so that what
    // the same thread hands over next comes after it.
    if (openIntake_) {
        openIntake_->push_back(log);
        return;
    }
    auto intake = std::make_shared<IntakeList>(1, log);
    openIntake_ = intake;
    logQueue_->async([this, intake] { fileIntake(intake); });
}

void OLRequestManager::fileIntake(const std::shared_ptr<IntakeList>& intake) {
    {
        platform::MutexLock lock(intakeMutex_);
        if (openIntake_ == intake) openIntake_.reset();
    }
    configure();
    for (const auto& log : *intake) saveLogPrivate(log);
    // The queue keeps the filed logs' texts, so their records go (but for
    // those an observer still holds). Not while the caller is handing more
    // over, though: it allocates the records on its heap, and freeing them
    // from this thread meanwhile contends with its allocations (its calls took
    // half as long again at the 99th percentile) and leaves that heap in
    // pieces that stay resident after the burst. So kept, they are never more
    // than the records the caller made in the burst.
    filedIntakes_.push_back(intake);
    bool handingOver = false;
    {
        platform::MutexLock lock(intakeMutex_);
        handingOver = openIntake_ != nullptr;
    }
    if (!handingOver) filedIntakes_.clear();
}

void OLRequestManager::post(platform::dispatch::Block block) {
    {
        // Logs handed over after this go behind it.
        platform::MutexLock lock(intakeMutex_);
        openIntake_.reset();
    }
    logQueue_->async(std::move(block));
}

void OLRequestManager::saveLog(const OLLog::Ptr& log, std::int64_t context, const Value& info) {
    if (!log) return;
    // Read at hand-over as in the other overload, so a log given just before the opt-out is
    // recorded is still filed. Configuration runs in the block even for a dropped log.
    bool dropped = optedOut();
    post([this, log, context, info, dropped] {
        configure();
        if (dropped) return;
        saveLogPrivate(log, context, info);
    });
}

void OLRequestManager::saveLogPrivate(const OLLog::Ptr& log) {
    requestSessionIdIfNeeded();
    auto session = currentSessionForTimeStampPrivate(platform::Clock::now());
    if (session) {
        fileLog(log, session);
    } else {
        // Not configured: the log is kept nowhere, but the observers still hear of it.
        tellLogAccepted(log, 0);
    }
    runRequestQueuePrivate();
}

void OLRequestManager::saveLogPrivate(const OLLog::Ptr& log, std::int64_t context, const Value& info) {
    // The info goes only into an identifier request. When the session already has an identifier,
    // or a request for one waits, it has no effect.
    requestSessionIdIfNeededForContext(context, info);
    auto session = currentSessionWithContext(context);
    if (session) fileLog(log, session);
    runRequestQueuePrivate();
}

// --- Session choice ------------------------------------------------------------

OLSession::Ptr OLRequestManager::newestSession(std::int64_t context) const {
    // Searches from the back because new sessions are appended. The session found may already have
    // ended, so callers that need an open one must check.
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if ((*it)->context() == context) return *it;
    return nullptr;
}

OLSession::Ptr OLRequestManager::currentSessionForTimeStampPrivate(Date date, bool mayOpen) {
    if (!configured_.load()) return nullptr;  // an unconfigured manager makes no sessions
    // The application's logs go to its own sessions, never into a Watch session.
    auto newest = newestSession(0);
    bool open = newest && !newest->sessionEnded();
    if (open) {
        auto last = newest->lastLogDate();
        if (!general()->isInBackground() || !last || date.timeIntervalSince(*last) <= OLSessionSplitBackgroundGap)
            return newest;
        // The general manager settled the stay with the session going on.
        if (newest == keptThroughReturn_.lock()) return newest;
    }
    if (!mayOpen) return open ? newest : nullptr;

    bool wasEnded = newest && newest->sessionEnded();
    if (open) {
        auto end = OLLog::logWithType(0, OLLogNameEndSession, Value(), newest->lastLogDate().value_or(date));
        fileLog(end, newest);
        runRequestQueuePrivate();
    }
    auto session = OLSession::initWithRequestTypes(requestQueuePriority_);
    sessions_.push_back(session);
    if (platform::UserDefaults::standard()->boolForKey(OLHasEverRegisteredForPush))
        platform::dispatch::Queue::main().async([] { OLEntryHooks::forceRegisterForPush(); });
    fileLog(OLLog::logWithType(0, OLLogNameStartSession, Value(), platform::Clock::now()), session);
    if (wasEnded) logcurrentNetworkType();
    return session;
}

// Sessions of a given context follow simpler rules: no background gap, and no start log when one
// is opened. They stay current until an end log is filed into them.
OLSession::Ptr OLRequestManager::currentSessionWithContext(std::int64_t context) {
    if (!configured_.load()) return nullptr;
    auto newest = newestSession(context);
    if (newest && !newest->sessionEnded()) return newest;
    auto session = OLSession::initWithRequestTypes(requestQueuePriority_);
    session->setContext(context);
    sessions_.push_back(session);
    if (newest) logcurrentNetworkType();
    return session;
}

// --- Filing --------------------------------------------------------------------

void OLRequestManager::fileLog(const OLLog::Ptr& log, const OLSession::Ptr& session, bool write,
                               std::optional<double> sessionUpTime) {
    if (auto date = log->date()) {
        session->setLastLogDate(*date);
        bool start = isStartLog(log);
        if (session->firstLogDate() || start) {
            if (start)
                log->setSessionUpTime(0.0);
            else if (log->upTime() && session->upTime())
                log->setSessionUpTime(*log->upTime() - *session->upTime());
        } else {
            session->setFirstLogDate(*date);
            session->setUpTime(log->upTime());
            log->setSessionUpTime(0.0);
        }
    }
    if (sessionUpTime) log->setSessionUpTime(*sessionUpTime);
    bool ends = log->name() == std::string(OLLogNameEndSession);
    // From here on the queue keeps the log's text, not the record. It is
    // written before the observers hear of the log: the trigger engine reads
    // the record on its own queue, and would otherwise wait for its lock while
    // the text is written (and while threads wait for records' locks, the
    // host's thread too makes a system call when it unlocks one).
    session->ensureQueueForType(OLRequestTypeSendLog).pushLog(log, fileText_.texts());
    tellLogAccepted(log, session->context());
    if (ends) session->setSessionEnded(true);
    if (write) scheduleSave();
}

// --- Subdomain, session identifier, campaigns ----------------------------------

void OLRequestManager::showMissingKeyAlertOnce() {
    // The exchange lets exactly one caller through, so the alert is queued once per manager
    // however many logs arrive without a key.
    if (missingKeyAlertShown_.exchange(true)) return;
    platform::dispatch::Queue::main().async([] {
        platform::AlertRequest alert;
        alert.title = "Fatal Error";
        alert.message =
            "You're trying to perform a log without initializing the Ostrelmark SDK. Please refer to the "
            "documentation.";
        platform::AlertPresenter::shared().show(std::move(alert));
    });
}

void OLRequestManager::requestSubDomainIfNeeded() {
    if (general()->subdomain()) return;
    auto session = currentSessionForTimeStampPrivate(platform::Clock::now());
    if (session) {
        auto* q = session->queueForType(OLRequestTypeRequestSubdomain);
        if (q && !q->empty()) return;
    }
    OL_LOG_DEV("need to request a subdomain");
    auto key = general()->OLId();
    if (!key) {
        OL_LOG("ERROR! Trying to use OLSDK without initializing it");
        showMissingKeyAlertOnce();
        return;
    }
    if (!session) return;
    session->ensureQueueForType(OLRequestTypeRequestSubdomain)
        .push_back(OLRequest::make(OLRequestTypeRequestSubdomain, Value(platform::Dictionary{{kOLAPIKeyOLId, *key}})));
    runRequestQueuePrivate();
}

void OLRequestManager::requestSubDomainIfNeededForContext(std::int64_t context) {
    if (general()->subdomain()) return;
    auto session = currentSessionWithContext(context);
    if (!session) return;
    auto* q = session->queueForType(OLRequestTypeRequestSubdomain);
    if (q && !q->empty()) return;
    OL_LOG_DEV("need to request a subdomain");
    auto key = general()->OLId();
    if (!key) return;
    session->ensureQueueForType(OLRequestTypeRequestSubdomain)
        .push_back(OLRequest::make(OLRequestTypeRequestSubdomain, Value(platform::Dictionary{{kOLAPIKeyOLId, *key}})));
    runRequestQueuePrivate();
}

void OLRequestManager::requestSessionIdIfNeeded() {
    // The subdomain request is queued first, and this call may also open the session that the
    // identifier request then joins.
    requestSubDomainIfNeeded();
    auto session = currentSessionForTimeStampPrivate(platform::Clock::now());
    if (!session || session->sessionId()) return;
    auto* q = session->queueForType(OLRequestTypeRequestSessionId);
    // A waiting request is enough. Without this check each log filed before the answer arrives
    // would queue another one.
    if (q && !q->empty()) return;
    OL_LOG_DEV("need to request a session id");
    session->ensureQueueForType(OLRequestTypeRequestSessionId)
        .push_back(OLRequest::make(OLRequestTypeRequestSessionId, general()->sessionInfo()));
    // Each new identifier request of an application session brings a campaigns request with it;
    // both are queued before the send pass starts.
    checkForConversationsPrivate();
    runRequestQueuePrivate();
}

void OLRequestManager::requestSessionIdIfNeededForContext(std::int64_t context, const Value& info) {
    requestSubDomainIfNeededForContext(context);
    auto session = currentSessionWithContext(context);
    if (!session || session->sessionId()) return;
    auto* q = session->queueForType(OLRequestTypeRequestSessionId);
    if (q && !q->empty()) return;
    OL_LOG_DEV("need to request a session id");
    Value data = general()->sessionInfoForContext(context);
    if (context == 1 && info.isDictionary()) {
        // The caller's values overwrite those of the general manager where the keys are equal.
        for (const auto& [k, v] : *info.dictionary()) data[k] = v;
        // Checked after the merge, so the device id may come from either side. Without one the
        // session is marked as pending, yet its request is queued.
        if (!data.contains(OLSessionInfoKeyDeviceId)) {
            OL_LOG_DEV("marking session as pending device ID");
            session->setPendingDeviceId(true);
        }
    }
    session->ensureQueueForType(OLRequestTypeRequestSessionId)
        .push_back(OLRequest::make(OLRequestTypeRequestSessionId, data));
    if (context == 0) checkForConversationsPrivate();
    runRequestQueuePrivate();
}

void OLRequestManager::checkForConversations() {
    post([this] {
        configure();
        checkForConversationsPrivate();
    });
}

void OLRequestManager::checkForConversationsPrivate() {
    sentConversationRequest_.store(false);
    auto session = currentSessionForTimeStampPrivate(platform::Clock::now(), !optedOut());
    if (!session) return;
    auto* q = session->queueForType(OLRequestTypeRequestConversations);
    if (q && !q->empty()) return;
    auto key = general()->OLId();
    platform::Dictionary data{{kOLAPIKeyOLId, key ? Value(*key) : Value()},
                              {kOLAPIKeyDeviceId, Value(general()->deviceId())},
                              {OLSessionInfoKeyLanguage, Value(firstPreferredLanguage())}};
    session->ensureQueueForType(OLRequestTypeRequestConversations)
        .push_back(OLRequest::make(OLRequestTypeRequestConversations, Value(std::move(data))));
}

void OLRequestManager::setSentConversationRequest(bool sent) {
    sentConversationRequest_.store(sent);
    if (!sent) return;
    for (const auto& observer : *currentObservers()) observer->conversationRequestSent();
}

// --- Push token ------------------------------------------------------------------

std::string OLRequestManager::tokenText(const platform::Data& token) { return ::tokenText(token); }

void OLRequestManager::registerForRemoteNotificationsWithToken(const platform::Data& token,
                                                               const std::string& deviceId, bool acceptBadge,
                                                               bool acceptSound, bool acceptAlert) {
    post([this, token, deviceId, acceptBadge, acceptSound, acceptAlert] {
        configure();
        // The opt-out does not stop token registration, but opens no session:
        // one holding only a start log could never be sent.
        auto session =
            optedOut() ? tokenSessionWhileOptedOut() : currentSessionForTimeStampPrivate(platform::Clock::now());
        if (!session) return;
        platform::Dictionary data{{OLRequestDataKeyToken, tokenText(token)},
                                  {OLRequestDataKeyDeviceId, deviceId},
                                  {OLRequestDataKeyAcceptAlert, acceptAlert},
                                  {OLRequestDataKeyAcceptSound, acceptSound},
                                  {OLRequestDataKeyAcceptBadge, acceptBadge},
                                  {OLSessionInfoKeySDKPlatform, OLPlatformIOS}};
        session->ensureQueueForType(OLRequestTypeSendToken)
            .push_back(OLRequest::make(OLRequestTypeSendToken, Value(std::move(data))));
        requestWrite();
        runRequestQueuePrivate();
    });
}

OLSession::Ptr OLRequestManager::tokenSessionWhileOptedOut() {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    if (!configured_.load()) return nullptr;
    // An ended session is accepted too, as the token takes no part in the session's logs or dates.
    if (auto newest = newestSession(0)) return newest;
    // A bare carrier for the token: no start log, and ended, so that it is
    // dropped once the token is sent and never closed with logs at a relaunch.
    auto carrier = OLSession::initWithRequestTypes(requestQueuePriority_);
    carrier->setSessionEnded(true);
    sessions_.push_back(carrier);
    return carrier;
}

// --- Background time and session ends ---------------------------------------------

void OLRequestManager::addTimeSpentBackground(double seconds) {
    post([this, seconds] {
        configure();
        // The session is picked when the block runs and under the gap rule, so the seconds can
        // land in a session opened just now. The overload that takes a session avoids this.
        if (auto s = currentSessionForTimeStampPrivate(platform::Clock::now(), !optedOut()))
            s->setTimeSpentBackground(s->timeSpentBackground() + seconds);
    });
}

void OLRequestManager::addTimeSpentBackground(double seconds, const OLSession::Ptr& session) {
    if (!session) return;
    // Adds to the given session even if it has ended meanwhile. The captured pointer keeps it
    // alive until the block has run.
    post([session, seconds] { session->setTimeSpentBackground(session->timeSpentBackground() + seconds); });
}

void OLRequestManager::keepSessionThroughReturn(const OLSession::Ptr& session) {
    // Kept weakly, so this mark alone does not hold a session in memory after it has left the
    // list.
    post([this, session] { keptThroughReturn_ = session; });
}

void OLRequestManager::setLastUserActivity(const OLSession::Ptr& session, Date date) {
    if (!session) return;
    post([session, date] { session->setLastUserActivity(date); });
}

void OLRequestManager::endSession(const OLSession::Ptr& session, bool orNewest) {
    bool dropped = optedOut();
    post([this, session, orNewest, dropped] {
        configure();
        if (dropped || !configured_.load()) return;
        auto target = session;
        // The fallback applies both to a null session and to one that ended while this block was
        // waiting.
        if ((!target || target->sessionEnded()) && orNewest) target = newestSession(0);
        // Keeps a session from getting a second end log when several callers end it.
        if (!target || target->sessionEnded()) return;
        Date date = target->lastLogDate().value_or(platform::Clock::now());
        fileLog(OLLog::logWithType(0, OLLogNameEndSession, Value(), date), target);
        runRequestQueuePrivate();
    });
}

// --- Synchronous reads -------------------------------------------------------------

std::optional<Date> OLRequestManager::lastLogDate() {
    std::optional<Date> out;
    // The block runs behind those already queued, so logs handed over earlier by the same thread
    // are filed before the date is read.
    logQueue_->sync([&] {
        configure();
        // Reading can change state: if the gap has passed in the background, this closes the old
        // session and returns the date of the new session's start log.
        if (auto s = currentSessionForTimeStampPrivate(platform::Clock::now(), !optedOut())) out = s->lastLogDate();
    });
    return out;
}

OLSession::Ptr OLRequestManager::currentSessionForTimeStamp(Date date) {
    OLSession::Ptr out;
    logQueue_->sync([&] {
        configure();
        // The caller's date decides about the gap, so a date far ahead can split the session while
        // in the background.
        out = currentSessionForTimeStampPrivate(date, !optedOut());
    });
    return out;
}

double OLRequestManager::timeSpentBackground() {
    double out = 0;
    logQueue_->sync([&] {
        configure();
        if (auto s = currentSessionForTimeStampPrivate(platform::Clock::now(), !optedOut()))
            out = s->timeSpentBackground();
    });
    return out;
}

void OLRequestManager::resetTimeSpentBackground() {
    logQueue_->sync([&] {
        configure();
        if (auto s = currentSessionForTimeStampPrivate(platform::Clock::now(), !optedOut()))
            s->setTimeSpentBackground(0);
    });
}

bool OLRequestManager::currentSessionRequestQueueIsEmpty() {
    // Also the answer when there is no session to look at.
    bool out = true;
    logQueue_->sync([&] {
        configure();
        if (auto s = currentSessionForTimeStampPrivate(platform::Clock::now(), !optedOut()))
            out = s->requestQueuesAreEmpty();
    });
    return out;
}

// --- The request file --------------------------------------------------------------

bool OLRequestManager::save() {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    // Unconfigured, the list in memory is not the stored one: writing it would
    // replace the last run's unsent logs.
    if (!configured_.load()) return false;
    auto snapshot = takeSnapshot();
    if (!snapshot) return false;
    bool ok = false;
    // Waits behind writes queued earlier, so an older snapshot cannot replace this one afterwards.
    // Blocks on the file queue must not wait for the log queue, as both would then stand still.
    fileQueue_->sync([&] { ok = writeSnapshot(snapshot); });
    return ok;
}

std::uint64_t OLRequestManager::requestWrite() {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    if (!configured_.load()) return 0;
    auto snapshot = takeSnapshot();
    // The failed snapshot has used up this number, and takeSnapshot has queued its marking as
    // ended, so a caller waiting for it is released.
    if (!snapshot) return writesAsked_;
    // If writes 4, 5 and 6 are queued behind a slow one, 4 and 5 return at once and only 6 reaches
    // the disk. Skipped writes are not marked; their waiters wake when 6 ends.
    fileQueue_->async([this, snapshot] {
        // A newer state queued behind this one is written instead.
        if (snapshot->write < newestSnapshot_.load()) return;
        writeSnapshot(snapshot);
    });
    return snapshot->write;
}

std::shared_ptr<OLRequestFileText::Snapshot> OLRequestManager::takeSnapshot() {
    // The number is taken before the snapshot is tried, so a failure uses one too and the numbers
    // stay in queue order.
    std::uint64_t write = ++writesAsked_;
    std::string error;
    auto snapshot = fileText_.snapshot(sessions_, write, &error);
    if (!snapshot) {
        OL_LOG_DEV("error serializing logs: %@", error);
        // Nothing is written; who waits for it waits for the writes before.
        fileQueue_->async([this, write] { markWritten(write); });
        return nullptr;
    }
    // The path is fixed here on the log queue, so the file queue needs nothing but the snapshot.
    snapshot->path = general()->serializationFileName();
    lastSnapshotDuringTries_ = snapshot->duringTries;
    // Only a usable snapshot moves this number. If a failed write 6 counted, a queued write 5
    // would be skipped in its favour and its state would not reach the file.
    newestSnapshot_.store(write);
    return snapshot;
}

bool OLRequestManager::writeSnapshot(const std::shared_ptr<OLRequestFileText::Snapshot>& snapshot) {
    OL_ASSERT_ON_QUEUE(*fileQueue_);
    std::string error;
    bool ok = platform::Sandbox::writeFileAtomically(snapshot->path, snapshot->pieces, &error);
    if (ok)
        OL_LOG_DEV("successfully serialized request queue");
    else
        // The last file written stays whole; the next write carries these logs.
        OL_LOG("could not write the request file (%@); its logs are kept for the next write", error);
    markWritten(snapshot->write);
    return ok;
}

void OLRequestManager::markWritten(std::uint64_t write) {
    {
        platform::MutexLock lock(writtenMutex_);
        written_ = std::max(written_, write);
    }
    writtenCv_.notify_all();
}

void OLRequestManager::waitUntilWritten(std::uint64_t write) {
    if (write == 0) return;
    platform::MutexLock lock(writtenMutex_);
    while (written_ < write) lock.wait(writtenCv_);
}

// --- Send pass -----------------------------------------------------------------------

void OLRequestManager::runRequestQueue() {
    post([this] {
        configure();
        runRequestQueuePrivate();
    });
}

void OLRequestManager::runRequestQueuePrivate() {
    OL_ASSERT_ON_QUEUE(*logQueue_);
    // Without configuration there is neither a send queue nor a loaded session list, so no pass
    // can start.
    if (!configured_.load()) {
        OL_LOG_DEV("request manager not configured, cannot send anything");
        return;
    }
    startSendPass();
}

void OLRequestManager::logcurrentNetworkType() { OLAPIManager::sharedAPIManager()->logcurrentNetworkType(); }

/*
 * Runs each download task as one blocking libcurl transfer on a dispatch queue and reports its
 * outcome on the session's delegate queue. Starting a task, or cancelling one that has not
 * started, leads to URLSession::start, whose queued block checks the request, streams the body to
 * a file through the Run callbacks and turns the result into a response, an error and perhaps
 * resume data. Task state shared between threads is held under the task's mutex or in atomics. The
 * results are stored before the report is queued, and a delivered file is removed after the
 * callback returns.
 */
#include "Platform/UrlSession.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Platform/Json.h"
#include "Platform/Reachability.h"
#include "Platform/Sandbox.h"
#include "Platform/UrlLoadingHooks.h"
#include "Platform/Uuid.h"

namespace platform::net {

namespace fs = std::filesystem;

std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::defaultSessionConfiguration() {
    return std::make_shared<URLSessionConfiguration>();
}

// Sets the identifier and the background flag and nothing else, so timeout, size cap and per-host
// limit keep their defaults until the caller changes them.
std::shared_ptr<URLSessionConfiguration> URLSessionConfiguration::backgroundSessionConfiguration(std::string identifier) {
    auto c = std::make_shared<URLSessionConfiguration>();
    c->identifier_ = std::move(identifier);
    c->background_ = true;
    return c;
}

// ---------------------------------------------------------------- tasks

std::string URLSessionDownloadTask::taskDescription() const {
    platform::MutexLock lock(mutex_);
    return description_;
}
void URLSessionDownloadTask::setTaskDescription(std::string description) {
    platform::MutexLock lock(mutex_);
    description_ = std::move(description);
}
URLSessionDownloadTask::State URLSessionDownloadTask::state() const {
    platform::MutexLock lock(mutex_);
    return state_;
}
std::optional<URLResponse> URLSessionDownloadTask::response() const {
    platform::MutexLock lock(mutex_);
    return response_;
}
std::optional<Error> URLSessionDownloadTask::error() const {
    platform::MutexLock lock(mutex_);
    return error_;
}

// Suspended to Running happens under the lock, so two concurrent calls cannot both start the task.
// The lock is released before start(), which queues work that takes the same mutex.
void URLSessionDownloadTask::resume() {
    {
        platform::MutexLock lock(mutex_);
        if (state_ != State::Suspended) return;
        state_ = State::Running;
    }
    if (auto s = session_.lock()) s->start(shared_from_this());
}

// Has no effect on a task that is completed or already being cancelled. Leaving Suspended under
// the lock also means that a later resume() finds another state and returns, so the task is not
// queued twice.
void URLSessionDownloadTask::cancel() {
    bool suspended;
    {
        platform::MutexLock lock(mutex_);
        if (state_ == State::Completed || state_ == State::Canceling) return;
        suspended = state_ == State::Suspended;
        state_ = State::Canceling;
    }
    // An atomic flag rather than the state, because the transfer thread polls it: start()'s block
    // reads it before opening anything, and onProgress reads it during the transfer.
    cancelled_ = true;
    // A task that never ran ends here; a running one ends when its transfer stops.
    if (suspended)
        if (auto s = session_.lock()) s->start(shared_from_this());
}

// The handler is stored before cancel() so that the block finishing the task finds it, however
// quickly the transfer stops.
void URLSessionDownloadTask::cancelByProducingResumeData(std::function<void(std::optional<Data>)> done) {
    {
        platform::MutexLock lock(mutex_);
        resumeDataHandler_ = std::move(done);
    }
    cancel();
}

// ---------------------------------------------------------------- sessions

std::shared_ptr<URLSession> URLSession::make(std::shared_ptr<URLSessionConfiguration> configuration,
                                             std::shared_ptr<URLSessionDownloadDelegate> delegate,
                                             dispatch::Queue* delegateQueue) {
    auto s = std::make_shared<URLSession>();
    // The configuration is shared, not copied, and start() reads the timeout and the size cap when
    // a transfer runs, so changes made after this call reach transfers that have not begun.
    s->configuration_ = configuration ? std::move(configuration) : URLSessionConfiguration::defaultSessionConfiguration();
    s->delegate_ = std::move(delegate);
    if (!delegateQueue) {
        s->ownQueue_ = dispatch::Queue::serial("URLSession.delegate." + s->configuration_->identifier());
        delegateQueue = s->ownQueue_.get();
    }
    // Held as a plain pointer: ownQueue_ keeps the session's own queue alive, but a queue passed
    // in must be kept alive by the caller for as long as the session may report.
    s->delegateQueue_ = delegateQueue;
    return s;
}

namespace {
// Shared by all sessions, so task identifiers are unique across the process, starting at 1.
std::atomic<long> g_nextTask{1};

// Resume data: the URL, the partial file and its length, as JSON.
Data encodeResume(const std::string& url, const std::string& partial, long long bytes, const std::string& validator) {
    Dictionary d{{"url", Value(url)}, {"partial", Value(partial)}, {"bytes", Value(bytes)}, {"validator", Value(validator)}};
    auto text = json::write(Value(d)).value_or("{}");
    return Data(text.begin(), text.end());
}

struct Resume {
    std::string url, partial, validator;
    long long bytes = 0;
};

// Gives nullopt unless the data is a JSON dictionary with string values for url and partial;
// validator and bytes may be absent and then become empty and 0.
std::optional<Resume> decodeResume(const Data& data) {
    auto v = json::parse(std::string(data.begin(), data.end()));
    if (!v || !v->isDictionary() || !(*v)["url"].isString() || !(*v)["partial"].isString()) return std::nullopt;
    Resume r{(*v)["url"].stringOr(), (*v)["partial"].stringOr(), (*v)["validator"].stringOr(), (*v)["bytes"].intOr(0)};
    // Only a partial file of our own folder is taken back.
    fs::path p(r.partial);
    // The partial file is later opened for appending and may be deleted, so a path whose parent is
    // not exactly the download folder is turned down.
    if (p.parent_path() != fs::path(URLSession::temporaryDirectory())) return std::nullopt;
    return r;
}

// Maps libcurl results to URL error codes. The choice matters beyond the message: start() keeps
// the partial file only for NetworkConnectionLost, TimedOut and Cancelled, so moving a case into
// or out of those groups changes what can be resumed.
long errorCodeOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: return url_error::CannotFindHost;
        case CURLE_COULDNT_CONNECT: return url_error::CannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return url_error::TimedOut;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return url_error::NetworkConnectionLost;
        case CURLE_PEER_FAILED_VERIFICATION: return url_error::ServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: return url_error::SecureConnectionFailed;
        case CURLE_UNSUPPORTED_PROTOCOL: return url_error::UnsupportedURL;
        case CURLE_URL_MALFORMAT: return url_error::BadURL;
        case CURLE_TOO_MANY_REDIRECTS: return url_error::HTTPTooManyRedirects;
        case CURLE_WRITE_ERROR: return url_error::CannotWriteToFile;
        case CURLE_ABORTED_BY_CALLBACK: return url_error::Cancelled;
        default: return url_error::Unknown;
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}
}  // namespace

std::string URLSession::temporaryDirectory() { return (Sandbox::caches() / "Downloads").string(); }

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithURL(const std::string& url,
                                                                         DownloadCompletion completion) {
    auto t = std::make_shared<URLSessionDownloadTask>();
    t->identifier_ = g_nextTask++;
    t->url_ = url;
    // A weak reference, so holding a task does not keep its session alive. Once started, the
    // queued block holds the session strongly until the report is made.
    t->session_ = weak_from_this();
    t->completion_ = std::move(completion);
    return t;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithResumeData(const Data& resumeData,
                                                                                DownloadCompletion completion) {
    // Data that cannot be decoded still gives a task, with an empty URL. It fails with BadURL once
    // started, so the caller learns of it through the usual completion path.
    auto r = decodeResume(resumeData);
    auto t = downloadTaskWithURL(r ? r->url : std::string(), std::move(completion));
    if (r) t->resumeData_ = resumeData;
    return t;
}

// A limit of 1 is kept by giving each host a serial queue: the transfer blocks its queue until it
// ends, so the next one for that host waits. Other values use the global queue. Queues are never
// dropped from the map, so the returned reference stays valid while the session lives.
dispatch::Queue& URLSession::transferQueue(const std::string& host) {
    if (configuration_->HTTPMaximumConnectionsPerHost() != 1) return dispatch::Queue::global();
    platform::MutexLock lock(mutex_);
    auto& q = hostQueues_[host];
    if (!q) q = dispatch::Queue::serial("URLSession.transfer." + configuration_->identifier() + "." + host);
    return *q;
}

// The state of one transfer, living on the stack of start()'s block and handed to libcurl as the
// user pointer of the three callbacks. They run inside curl_easy_perform on that same thread, so
// the plain fields need no lock.
struct URLSessionDownloadTask::Run {
    std::shared_ptr<URLSessionDownloadTask> task;
    std::FILE* file = nullptr;
    long long written = 0;
    long long resumedFrom = 0;
    bool firstChunk = true;
    long status = 0;
    URLResponse response;
    long long limit = 0;  // maximumDownloadBytes, 0: none
    bool tooLarge = false;

    // Called once per header line. "HTTP/1.1 206 Partial Content" gives status 206 from the text
    // after its first space; "ETag: \"a1\"" is stored as etag with the line ending trimmed.
    // Splitting at the first colon keeps colons inside values, and a repeated name keeps its last
    // value.
    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<Run*>(user);
        std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer (a redirect, a 100): its status and headers replace the last one's.
            r->response.headers.clear();
            auto sp = line.find(' ');
            r->status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
        }
        auto colon = line.find(':');
        if (colon != std::string::npos) r->response.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        // Any other count would make libcurl abort the transfer.
        return size * count;
    }

    // Appends a chunk to the file. Returning fewer bytes than were offered makes libcurl stop with
    // CURLE_WRITE_ERROR, which is how a failed write and a passed cap both end the transfer.
    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* r = static_cast<Run*>(user);
        if (r->firstChunk) {
            r->firstChunk = false;
            // A resumed download that got the whole body again starts over.
            if (r->resumedFrom > 0 && r->status != 206) {
                // The old bytes must go before the first new one is written, or a body sent from
                // its beginning would land behind them. Flushing first keeps buffered output from
                // reaching the file after it is cut.
                if (std::fflush(r->file) != 0 || ftruncate(fileno(r->file), 0) != 0) return 0;
                std::rewind(r->file);
                r->written = 0;
                r->resumedFrom = 0;
            }
        }
        // Past the cap the transfer stops; the file is discarded.
        if (r->limit > 0 && r->written + static_cast<long long>(size * count) > r->limit) {
            // Tells this stop apart from a disk failure, as both end in CURLE_WRITE_ERROR. With a
            // cap of 100 and 60 bytes resumed, a 50-byte chunk would make 110 and is refused,
            // while a 40-byte chunk reaches exactly 100 and is written.
            r->tooLarge = true;
            return 0;
        }
        size_t n = std::fwrite(data, size, count, r->file);
        r->written += static_cast<long long>(n * size);
        // Counts resumed bytes too, so after the first chunk of a resumed download the figure is
        // the length of the whole file so far.
        r->task->received_ = r->written;
        return n * size;
    }

    // A non-zero result makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which errorCodeOf turns
    // into Cancelled.
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Run*>(user)->task->cancelled_.load() ? 1 : 0;
    }
};

// Called once per task, from resume() or from cancel() on a suspended task. Every outcome,
// including a refusal before any transfer, runs through the same block, so it is stored and
// reported in one place.
void URLSession::start(const std::shared_ptr<URLSessionDownloadTask>& task) {
    auto self = shared_from_this();
    auto parsed = Url::parse(task->url_);
    // A URL that does not parse has no host and uses the empty key; its task is queued all the
    // same so that its error arrives asynchronously.
    dispatch::Queue& q = transferQueue(parsed ? parsed->host : std::string());
    q.async([self, task, parsed] {
        using Run = URLSessionDownloadTask::Run;
        std::optional<Error> error;
        std::optional<URLResponse> response;
        std::string path;
        std::optional<Data> resumeOut;
        std::optional<Resume> resume = task->resumeData_ ? decodeResume(*task->resumeData_) : std::nullopt;
        Sandbox::createDirectories(temporaryDirectory());

        // The order decides which error is reported: cancellation comes first, then a bad URL or
        // scheme, then the missing network, then a reserved host name. In these branches path
        // stays empty and no file is created.
        if (task->cancelled_) {
            error = makeURLError(url_error::Cancelled, task->url_);
        } else if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
            error = makeURLError(parsed ? url_error::UnsupportedURL : url_error::BadURL, task->url_);
        } else if (Reachability::networkStatus() == NetworkStatus::NotReachable) {
            error = makeURLError(url_error::NotConnectedToInternet, task->url_);
        } else if (isReservedInvalidHost(parsed->host)) {
            error = makeURLError(url_error::CannotFindHost, task->url_);
        } else {
            // The partial file may have vanished since the resume data was made; the download then
            // begins again in a new file with a unique name.
            path = resume && fs::exists(resume->partial) ? resume->partial
                                                         : temporaryDirectory() + "/download-" + makeUUIDString() + ".tmp";
            Run run;
            run.task = task;
            // "ab" keeps the partial bytes and writes after them; "wb" starts empty.
            run.file = std::fopen(path.c_str(), resume && path == resume->partial ? "ab" : "wb");
            if (run.file) Sandbox::restrictFile(path, false);
            if (!run.file) {
                error = makeURLError(url_error::CannotWriteToFile, task->url_);
            } else {
                // The offset is taken from the file itself, so the range asked for begins exactly
                // where appending will continue.
                if (resume && path == resume->partial) run.resumedFrom = run.written = static_cast<long long>(fs::file_size(path));
                CURL* curl = curl_easy_init();
                // configureTransfer takes a pointer to this text, so it must stay in scope until
                // the transfer has ended.
                std::string ca = extraCAFile();
                curl_slist* headers = nullptr;
                // If-Range asks the server for the remaining bytes only if the resource still
                // matches the validator, so that parts of two different versions are not joined.
                if (run.resumedFrom > 0 && !resume->validator.empty())
                    headers = curl_slist_append(headers, ("If-Range: " + resume->validator).c_str());
                detail::configureTransfer(curl, &ca, task->url_);
                // Two checks share this cap. libcurl compares it with the length declared for this
                // answer, while onData compares it with the whole file, resumed bytes included,
                // and also covers answers that declare no length.
                run.limit = self->configuration_->maximumDownloadBytes();
                // A declared length over the cap is refused before any body byte.
                if (run.limit > 0) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(run.limit));
                if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
                if (run.resumedFrom > 0) curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(run.resumedFrom));
                curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(self->configuration_->timeoutIntervalForRequest() * 1000));
                // A stall of the whole interval counts as a time-out.
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
                // Fails the transfer when it averages under 1 byte per second for this long. The
                // value is whole seconds and 0 would switch the check off, hence the minimum of 1:
                // an interval of 0.5 becomes 1, and 2.9 becomes 2.
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, self->configuration_->timeoutIntervalForRequest())));
                curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Run::onHeader);
                curl_easy_setopt(curl, CURLOPT_HEADERDATA, &run);
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Run::onData);
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, &run);
                // libcurl leaves the progress callback uncalled by default; without this line a
                // running transfer would not notice cancel().
                curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
                curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Run::onProgress);
                curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &run);
                char errbuf[CURL_ERROR_SIZE] = {0};
                curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
                CURLcode rc = curl_easy_perform(curl);
                // Closing writes out what is still buffered, so a full disk may show only here.
                // The result is kept and later turns a successful transfer into CURLE_WRITE_ERROR.
                bool flushed = std::fclose(run.file) == 0;
                long status = 0;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                char* type = nullptr;
                curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
                curl_off_t length = -1;
                curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                char* effective = nullptr;
                curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
                // Status 0 means that no HTTP answer arrived, and the response stays empty. The
                // type and effective pointers belong to the curl handle, so their text is copied
                // here, before the cleanup.
                if (status > 0) {
                    URLResponse r = run.response;
                    r.url = effective ? effective : task->url_;
                    r.statusCode = status;
                    std::string t = type ? type : "";
                    // "Application/ZIP; charset=x" becomes "application/zip"; without a semicolon
                    // the whole text is used.
                    r.MIMEType = lower(trim(t.substr(0, t.find(';'))));
                    // On a resumed download the declared length covers only the remainder: 600
                    // bytes on disk and 400 declared give 1000. An undeclared length stays -1.
                    r.expectedContentLength = length >= 0 ? run.resumedFrom + length : -1;
                    response = r;
                }
                if (rc == CURLE_OK && !flushed) rc = CURLE_WRITE_ERROR;
                if (rc != CURLE_OK) {
                    long code = errorCodeOf(rc);
                    // Tested before the other causes, because a stop by onData would otherwise be
                    // reported as CannotWriteToFile.
                    if (run.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) code = url_error::DataLengthExceedsMaximum;
                    else if (detail::refusedInsecureRedirect(curl, rc, task->url_)) code = url_error::InsecureRedirect;
                    error = makeURLError(code, task->url_, errbuf[0] ? errbuf : curl_easy_strerror(rc));
                    // Kept for the If-Range header of a later resume; the ETag is preferred to the
                    // modification date.
                    std::string validator;
                    if (response) {
                        if (auto it = response->headers.find("etag"); it != response->headers.end()) validator = it->second;
                        else if (auto lm = response->headers.find("last-modified"); lm != response->headers.end()) validator = lm->second;
                    }
                    // Bytes on disk are worth keeping only when the transfer was cut short. After
                    // other errors, or with nothing written, the file is deleted.
                    bool resumable = run.written > 0 && (error->code == url_error::NetworkConnectionLost ||
                                                         error->code == url_error::TimedOut ||
                                                         error->code == url_error::Cancelled);
                    if (resumable) {
                        // The partial file stays on disk and its path travels in the resume data,
                        // both to the cancel handler and in the error's userInfo. The callbacks
                        // get no location for it, since an error is set.
                        resumeOut = encodeResume(task->url_, path, run.written, validator);
                        error->userInfo[kURLSessionDownloadTaskResumeData] = Value(*resumeOut);
                    } else {
                        std::error_code ec;
                        fs::remove(path, ec);
                    }
                }
                // libcurl does not copy the header list, so it is freed only after the transfer is
                // done.
                if (headers) curl_slist_free_all(headers);
                curl_easy_cleanup(curl);
            }
        }

        {
            // Stored before the report is queued, so a callback that asks the task for its state,
            // response or error sees the final values.
            platform::MutexLock lock(task->mutex_);
            task->state_ = URLSessionDownloadTask::State::Completed;
            task->response_ = response;
            task->error_ = error;
        }
        std::function<void(std::optional<Data>)> resumeHandler;
        {
            platform::MutexLock lock(task->mutex_);
            // Moved out under the lock and called later without it, so the handler may call the
            // task's own methods without deadlock.
            resumeHandler = std::move(task->resumeDataHandler_);
        }
        // Reports on the delegate queue; the downloaded file goes once they return.
        self->delegateQueue_->async([self, task, error, response, path, resumeHandler, resumeOut] {
            if (resumeHandler) resumeHandler(resumeOut);
            std::optional<std::string> location;
            if (!error && !path.empty()) location = path;
            if (task->completion_) {
                // Moved to a local so that whatever the handler captured is released after the
                // call, even if the task lives on. This breaks a cycle when the handler holds its
                // own task.
                auto completion = std::move(task->completion_);
                task->completion_ = nullptr;
                completion(location, response, error);
            } else if (auto d = self->delegate_) {
                using Op = URLSessionDownloadDelegate::Operation;
                if (location && d->respondsTo(Op::DidFinishDownloadingToURL))
                    d->didFinishDownloadingToURL(*self, *task, *location);
                if (d->respondsTo(Op::DidCompleteWithError)) d->didCompleteWithError(*self, *task, error);
            }
            // Reached after whichever callback ran, and also when none took the file, so a
            // finished download does not stay in the folder. A receiver that wants to keep it must
            // move or copy it before returning.
            if (location) {
                std::error_code ec;
                fs::remove(*location, ec);
            }
        });
    });
}

}  // namespace platform::net

// Download tasks over libcurl, straight to a file, in sessions of two
// flavours: a default session and a background session (identified, one
// connection per host, tasks carrying a description). A task reports on the
// session's delegate queue, through its completion handler or the session's
// delegate; the downloaded file exists only until that callback returns.
// Any HTTP answer completes a task (the response tells its status); transport
// failures give URL errors, with resume data when bytes had arrived. A task
// begun over https follows redirects to https only (InsecureRedirect).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Dispatch.h"
#include "Platform/Error.h"
#include "Platform/Mutex.h"
#include "Platform/UrlLoading.h"
#include "Platform/Value.h"

namespace platform::net {

struct URLResponse {
    std::string url;
    long statusCode = 0;
    // The Content-Type's type and subtype, lower case ("application/zip").
    std::string MIMEType;
    long long expectedContentLength = -1;
    std::map<std::string, std::string> headers;  // names lower case
};

class URLSessionConfiguration {
public:
    static std::shared_ptr<URLSessionConfiguration> defaultSessionConfiguration();
    static std::shared_ptr<URLSessionConfiguration> backgroundSessionConfiguration(std::string identifier);

    const std::string& identifier() const { return identifier_; }
    bool isBackground() const { return background_; }
    bool sessionSendsLaunchEvents() const { return launchEvents_; }
    void setSessionSendsLaunchEvents(bool on) { launchEvents_ = on; }
    // 0: no limit of our own.
    int HTTPMaximumConnectionsPerHost() const { return maxPerHost_; }
    void setHTTPMaximumConnectionsPerHost(int n) { maxPerHost_ = n; }
    // Real seconds a transfer may stall before it fails as timed out.
    double timeoutIntervalForRequest() const { return timeout_; }
    void setTimeoutIntervalForRequest(double s) { timeout_ = s; }
    // A download whose body passes this many bytes stops there and fails
    // (DataLengthExceedsMaximum), its file discarded; 0: no limit.
    long long maximumDownloadBytes() const { return maxBytes_; }
    void setMaximumDownloadBytes(long long bytes) { maxBytes_ = bytes; }

private:
    std::string identifier_;
    bool background_ = false;
    bool launchEvents_ = false;
    int maxPerHost_ = 0;
    double timeout_ = 60;
    long long maxBytes_ = 0;
};

class URLSession;
class URLSessionDownloadTask;

class URLSessionDownloadDelegate {
public:
    enum class Operation { DidFinishDownloadingToURL, DidCompleteWithError };
    virtual ~URLSessionDownloadDelegate() = default;
    virtual bool respondsTo(Operation) const { return false; }
    // `location` is a file path, removed once this returns.
    virtual void didFinishDownloadingToURL(URLSession&, URLSessionDownloadTask&, const std::string& location) {
        (void)location;
    }
    // Every task ends here, with no error after a completed answer.
    virtual void didCompleteWithError(URLSession&, URLSessionDownloadTask&, const std::optional<Error>& error) {
        (void)error;
    }
};

// (file path or none, response or none, error or none); the file is removed once it returns.
using DownloadCompletion = std::function<void(const std::optional<std::string>& location,
                                              const std::optional<URLResponse>& response,
                                              const std::optional<Error>& error)>;

class URLSessionDownloadTask : public std::enable_shared_from_this<URLSessionDownloadTask> {
public:
    enum class State { Suspended, Running, Canceling, Completed };

    long taskIdentifier() const { return identifier_; }
    std::string taskDescription() const;
    void setTaskDescription(std::string description);
    const std::string& originalURL() const { return url_; }
    State state() const;
    std::optional<URLResponse> response() const;
    std::optional<Error> error() const;
    long long countOfBytesReceived() const { return received_.load(); }

    // Starts a suspended task (once).
    void resume();
    void cancel();
    // Cancels, handing resume data (none when nothing arrived) to `done` on the delegate queue.
    void cancelByProducingResumeData(std::function<void(std::optional<Data>)> done);

    struct Run;

private:
    friend class URLSession;
    long identifier_ = 0;
    std::string url_;
    std::weak_ptr<URLSession> session_;
    DownloadCompletion completion_;
    std::optional<Data> resumeData_;
    mutable platform::Mutex mutex_;
    std::string description_ OL_GUARDED_BY(mutex_);
    State state_ OL_GUARDED_BY(mutex_) = State::Suspended;
    std::optional<URLResponse> response_ OL_GUARDED_BY(mutex_);
    std::optional<Error> error_ OL_GUARDED_BY(mutex_);
    std::atomic<long long> received_{0};
    std::atomic<bool> cancelled_{false};
    std::function<void(std::optional<Data>)> resumeDataHandler_ OL_GUARDED_BY(mutex_);
};

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    // The session keeps its delegate. Without a delegate queue the session
    // reports on a serial queue of its own.
    static std::shared_ptr<URLSession> make(std::shared_ptr<URLSessionConfiguration> configuration,
                                            std::shared_ptr<URLSessionDownloadDelegate> delegate = nullptr,
                                            dispatch::Queue* delegateQueue = nullptr);

    std::shared_ptr<URLSessionConfiguration> configuration() const { return configuration_; }
    std::shared_ptr<URLSessionDownloadDelegate> delegate() const { return delegate_; }
    dispatch::Queue& delegateQueue() const { return *delegateQueue_; }

    // Suspended tasks; the completion (when given) takes the delegate's place.
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithURL(const std::string& url,
                                                                DownloadCompletion completion = {});
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithResumeData(const Data& resumeData,
                                                                       DownloadCompletion completion = {});

    // Where tasks write (a folder under Library/Caches).
    static std::string temporaryDirectory();

private:
    friend class URLSessionDownloadTask;
    void start(const std::shared_ptr<URLSessionDownloadTask>& task);
    dispatch::Queue& transferQueue(const std::string& host);

    std::shared_ptr<URLSessionConfiguration> configuration_;
    std::shared_ptr<URLSessionDownloadDelegate> delegate_;
    dispatch::Queue* delegateQueue_ = nullptr;
    std::shared_ptr<dispatch::Queue> ownQueue_;
    platform::Mutex mutex_;
    std::map<std::string, std::shared_ptr<dispatch::Queue>> hostQueues_ OL_GUARDED_BY(mutex_);
};

}  // namespace platform::net

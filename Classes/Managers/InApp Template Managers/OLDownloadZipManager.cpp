#include "Managers/InApp Template Managers/OLDownloadZipManager.h"

#include "Managers/OLConsoleLogManager.h"
#include "Platform/SystemLog.h"
#include "Platform/UrlLoading.h"
#include "Services/OLAPIManager.h"

using platform::Error;
using platform::net::URLResponse;
using platform::net::URLSession;
using platform::net::URLSessionConfiguration;
using platform::net::URLSessionDownloadTask;

namespace {

const char* const kNotZipLine = "InApp download error: file not in zip format";

// Empty for a missing error, a missing key and a value that is not data alike, so callers need a
// single test to know whether a transfer can be resumed.
std::optional<platform::Data> resumeDataOf(const std::optional<Error>& error) {
    if (!error) return std::nullopt;
    auto it = error->userInfo.find(platform::kURLSessionDownloadTaskResumeData);
    if (it == error->userInfo.end()) return std::nullopt;
    if (const auto* data = it->second.data()) return *data;
    return std::nullopt;
}

}  // namespace

OLDownloadZipManager::Ptr OLDownloadZipManager::sharedZipManager() {
    static auto* instance = [] {
        // start() is a separate step because shared_from_this works only once a shared_ptr owns
        // the object. The pointer is never deleted, so the manager is not torn down at exit while
        // callbacks may still come.
        auto* p = new Ptr(std::make_shared<OLDownloadZipManager>());
        (*p)->start();
        return p;
    }();
    return *instance;
}

OLDownloadZipManager::OLDownloadZipManager() : queue_(platform::dispatch::Queue::serial(kQueueLabel)) {}

void OLDownloadZipManager::start() {
    sessionConfigurationBackground_ = URLSessionConfiguration::backgroundSessionConfiguration(kBackgroundSessionIdentifier);
    sessionConfigurationBackground_->setSessionSendsLaunchEvents(true);
    sessionConfigurationBackground_->setHTTPMaximumConnectionsPerHost(1);
    sessionConfigurationBackground_->setMaximumDownloadBytes(kMaxPackageBytes);
    // The session keeps its delegate; both live for the whole process.
    sessionBackground_ = URLSession::make(sessionConfigurationBackground_, shared_from_this());
    sessionConfiguration_ = URLSessionConfiguration::defaultSessionConfiguration();
    sessionConfiguration_->setMaximumDownloadBytes(kMaxPackageBytes);
    session_ = URLSession::make(sessionConfiguration_, nullptr, &platform::dispatch::Queue::main());
}

std::shared_ptr<OLDownloadZipDelegate> OLDownloadZipManager::delegate() const {
    platform::MutexLock lock(mutex_);
    return delegate_.lock();
}

void OLDownloadZipManager::setDelegate(std::weak_ptr<OLDownloadZipDelegate> delegate) {
    platform::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

void OLDownloadZipManager::packageUnpacked(const std::string& identifier) {
    platform::MutexLock lock(mutex_);
    attemptsWithoutPage_.erase(identifier);
}

bool OLDownloadZipManager::mayDownload(const std::string& url, const std::string& identifier) {
    auto parsed = platform::net::Url::parse(url);
    if (!parsed) {
        OL_LOG_DEV("template package of %@ not downloaded: the URL does not parse", identifier);
        return false;
    }
    // Packages become pages that run in the application: they come over https only.
    if (parsed->scheme != "https") {
        OL_LOG_DEV("template package of %@ not downloaded: only https URLs are fetched (%@)", identifier,
                   OLAPIManager::maskedForConsole(url));
        return false;
    }
    // An attempt counts from its start until its package is unpacked with its
    // page: what keeps failing stops, what succeeds may be fetched again.
    platform::MutexLock lock(mutex_);
    int& attempts = attemptsWithoutPage_[identifier];
    if (attempts >= kMaxAttemptsWithoutPage) {
        OL_LOG_DEV("template package of %@ not downloaded again: %@ attempts gave no page", identifier, attempts);
        return false;
    }
    ++attempts;
    return true;
}

void OLDownloadZipManager::downloadZipAtUrlString(const std::string& url, const std::string& identifier) {
    if (!mayDownload(url, identifier)) return;
    auto task = sessionBackground_->downloadTaskWithURL(url);
    // The background callbacks receive only the task, so the campaign identifier travels in its
    // description.
    task->setTaskDescription(identifier);
    shouldStartDownloadTask(task);
}

void OLDownloadZipManager::getZipAtUrl(const std::string& url, const std::string& identifier) {
    if (!mayDownload(url, identifier)) return;
    shouldStartDownloadTask(session_->downloadTaskWithURL(url, foregroundCompletion(identifier)));
}

platform::net::DownloadCompletion OLDownloadZipManager::foregroundCompletion(std::string identifier) {
    auto self = shared_from_this();
    return [self, identifier](const std::optional<std::string>& location, const std::optional<URLResponse>& response,
                              const std::optional<Error>& error) {
        OL_ASSERT_MAIN_THREAD();
        if (error) {
            reportRefusal(identifier, error);
            auto resume = resumeDataOf(error);
            if (self->count_ < kMaxResumes && resume) {
                self->shouldStartDownloadTask(
                    self->session_->downloadTaskWithResumeData(*resume, self->foregroundCompletion(identifier)));
                ++self->count_;
            }
            return;
        }
        if (!location) {
            platform::SystemLog::write(kNotZipLine);
            return;
        }
        if (!acceptable(response)) return;
        self->count_ = 0;
        if (auto d = self->delegate()) d->handleSuccesDownloadZipForCampaignIdentifier(identifier, *location, true);
    };
}

bool OLDownloadZipManager::acceptable(const std::optional<URLResponse>& response) {
    if (!response || response->MIMEType != kZipMIMEType) {
        platform::SystemLog::write(kNotZipLine);
        return false;
    }
    // An error page is never a package, whatever type it claims.
    if (response->statusCode < 200 || response->statusCode > 299) {
        platform::SystemLog::write("InApp download error: answer with status " + std::to_string(response->statusCode));
        return false;
    }
    // The https rule holds for where the package came from, not only for the
    // URL asked: whatever the transfer followed, the last hop is checked too.
    auto final = platform::net::Url::parse(response->url);
    if (!final || final->scheme != "https") {
        platform::SystemLog::write("InApp download error: package not received over https (" +
                                   platform::net::withoutQuery(response->url) + ")");
        return false;
    }
    return true;
}

void OLDownloadZipManager::reportRefusal(const std::string& identifier, const std::optional<Error>& error) {
    if (!error) return;
    if (error->code == platform::url_error::DataLengthExceedsMaximum)
        OL_LOG("template package of %@ refused: larger than %@ bytes, the download was stopped and discarded",
               identifier, std::to_string(kMaxPackageBytes));
    else if (error->code == platform::url_error::InsecureRedirect)
        OL_LOG("template package of %@ refused: its download was redirected away from https", identifier);
}

void OLDownloadZipManager::shouldStartDownloadTask(const TaskPtr& task) { testNetworkThenStart(task, 0); }

void OLDownloadZipManager::testNetworkThenStart(TaskPtr task, int testsMade) {
    if (!task) return;
    auto self = shared_from_this();
    queue_->async([self, task, testsMade] {
        OL_ASSERT_ON_QUEUE(*self->queue_);
        if (OLAPIManager::sharedAPIManager()->checkNetworkConnection()) {
            task->resume();
            return;
        }
        if (testsMade + 1 >= kMaxNetworkTests) {
            OL_LOG_DEV("template download %@ given up: no network after %@ tests",
                       OLAPIManager::maskedForConsole(task->originalURL()), testsMade + 1);
            return;
        }
        self->timeToWait_.store(30);
        self->queue_->after(self->timeToWait_.load(), [self, task, testsMade] { self->testNetworkThenStart(task, testsMade + 1); });
    });
}

void OLDownloadZipManager::didFinishDownloadingToURL(URLSession&, URLSessionDownloadTask& task,
                                                     const std::string& location) {
    if (location.empty() || !acceptable(task.response())) return;
    // The delegate is called before this method returns, since a URL session removes the temporary
    // file afterwards; it has to move or read the file during the call.
    if (auto d = delegate()) d->handleSuccesDownloadZipForCampaignIdentifier(task.taskDescription(), location, false);
}

void OLDownloadZipManager::didCompleteWithError(URLSession& session, URLSessionDownloadTask& task,
                                                const std::optional<Error>& error) {
    reportRefusal(task.taskDescription(), error);
    int resumes = 0;
    {
        platform::MutexLock lock(mutex_);
        auto it = resumesOfTask_.find(task.taskIdentifier());
        if (it != resumesOfTask_.end()) {
            resumes = it->second;
            resumesOfTask_.erase(it);
        }
    }
    auto resume = resumeDataOf(error);
    if (!resume) return;
    if (resumes >= kMaxResumes) {
        OL_LOG_DEV("template prefetch of %@ given up after %@ resumes", task.taskDescription(), resumes);
        return;
    }
    auto next = session.downloadTaskWithResumeData(*resume);
    next->setTaskDescription(task.taskDescription());
    {
        platform::MutexLock lock(mutex_);
        resumesOfTask_[next->taskIdentifier()] = resumes + 1;
    }
    shouldStartDownloadTask(next);
}

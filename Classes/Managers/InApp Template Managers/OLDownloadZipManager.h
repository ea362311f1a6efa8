// Downloads of template packages. A prefetch runs in the background session
// "OLDownloadZipBackground" and its package is unpacked on arrival without
// being shown; a foreground download runs when a campaign is about to be shown
// and its package is missing. Every task waits for the network first (tested
// on the serial queue "OLDownloadZipQueue", again every 30 s), only https URLs
// are fetched, and only a 2xx answer of type "application/zip" that came over
// https to the end reaches the delegate, while the downloaded file still
// exists. A download stops once it passes kMaxPackageBytes and is discarded.
//
// Bounded: at most kMaxAttemptsWithoutPage attempts in a row per campaign
// and process that give it no page (a package unpacked with its page starts
// the count again), kMaxNetworkTests network tests per task, and kMaxResumes
// resumes (in all for foreground downloads until one succeeds; per prefetch).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Platform/Dispatch.h"
#include "Platform/Mutex.h"
#include "Platform/UrlSession.h"

// Receives accepted packages. The file at `location` is removed once the call returns.
class OLDownloadZipDelegate {
public:
    virtual ~OLDownloadZipDelegate() = default;
    // `forceDisplay`: true for a foreground download (show after unpacking), false for a prefetch.
    virtual void handleSuccesDownloadZipForCampaignIdentifier(const std::string& identifier,
                                                              const std::string& location, bool forceDisplay) = 0;
};

class OLDownloadZipManager : public platform::net::URLSessionDownloadDelegate,
                             public std::enable_shared_from_this<OLDownloadZipManager> {
public:
    using Ptr = std::shared_ptr<OLDownloadZipManager>;
    using TaskPtr = std::shared_ptr<platform::net::URLSessionDownloadTask>;

    static constexpr const char* kBackgroundSessionIdentifier = "OLDownloadZipBackground";
    static constexpr const char* kQueueLabel = "OLDownloadZipQueue";
    static constexpr const char* kZipMIMEType = "application/zip";
    static constexpr int kMaxAttemptsWithoutPage = 3;
    static constexpr int kMaxNetworkTests = 20;
    static constexpr int kMaxResumes = 3;
    // Twice the unpacked cap of a package: no real package comes near it.
    static constexpr long long kMaxPackageBytes = 128ll * 1024 * 1024;

    static Ptr sharedZipManager();
    OLDownloadZipManager();

    std::shared_ptr<OLDownloadZipDelegate> delegate() const;
    void setDelegate(std::weak_ptr<OLDownloadZipDelegate> delegate);

    // A prefetch (any thread).
    void downloadZipAtUrlString(const std::string& url, const std::string& identifier);
    // A foreground download (any thread); its completion runs on the main queue.
    void getZipAtUrl(const std::string& url, const std::string& identifier);
    // Starts a created task once the network is reachable.
    void shouldStartDownloadTask(const TaskPtr& task);

    // The background session's callbacks (its delegate queue).
    bool respondsTo(Operation) const override { return true; }
    void didFinishDownloadingToURL(platform::net::URLSession& session, platform::net::URLSessionDownloadTask& task,
                                   const std::string& location) override;
    void didCompleteWithError(platform::net::URLSession& session, platform::net::URLSessionDownloadTask& task,
                              const std::optional<platform::Error>& error) override;

    // Foreground resumes made since the last successful foreground download (main queue).
    std::int64_t count() const { return count_; }
    double timeToWait() const { return timeToWait_.load(); }
    std::shared_ptr<platform::net::URLSession> sessionBackground() const { return sessionBackground_; }
    std::shared_ptr<platform::net::URLSession> session() const { return session_; }
    // The delegate unpacked the campaign's package with its page.
    void packageUnpacked(const std::string& identifier);
    // The completion handling of a foreground task for a campaign (main queue).
    platform::net::DownloadCompletion foregroundCompletion(std::string identifier);
    // Whether an answer may be unpacked (a 2xx zip whose final URL is https);
    // writes the system-log line otherwise.
    static bool acceptable(const std::optional<platform::net::URLResponse>& response);

private:
    // Tests read the attempts without a page through this view (tests/support).
    friend struct OLDownloadZipManagerTestView;
    void start();
    // Checks the URL and the campaign's download budget; false refuses the download.
    bool mayDownload(const std::string& url, const std::string& identifier);
    void testNetworkThenStart(TaskPtr task, int testsMade);
    // Says in the console why a download failed when it was refused rather than cut off.
    static void reportRefusal(const std::string& identifier, const std::optional<platform::Error>& error);

    std::shared_ptr<platform::net::URLSessionConfiguration> sessionConfigurationBackground_;
    std::shared_ptr<platform::net::URLSession> sessionBackground_;
    std::shared_ptr<platform::net::URLSessionConfiguration> sessionConfiguration_;
    std::shared_ptr<platform::net::URLSession> session_;
    std::shared_ptr<platform::dispatch::Queue> queue_;
    std::int64_t count_ = 0;
    std::atomic<double> timeToWait_{30};

    mutable platform::Mutex mutex_;
    std::weak_ptr<OLDownloadZipDelegate> delegate_ OL_GUARDED_BY(mutex_);
    // Download attempts of each campaign since its package was last unpacked with its page.
    std::map<std::string, int> attemptsWithoutPage_ OL_GUARDED_BY(mutex_);
    std::map<long, int> resumesOfTask_ OL_GUARDED_BY(mutex_);  // background tasks made from resume data
};

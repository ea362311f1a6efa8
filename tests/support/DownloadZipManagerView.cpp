/*
 * Reads one campaign's counter from the shared manager while holding that manager's own mutex; an
 * identifier without an entry gives 0 and adds none.
 */
#include "support/DownloadZipManagerView.h"

#include "Managers/InApp Template Managers/OLDownloadZipManager.h"

int OLDownloadZipManagerTestView::attemptsWithoutPage(const std::string& identifier) {
    auto manager = OLDownloadZipManager::sharedZipManager();
    platform::MutexLock lock(manager->mutex_);
    auto it = manager->attemptsWithoutPage_.find(identifier);
    return it == manager->attemptsWithoutPage_.end() ? 0 : it->second;
}

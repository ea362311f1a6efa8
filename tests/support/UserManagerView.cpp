/*
 * Runs the given work synchronously on the shared user manager's private queue.
 */
#include "support/UserManagerView.h"

#include "Managers/OLUserManager.h"

void OLUserManagerTestView::runOnAttributeQueue(const std::function<void()>& work) {
    OLUserManager::sharedUserManager()->queue_->sync(work);
}

#include "Managers/OLContextManager.h"

std::shared_ptr<OLContextManager> OLContextManager::manager() {
    // Made once and never released: nothing of the library runs at process exit.
    static auto* instance = new std::shared_ptr<OLContextManager>(std::make_shared<OLContextManager>());
    return *instance;
}

// A sandboxed test with the loopback backend running and the API client
// pointed at it.
#pragma once

#include <memory>

#include "Managers/OLGeneralManager.h"
#include "Platform/Reachability.h"
#include "Services/OLAPIManager.h"
#include "Platform/UrlLoading.h"
#include "backend/Backend.h"
#include "support/Fixture.h"

namespace oltest {

// Gives each test a running plain HTTP backend, created after the sandbox because its authority
// directory lies inside it. A test can call startBackend again to replace it, for example with an
// HTTPS one; the loader and the shared API manager are then pointed at the new one.
class BackendTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        startBackend(false);
    }
    void TearDown() override {
        SandboxTest::TearDown();
        if (backend_) backend_->stop();
        platform::net::setExtraCAFile("");
    }
    void startBackend(bool https) {
        if (backend_) backend_->stop();
        olbackend::Options o;
        o.https = https;
        backend_ = std::make_unique<olbackend::Backend>(o);
        backend_->setAuthorityDirectory(sandbox_.string());
        // A failed start returns from this function only, before the authority file and API
        // environment are changed.
        ASSERT_TRUE(backend_->start());
        platform::net::setExtraCAFile(backend_->authorityFile());
        api()->setAPIEnvironment("", backend_->apiDomain(), backend_->protocol());
    }
    static std::shared_ptr<OLAPIManager> api() { return OLAPIManager::sharedAPIManager(); }
    std::string domain() const { return backend_->apiDomain(); }
    std::unique_ptr<olbackend::Backend> backend_;
};

}  // namespace oltest

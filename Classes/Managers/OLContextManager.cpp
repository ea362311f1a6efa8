/*
 * Answers questions about the device and the environment, computing the device identifier and the
 * API context once and keeping them for the process. Both cached values sit behind one mutex,
 * while the debug flag is atomic and can be read without it. The identifier comes from the
 * keychain, and the status of that search decides whether a new one may be stored.
 */
#include "Managers/OLContextManager.h"

#include "Platform/Device.h"
#include "Managers/OLConsoleLogManager.h"
#include "Managers/OLKeychainManager.h"
#include "Platform/Uuid.h"

const char* const OLKeychainDeviceIdIdentifier = "OLKeychainDeviceIdIdentifier";
const char* const OLUserInterfaceIdiomPad = "pad";
const char* const OLUserInterfaceIdiomPhone = "phone";

namespace {
std::string text(const ::platform::Data& d) { return std::string(d.begin(), d.end()); }
}  // namespace

std::shared_ptr<OLContextManager> OLContextManager::manager() {
    // Made once and never released: nothing of the library runs at process exit.
    static auto* instance = new std::shared_ptr<OLContextManager>(std::make_shared<OLContextManager>());
    return *instance;
}

std::string OLContextManager::deviceId() {
    // Held across the keychain search and the creation, so two threads asking at once cannot each
    // make an identifier.
    platform::MutexLock lock(mutex_);
    // A temporary identifier made below is kept here too, so it stays in use until the process
    // ends; the next launch searches the keychain again.
    if (deviceId_) return *deviceId_;
    ::platform::KeychainStatus status = ::platform::KeychainStatus::Success;
    auto stored = OLKeychainManager::searchKeychainCopyMatching(OLKeychainDeviceIdIdentifier, &status);
    if (stored) {
        deviceId_ = text(*stored);
        OL_LOG_DEV("got the device id from the keychain ! %@", *deviceId_);
        // Items stored with an older accessibility become readable while the device is locked.
        OLKeychainManager::updateKeychainValue(*deviceId_, OLKeychainDeviceIdIdentifier);
    } else if (status == ::platform::KeychainStatus::ItemNotFound) {
        deviceId_ = ::platform::makeUUIDString();
        OL_LOG_DEV("created new device id %@", *deviceId_);
        OLKeychainManager::createKeychainValue(*deviceId_, OLKeychainDeviceIdIdentifier);
    } else {
        // The item may well exist but cannot be read now (a locked device):
        // storing a new identity would replace the device's one for good.
        deviceId_ = ::platform::makeUUIDString();
        OL_LOG_DEV("keychain not readable, using a temporary device id %@", *deviceId_);
    }
    return *deviceId_;
}

std::optional<std::string> OLContextManager::deviceIdForContext(std::int64_t context) {
    // deviceId() takes mutex_ itself, so it is called before the lock below.
    if (context == 0) return deviceId();
    platform::MutexLock lock(mutex_);
    auto stored = OLKeychainManager::searchKeychainCopyMatching(OLKeychainDeviceIdIdentifier);
    // No status is requested, so an absent item and an unreadable one both give nullopt. Nothing
    // is created for such a context.
    if (!stored) return std::nullopt;
    std::string id = text(*stored);
    OL_LOG_DEV("got the device id from the keychain ! %@", id);
    return id;
}

std::string OLContextManager::APIContext() {
    std::string context;
    {
        platform::MutexLock lock(mutex_);
        // The debug flag counts only at the first call; setIsDebug has no effect on the context
        // afterwards. The two model names are processor architectures, as a simulator on an Intel
        // host reports them: "x86_64" gives "DEV" even with the flag off.
        if (!apiContext_) {
            auto model = platform();
            apiContext_ = (isDebug() || model == "i386" || model == "x86_64") ? "DEV" : "PROD";
        }
        context = *apiContext_;
    }
    OL_LOG_DEV("api context is %@", context);
    return context;
}

std::string OLContextManager::platform() { return ::platform::Device::current().hardwareModel(); }

std::string OLContextManager::userInterfaceIdiom() {
    // Whatever idiom is not "pad" is reported as "phone".
    return ::platform::Device::current().interfaceIdiom() == "pad" ? OLUserInterfaceIdiomPad : OLUserInterfaceIdiomPhone;
}

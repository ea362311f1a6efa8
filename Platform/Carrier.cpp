/*
 * Holds one process-wide optional carrier, empty until the testing setter fills it, with reader
 * and setter sharing a mutex.
 */
#include "Platform/Carrier.h"


#include "Platform/Mutex.h"
#include "Platform/testing/Device.h"

namespace platform {

namespace {
platform::Mutex g_mutex;
// The pointer stays fixed; the mutex guards what it points to.
std::optional<CarrierCodes>* g_codes OL_PT_GUARDED_BY(g_mutex) = new std::optional<CarrierCodes>;
}  // namespace

std::optional<CarrierCodes> Carrier::subscriber() {
    platform::MutexLock lock(g_mutex);
    return *g_codes;
}

namespace testing {

void setCarrier(std::optional<CarrierCodes> codes) {
    platform::MutexLock lock(g_mutex);
    *g_codes = std::move(codes);
}

}  // namespace testing

}  // namespace platform

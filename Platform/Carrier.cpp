/*
 * Keeps one optional pair of carrier codes behind a mutex; the testing setter replaces it whole,
 * and subscriber() returns a copy, empty until one is set.
 */
#include "Platform/Carrier.h"

#include <mutex>

#include "Platform/testing/Device.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::optional<CarrierCodes>* g_codes = new std::optional<CarrierCodes>;
}  // namespace

std::optional<CarrierCodes> Carrier::subscriber() {
    std::lock_guard lock(g_mutex);
    return *g_codes;
}

namespace testing {

void setCarrier(std::optional<CarrierCodes> codes) {
    std::lock_guard lock(g_mutex);
    *g_codes = std::move(codes);
}

}  // namespace testing

}  // namespace platform

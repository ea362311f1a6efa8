/*
 * Reports how many exchanges have started and holds back answers from hosts with a chosen prefix.
 * An installed hook waits on a gate kept in shared state; releasing opens that gate and installs a
 * closed one for later answers.
 */
#include "Platform/testing/UrlLoading.h"

#include <mutex>

#include "Platform/Dispatch.h"
#include "Platform/UrlLoadingHooks.h"

namespace platform::testing {

long sentRequestCount() { return net::detail::startedExchangeCount(); }

struct HeldUrlAnswers::State {
    std::string prefix;
    mutable std::mutex m;
    std::shared_ptr<dispatch::Gate> gate = std::make_shared<dispatch::Gate>(false);
    std::size_t held = 0;
};

HeldUrlAnswers::HeldUrlAnswers(std::string hostPrefix) : state_(std::make_shared<State>()) {
    state_->prefix = std::move(hostPrefix);
    // The hook captures the state, not `this`, so a waiting answer can outlive the holder.
    net::detail::setAnswerHook([state = state_](const net::UrlRequest& request, const net::UrlResponse&) {
        auto url = net::Url::parse(request.url);
        if (!url || url->host.rfind(state->prefix, 0) != 0) return;
        std::shared_ptr<dispatch::Gate> gate;
        {
            // The lock ends before the wait; otherwise release() could never get the mutex to open
            // the gate.
            std::lock_guard lock(state->m);
            gate = state->gate;
            ++state->held;
        }
        // Effectively unbounded in clock time; the gate's own real-time safety net still applies.
        gate->wait(1e9);
    });
}

HeldUrlAnswers::~HeldUrlAnswers() {
    net::detail::setAnswerHook(nullptr);
    std::lock_guard lock(state_->m);
    state_->gate->open();
}

std::size_t HeldUrlAnswers::heldCount() const {
    std::lock_guard lock(state_->m);
    return state_->held;
}

void HeldUrlAnswers::release() {
    std::lock_guard lock(state_->m);
    state_->gate->open();
    state_->gate = std::make_shared<dispatch::Gate>(false);
    state_->held = 0;
}

}  // namespace platform::testing

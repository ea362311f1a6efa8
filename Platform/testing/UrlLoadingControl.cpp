/*
 * Keeps one process-wide answer hook and builds on it a holder that blocks answers from hosts with
 * a chosen prefix. URL loading calls the hook per finished exchange; a matching one is counted and
 * waits on the current gate until release or destruction opens it.
 */
#include "Platform/testing/UrlLoadingControl.h"

#include <mutex>

#include "Platform/Dispatch.h"

namespace platform::testing {

namespace detail {
namespace {
std::mutex g_hookMutex;
std::shared_ptr<AnswerHook> g_hook;
}  // namespace

void setAnswerHook(AnswerHook hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = hook ? std::make_shared<AnswerHook>(std::move(hook)) : nullptr;
}

void runAnswerHook(const net::UrlRequest& request, const net::UrlResponse& response) {
    std::shared_ptr<AnswerHook> hook;
    {
        std::lock_guard lock(g_hookMutex);
        // Only the pointer is copied under the lock. The hook may block for long, and
        // setAnswerHook must still be able to replace it meanwhile; the copy keeps the running
        // function alive.
        hook = g_hook;
    }
    if (hook) (*hook)(request, response);
}
}  // namespace detail

struct HeldUrlAnswers::State {
    std::string prefix;
    mutable std::mutex m;
    std::shared_ptr<dispatch::Gate> gate = std::make_shared<dispatch::Gate>(false);
    std::size_t held = 0;
};

HeldUrlAnswers::HeldUrlAnswers(std::string hostPrefix) : state_(std::make_shared<State>()) {
    state_->prefix = std::move(hostPrefix);
    detail::setAnswerHook([state = state_](const net::UrlRequest& request, const net::UrlResponse&) {
        auto url = net::Url::parse(request.url);
        if (!url || url->host.rfind(state->prefix, 0) != 0) return;
        std::shared_ptr<dispatch::Gate> gate;
        {
            std::lock_guard lock(state->m);
            gate = state->gate;
            ++state->held;
        }
        // Effectively unbounded in clock time; the gate's own real-time safety net still applies.
        gate->wait(1e9);
    });
}

HeldUrlAnswers::~HeldUrlAnswers() {
    detail::setAnswerHook(nullptr);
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
    // Answers already waiting hold the old, opened gate; later ones meet this closed one.
    state_->gate = std::make_shared<dispatch::Gate>(false);
    state_->held = 0;
}

}  // namespace platform::testing

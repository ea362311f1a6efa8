// Test control of URL loading: holds the answers to requests for chosen hosts
// in the client, after the exchange, until the test lets them through. A held
// thread waits on a gate, so `runUntilIdle` and `advanceClock` treat it as idle.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Platform/UrlLoading.h"

namespace platform::testing {

class HeldUrlAnswers {
public:
    // Holds answers to requests whose host begins with `hostPrefix` ("sor-").
    // One holder at a time.
    explicit HeldUrlAnswers(std::string hostPrefix);
    // Lets everything through and stops holding.
    ~HeldUrlAnswers();
    HeldUrlAnswers(const HeldUrlAnswers&) = delete;
    HeldUrlAnswers& operator=(const HeldUrlAnswers&) = delete;

    // Answers waiting now.
    std::size_t heldCount() const;
    // Lets the waiting answers through; later ones are held again.
    void release();

    struct State;

private:
    std::shared_ptr<State> state_;
};

namespace detail {
// Called by URL loading with every finished exchange (before the caller sees it).
using AnswerHook = std::function<void(const net::UrlRequest&, const net::UrlResponse&)>;
void setAnswerHook(AnswerHook hook);
void runAnswerHook(const net::UrlRequest& request, const net::UrlResponse& response);
}  // namespace detail

}  // namespace platform::testing

// URL-loading controls: the request counter, and answers held in the client.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

// Number of requests handed to the transport so far (tests check that nothing
// left before it should).
long sentRequestCount();

// Holds the answers to requests for chosen hosts in the client, after the
// exchange, until the test lets them through. A held thread waits on a gate,
// so `runUntilIdle` and `advanceClock` treat it as idle.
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

}  // namespace platform::testing

// The call-once checker of the completions the simulated system hands out
// (background fetch, URL-session events, notification actions, presentation
// and response completions). Each handed-out completion is recorded; a test
// asserts it was called exactly once, and every completion called twice or
// never is listed by completionsNotCalledExactlyOnce().
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/testing/TestingOnly.h"

namespace platform::testing {

class CompletionRecord {
public:
    explicit CompletionRecord(std::string label) : label_(std::move(label)) {}
    const std::string& label() const { return label_; }
    // Records one call (with the result the completion takes, if any).
    void called(std::optional<long> result = std::nullopt);
    int calls() const;
    bool calledExactlyOnce() const { return calls() == 1; }
    // The results of every call, in order.
    std::vector<long> results() const;
    // The result of the first call; nullopt when not called or without result.
    std::optional<long> firstResult() const;

private:
    std::string label_;
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::vector<long> results_;
};
using CompletionRecordPtr = std::shared_ptr<CompletionRecord>;

// A new record, kept in the process's list of handed-out completions.
CompletionRecordPtr recordCompletion(const std::string& label);
// The handed-out completions called twice or more, or never (so far).
std::vector<CompletionRecordPtr> completionsNotCalledExactlyOnce();

}  // namespace platform::testing

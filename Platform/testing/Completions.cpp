/*
 * Counts how often each completion is called and keeps the results passed to it. recordCompletion
 * puts a new record in a process-wide ledger, handlers report through called(), and the ledger is
 * scanned for records whose count is not one.
 */
#include "Platform/testing/Completions.h"

#include "Platform/SystemLog.h"

namespace platform::testing {

namespace {

struct Ledger {
    std::mutex mutex;
    std::vector<CompletionRecordPtr> records;
};

Ledger& ledger() {
    // Allocated once and never freed, so it stays usable while static objects are destroyed at
    // exit.
    static auto* l = new Ledger;
    return *l;
}

}  // namespace

void CompletionRecord::called(std::optional<long> result) {
    int calls;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock so the log write runs unlocked; just one caller sees 2, so a third
        // call logs nothing.
        calls = ++calls_;
        if (result) results_.push_back(*result);
    }
    // A double call is a fault of whoever was handed the completion.
    if (calls == 2) SystemLog::write("completion called more than once: " + label_);
}

int CompletionRecord::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<long> CompletionRecord::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

std::optional<long> CompletionRecord::firstResult() const {
    std::lock_guard lock(mutex_);
    if (results_.empty()) return std::nullopt;
    return results_.front();
}

CompletionRecordPtr recordCompletion(const std::string& label) {
    auto record = std::make_shared<CompletionRecord>(label);
    std::lock_guard lock(ledger().mutex);
    ledger().records.push_back(record);
    return record;
}

std::vector<CompletionRecordPtr> completionsNotCalledExactlyOnce() {
    std::lock_guard lock(ledger().mutex);
    std::vector<CompletionRecordPtr> out;
    for (auto& r : ledger().records)
        if (!r->calledExactlyOnce()) out.push_back(r);
    return out;
}

}  // namespace platform::testing

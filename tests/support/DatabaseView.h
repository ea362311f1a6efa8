// What tests and benchmarks read of the campaign store's work: the statements
// its database queue runs, as SQLite itself counts them.
#pragma once

#include <cstdint>

struct OLDatabaseTestView {
    // Statements the store's database queue has run since the first call (a
    // trace on the queue's connection). Compare two readings. Never from
    // inside a database access.
    static std::uint64_t statementCount();
};

#include "support/DatabaseView.h"

#include <sqlite3.h>

#include <atomic>

#include "Managers/OLDatabaseManager.h"

namespace {

std::atomic<std::uint64_t> g_statements{0};

int countStatement(unsigned, void*, void*, void*) {
    g_statements.fetch_add(1);
    return 0;
}

}  // namespace

std::uint64_t OLDatabaseTestView::statementCount() {
    // Set on every reading: the queue's connection may be a new one. The
    // access itself runs no statement.
    OLDatabaseManager::executeInDatabase(
        [](platform::Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, countStatement, nullptr); });
    return g_statements.load();
}

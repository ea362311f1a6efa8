/*
 * Runs SQL over one SQLite connection and turns rows into platform values. A statement is compiled
 * by prepare, which also clears the last error, and then has its arguments bound. Updates are
 * stepped to their end and finalized at once, while a query passes its statement to a ResultSet
 * that steps it row by row. Failures land in a single last-error record, so read it before running
 * another statement. DatabaseQueue puts a connection behind a serial queue, where callbacks use it
 * one at a time.
 */
#include "Platform/Database.h"

#include <sqlite3.h>

#include <cstdio>

#include "Platform/Clock.h"
#include "Platform/Dispatch.h"
#include "Platform/Json.h"
#include "Platform/SystemLog.h"

namespace platform {

std::string DatabaseError::description() const {
    return "Error Domain=platform.database Code=" + std::to_string(code) + " \"" + message + "\"";
}

// ---------------------------------------------------------------- ResultSet

ResultSet::~ResultSet() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// Returns false both at the end and on a failure. A non-zero lastErrorCode() after the loop tells
// them apart, as long as no other statement ran on the connection meanwhile.
bool ResultSet::next() {
    if (!stmt_) return false;
    db_->checkOwner();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
        db_->recordSqliteError();
        // The SQL text belongs to the statement, so it has to be logged before the finalize below.
        db_->logError(sqlite3_sql(stmt_) ? sqlite3_sql(stmt_) : "");
    }
    // Finalizing at the end frees SQLite's read lock early. With stmt_ null, further calls return
    // false and the column accessors answer empty values or 0.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return false;
}

int ResultSet::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string ResultSet::columnName(int index) const {
    if (!stmt_) return {};
    const char* n = sqlite3_column_name(stmt_, index);
    return n ? n : "";
}

Value ResultSet::valueAt(int index) const {
    if (!stmt_ || index < 0 || index >= sqlite3_column_count(stmt_)) return {};
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(stmt_, index)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, index));
        case SQLITE_TEXT: {
            // The text is fetched before its byte count, since the count describes the fetched
            // form. Using the count instead of the terminator keeps embedded zero bytes.
            auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
            int n = sqlite3_column_bytes(stmt_, index);
            return Value(std::string(t ? t : "", t ? static_cast<std::size_t>(n) : 0));
        }
        case SQLITE_BLOB: {
            // SQLite answers a null pointer for a zero-length blob; its length is then 0, so the
            // range is empty and the result is empty data, not a null value.
            auto* b = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
            int n = sqlite3_column_bytes(stmt_, index);
            return Value(Data(b, b + n));
        }
        default: return {};
    }
}

Dictionary ResultSet::resultDictionary() const {
    Dictionary row;
    int n = columnCount();
    for (int i = 0; i < n; ++i) {
        Value v = valueAt(i);
        // When two columns share a name, the later non-NULL one wins: id columns holding 1 and 2
        // give 2, but 1 and NULL give 1.
        if (!v.isNull()) row[columnName(i)] = std::move(v);
    }
    return row;
}

// Takes the first column whose name matches, ignoring ASCII case. Numbers are converted to text by
// SQLite, so an integer 42 comes back as "42".
std::optional<std::string> ResultSet::stringForColumn(const std::string& name) const {
    int n = columnCount();
    for (int i = 0; i < n; ++i) {
        if (sqlite3_stricmp(columnName(i).c_str(), name.c_str()) != 0) continue;
        if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
        auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }
    return std::nullopt;
}

// A result of 0 is ambiguous: it also stands for NULL, an index out of range and a finished result
// set. SQLite converts text by its leading digits, so "12abc" gives 12.
std::int64_t ResultSet::longLongIntForColumnIndex(int index) const {
    if (!stmt_ || index < 0 || index >= columnCount()) return 0;
    return sqlite3_column_int64(stmt_, index);
}

// ---------------------------------------------------------------- Database

Database::Database(std::optional<std::string> path) : path_(std::move(path)) {}

Database::~Database() { close(); }

int Database::busyHandler(void*, int count) {
    const int maxTries = static_cast<int>(kBusyMaxSeconds / kBusySleepSeconds + 0.5);
    if (count >= maxTries) return 0;
    Clock::sleep(kBusySleepSeconds);
    return 1;
}

bool Database::open() { return openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); }

bool Database::openWithFlags(int flags) {
    // An open connection is kept as it is, and the new flags are ignored.
    if (db_) return true;
    std::string file = path_ ? *path_ : std::string(":memory:");
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        recordError(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        if (logsErrors_) SystemLog::write("error opening!: " + std::to_string(rc));
        // SQLite usually hands out a handle even when opening fails. It carries the error message
        // read above and must still be closed.
        if (handle) sqlite3_close(handle);
        return false;
    }
    db_ = handle;
    // Keeps error codes to the primary ones: a broken unique constraint reports 19 and not the
    // extended 2067.
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_handler(db_, &Database::busyHandler, this);
    return true;
}

void Database::close() {
    if (!db_) return;
    // Statements still open belong to result sets that outlived their use.
    sqlite3_stmt* st = nullptr;
    while ((st = sqlite3_next_stmt(db_, nullptr)) != nullptr) sqlite3_finalize(st);
    sqlite3_close(db_);
    db_ = nullptr;
}

void Database::recordError(int code, std::string message) {
    lastError_.code = code;
    lastError_.message = std::move(message);
}

// Call this straight after the failing call: SQLite's code and message describe the most recent
// call on the connection, and a later one may replace them.
void Database::recordSqliteError() {
    if (db_) recordError(sqlite3_errcode(db_), sqlite3_errmsg(db_));
}

DatabaseError Database::lastError() const { return lastError_; }
int Database::lastErrorCode() const { return lastError_.code; }
std::string Database::lastErrorMessage() const { return lastError_.message; }
std::int64_t Database::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
// Statements other than INSERT, UPDATE and DELETE leave this count alone, so after a CREATE TABLE
// it still tells the earlier figure.
int Database::changes() const { return db_ ? sqlite3_changes(db_) : 0; }

std::int64_t Database::totalChanges() const { return db_ ? sqlite3_total_changes64(db_) : 0; }

// Prints lastError_, so the error must be recorded before this is called.
void Database::logError(const std::string& sql) {
    if (!logsErrors_) return;
    SystemLog::write("DB Error: " + std::to_string(lastError_.code) + " \"" + lastError_.message + "\"");
    SystemLog::write("DB Query: " + sql);
}

// Checks only in builds with OL_QUEUE_ASSERTS, where a call off the owning queue aborts. owner_
// stays null for a connection that no queue owns.
void Database::checkOwner() const {
#ifdef OL_QUEUE_ASSERTS
    if (owner_) owner_->assertHeld("a statement on the connection of a database queue");
#endif
}

// Compiles only the first statement of the text; whatever follows it is not run. Blank or
// comment-only SQL compiles to no statement, so the result is nullptr while the error code stays
// 0.
sqlite3_stmt* Database::prepare(const std::string& sql) {
    checkOwner();
    lastError_ = {};
    if (!db_) {
        recordError(SQLITE_MISUSE, "The database is not open");
        logError(sql);
        return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        recordSqliteError();
        logError(sql);
        if (stmt) sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

// Parameter indexes start at 1. A failure is recorded here but logged by the caller, which has the
// SQL text.
bool Database::bindValue(sqlite3_stmt* stmt, int index, const Value& value) {
    int rc = SQLITE_OK;
    switch (value.kind()) {
        case Value::Kind::Null: rc = sqlite3_bind_null(stmt, index); break;
        case Value::Kind::Bool:
        case Value::Kind::Int: rc = sqlite3_bind_int64(stmt, index, *value.intValue()); break;
        case Value::Kind::Double: rc = sqlite3_bind_double(stmt, index, *value.doubleValue()); break;
        case Value::Kind::String: {
            const auto& s = *value.string();
            // SQLITE_TRANSIENT makes SQLite copy the bytes. A query is stepped after its arguments
            // may be gone, as with the temporary arrays in tableExists and columnExists.
            rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            break;
        }
        case Value::Kind::Date: {
            // Stored dates are text of seconds since 1970.
            char buf[64];
            // Six decimals are written, so 1.5 seconds is stored as "1.500000".
            std::snprintf(buf, sizeof buf, "%f", value.date()->secondsSince1970);
            rc = sqlite3_bind_text(stmt, index, buf, -1, SQLITE_TRANSIENT);
            break;
        }
        case Value::Kind::Data: {
            const auto& d = *value.data();
            // A null pointer would bind SQL NULL, so empty data passes a non-null pointer to be
            // stored as a zero-length blob.
            rc = sqlite3_bind_blob(stmt, index, d.empty() ? "" : static_cast<const void*>(d.data()),
                                   static_cast<int>(d.size()), SQLITE_TRANSIENT);
            break;
        }
        case Value::Kind::Array:
        case Value::Kind::Dictionary: {
            // Containers are kept as their compact JSON text.
            auto text = json::write(value);
            if (!text) {
                recordError(SQLITE_MISMATCH, "Value cannot be stored: " + value.className());
                return false;
            }
            rc = sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            break;
        }
        case Value::Kind::Record:
            recordError(SQLITE_MISMATCH, "Value cannot be stored: " + value.className());
            return false;
    }
    if (rc != SQLITE_OK) {
        recordSqliteError();
        return false;
    }
    return true;
}

// The counts must match exactly and are compared before anything is bound: two "?" with one
// argument fail with SQLITE_RANGE.
bool Database::bindArguments(sqlite3_stmt* stmt, const Array& arguments) {
    int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(arguments.size())) {
        recordError(SQLITE_RANGE, "The bind count (" + std::to_string(arguments.size()) +
                                      ") is not correct for the number of variables (" + std::to_string(expected) +
                                      ")");
        return false;
    }
    for (int i = 0; i < expected; ++i)
        if (!bindValue(stmt, i + 1, arguments[static_cast<std::size_t>(i)])) return false;
    return true;
}

// Takes over the statement and finalizes it on success and failure alike, so callers must not use
// it afterwards.
bool Database::stepToEnd(sqlite3_stmt* stmt, const std::string& sql) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    bool ok = rc == SQLITE_DONE;
    if (!ok) {
        recordSqliteError();
        logError(sql);
    }
    sqlite3_finalize(stmt);
    return ok;
}

bool Database::executeUpdate(const std::string& sql, const Array& arguments) {
    sqlite3_stmt* stmt = prepare(sql);
    if (!stmt) return false;
    if (!bindArguments(stmt, arguments)) {
        logError(sql);
        sqlite3_finalize(stmt);
        return false;
    }
    return stepToEnd(stmt, sql);
}

// Here a parameter missing from the dictionary is bound as NULL and surplus entries are ignored,
// unlike the strict count for positional arguments.
bool Database::executeUpdate(const std::string& sql, const Dictionary& parameters) {
    sqlite3_stmt* stmt = prepare(sql);
    if (!stmt) return false;
    int n = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= n; ++i) {
        const char* name = sqlite3_bind_parameter_name(stmt, i);
        if (!name || !*name || name[0] == '?') {
            recordError(SQLITE_RANGE, "Positional parameter in a statement with named parameters");
            logError(sql);
            sqlite3_finalize(stmt);
            return false;
        }
        // Skips the one-character prefix: ":name", "@name" and "$name" all look up "name".
        auto it = parameters.find(name + 1);
        const Value& v = it == parameters.end() ? nullValue() : it->second;
        if (!bindValue(stmt, i, v)) {
            logError(sql);
            sqlite3_finalize(stmt);
            return false;
        }
    }
    return stepToEnd(stmt, sql);
}

// Nothing has been stepped when this returns, so errors while running the query show up in next()
// and not as nullptr.
std::unique_ptr<ResultSet> Database::executeQuery(const std::string& sql, const Array& arguments) {
    sqlite3_stmt* stmt = prepare(sql);
    if (!stmt) return nullptr;
    if (!bindArguments(stmt, arguments)) {
        logError(sql);
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return std::unique_ptr<ResultSet>(new ResultSet(this, stmt));
}

// Takes the lock at once, so waiting for another connection happens here and not at the first
// write. SQLite does not nest transactions: a second begin fails.
bool Database::beginExclusiveTransaction() { return executeUpdate("begin exclusive transaction"); }
bool Database::commit() { return executeUpdate("commit transaction"); }
bool Database::rollback() { return executeUpdate("rollback transaction"); }
// Asks SQLite instead of keeping a flag, because some errors make SQLite roll back by itself.
bool Database::isInTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

bool Database::tableExists(const std::string& table) {
    auto rs = executeQuery("select [sql] from sqlite_master where [type] = 'table' and lower(name) = lower(?)",
                           Array{Value(table)});
    return rs && rs->next();
}

bool Database::columnExists(const std::string& column, const std::string& table) {
    auto rs = executeQuery("select name from pragma_table_info(?) where lower(name) = lower(?)",
                           Array{Value(table), Value(column)});
    return rs && rs->next();
}

std::unique_ptr<ResultSet> Database::getSchema() {
    return executeQuery(
        "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL SELECT * FROM "
        "sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' ORDER BY tbl_name, type DESC, name");
}

std::unique_ptr<ResultSet> Database::getTableSchema(const std::string& table) {
    return executeQuery("SELECT * FROM pragma_table_info(?)", Array{Value(table)});
}

// ---------------------------------------------------------------- DatabaseQueue

DatabaseQueue::DatabaseQueue(std::string path, std::unique_ptr<Database> db, std::shared_ptr<dispatch::Queue> queue)
    : path_(std::move(path)), db_(std::move(db)), queue_(std::move(queue)) {}

DatabaseQueue::~DatabaseQueue() {
    // Close on the queue so no callback is cut short.
    if (queue_ && !queue_->isCurrent()) queue_->sync([this] { db_.reset(); });
}

std::shared_ptr<DatabaseQueue> DatabaseQueue::open(const std::string& path, const std::string& label) {
    auto db = std::make_unique<Database>(path);
    db->setLogsErrors(true);
    // Only the queue's thread ever uses this connection: SQLite's own mutex would add nothing.
    if (!db->openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX)) return nullptr;
    auto queue = dispatch::Queue::serial(label);
    // Set before any statement runs. Moving the shared pointer below leaves the queue at the same
    // address.
    db->owner_ = queue.get();
    return std::shared_ptr<DatabaseQueue>(new DatabaseQueue(path, std::move(db), std::move(queue)));
}

// Capturing by reference works because sync returns only after the block has run. ran stays false
// if an earlier callback closed the connection.
bool DatabaseQueue::inDatabase(const std::function<void(Database&)>& callback) {
    bool ran = false;
    bool entered = queue_->sync([&] {
        if (!db_ || !db_->isOpen()) return;
        callback(*db_);
        ran = true;
    });
    return entered && ran;
}

}  // namespace platform

// The database layer over SQLite 3: a connection on one file, statements with
// bound parameters, rows as dictionaries, exclusive transactions, schema tests,
// and the database queue (a second connection behind a serial queue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

namespace dispatch {
class Queue;
}

// SQLite's error code and message of a failed call.
struct DatabaseError {
    int code = 0;
    std::string message;
    std::string description() const;
};

class Database;

// Rows of one query. Lives no longer than its connection.
class ResultSet {
public:
    ~ResultSet();
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // Advances to the next row; false at the end or on an error.
    bool next();
    // The current row: column name to value; NULL columns are left out.
    Dictionary resultDictionary() const;
    int columnCount() const;
    std::string columnName(int index) const;
    // Text, integer, real number, data, or null for SQL NULL.
    Value valueAt(int index) const;
    // Text of a column found by name (case-insensitive); none for NULL or no such column.
    std::optional<std::string> stringForColumn(const std::string& name) const;
    std::int64_t longLongIntForColumnIndex(int index) const;

private:
    friend class Database;
    ResultSet(Database* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Database* db_;
    sqlite3_stmt* stmt_;
};

class Database {
public:
    // No path: an in-memory database; an empty path: SQLite's temporary database.
    explicit Database(std::optional<std::string> path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::optional<std::string>& path() const { return path_; }

    // Opens (and creates when missing) the file. False with lastError() on failure.
    bool open();
    bool openWithFlags(int sqliteFlags);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Statement errors go to the system log when on.
    void setLogsErrors(bool on) { logsErrors_ = on; }
    bool logsErrors() const { return logsErrors_; }

    // Runs a statement with positional arguments ("?"). Rows it answers are read and discarded.
    bool executeUpdate(const std::string& sql, const Array& arguments = {});
    // Runs a statement with named parameters (":name", "@name" or "$name") taken from the dictionary by name.
    bool executeUpdate(const std::string& sql, const Dictionary& parameters);
    // Runs a query; nullptr with lastError() on failure.
    std::unique_ptr<ResultSet> executeQuery(const std::string& sql, const Array& arguments = {});

    DatabaseError lastError() const;
    int lastErrorCode() const;
    std::string lastErrorMessage() const;
    std::int64_t lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    // Rows changed through this connection since it opened.
    std::int64_t totalChanges() const;

    bool beginExclusiveTransaction();
    bool commit();
    bool rollback();
    bool isInTransaction() const;

    // An exclusive transaction that rolls back when it goes out of scope uncommitted.
    class Transaction {
    public:
        explicit Transaction(Database& db) : db_(db), begun_(db.beginExclusiveTransaction()) {}
        ~Transaction() {
            if (begun_ && !done_) db_.rollback();
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        bool begun() const { return begun_; }
        bool commit() {
            if (!begun_ || done_) return false;
            done_ = true;
            if (db_.commit()) return true;
            db_.rollback();
            return false;
        }
        void rollback() {
            if (begun_ && !done_) db_.rollback();
            done_ = true;
        }

    private:
        Database& db_;
        bool begun_;
        bool done_ = false;
    };

    // Schema tests (table names compare case-insensitively, as SQLite's do).
    bool tableExists(const std::string& table);
    bool columnExists(const std::string& column, const std::string& table);
    // Rows "type", "name", "tbl_name" (and "rootpage", "sql") of every table and
    // index, temporary ones included, SQLite's own objects excluded.
    std::unique_ptr<ResultSet> getSchema();
    // SQLite's table_info rows of a table.
    std::unique_ptr<ResultSet> getTableSchema(const std::string& table);

    // The busy handler: on a locked file, retry every `kBusySleepSeconds` of
    // clock time (Clock::sleep) for at most `kBusyMaxSeconds`.
    static constexpr double kBusySleepSeconds = 0.05;
    static constexpr double kBusyMaxSeconds = 2.0;

    sqlite3* handle() const { return db_; }

private:
    friend class ResultSet;
    sqlite3_stmt* prepare(const std::string& sql);
    // Steps a statement to its end, discarding rows, then finalizes it.
    bool stepToEnd(sqlite3_stmt* stmt, const std::string& sql);
    bool bindArguments(sqlite3_stmt* stmt, const Array& arguments);
    bool bindValue(sqlite3_stmt* stmt, int index, const Value& value);
    void logError(const std::string& sql);
    static int busyHandler(void* self, int count);

    void recordError(int code, std::string message);
    void recordSqliteError();

    // The connection of a database queue is that queue's alone.
    friend class DatabaseQueue;
    void checkOwner() const;
    const dispatch::Queue* owner_ = nullptr;

    std::optional<std::string> path_;
    sqlite3* db_ = nullptr;
    bool logsErrors_ = false;
    DatabaseError lastError_;
};

// A connection behind a serial queue: one callback at a time, synchronously for the caller.
class DatabaseQueue {
public:
    // Opens the connection (error logging on, the busy handler set); nullptr when it cannot be opened.
    static std::shared_ptr<DatabaseQueue> open(const std::string& path, const std::string& label = "DatabaseQueue");
    ~DatabaseQueue();

    // Runs the callback on the queue and waits for it. False, without running it,
    // when the calling thread is already inside a callback of this queue (a nested
    // access would wait for itself) or the connection is gone.
    bool inDatabase(const std::function<void(Database&)>& callback);

    const std::string& path() const { return path_; }

private:
    DatabaseQueue(std::string path, std::unique_ptr<Database> db, std::shared_ptr<dispatch::Queue> queue);
    std::string path_;
    std::unique_ptr<Database> db_;
    std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace platform

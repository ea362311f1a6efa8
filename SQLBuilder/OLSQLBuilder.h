// SQL statements composed from a table, columns, a dictionary of values and a
// where text, run on a connection of the database layer. Every value travels
// as a positional parameter; identifiers are quoted where the statement takes
// a name from data. Keeps no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Database.h"
#include "Platform/Value.h"

// Declares one-call SQL operations on an SQLite connection: opening it, changing its schema, and
// inserting, counting, selecting, updating and deleting rows. Functions that touch a database are
// handed the connection, so its lifetime, and a transaction around several calls, belong to the
// caller. Row filters come in two forms: a dictionary of values to match, or a where text with the
// arguments for its placeholders. Where the return value reports failure, it is false, -1, none or
// nullptr, depending on the kind of answer, and an Error pointer can be passed along.
struct OLSQLBuilder {
    using Database = platform::Database;
    using Error = platform::DatabaseError;
    using Rows = std::vector<platform::Dictionary>;
    using Columns = std::optional<std::vector<std::string>>;
    using Text = std::optional<std::string>;

    // Connections: SQLite's temporary database (empty path) and an in-memory one (no path).
    static std::unique_ptr<Database> temporaryDatabase();
    // SQLite keeps such a database private to its connection and discards it on closing, so the
    // returned pointer must live as long as the data is needed.
    static std::unique_ptr<Database> inMemoryDatabase();
    static bool open(Database& db, Error* error = nullptr);
    static bool openWithFlags(Database& db, int flags, Error* error = nullptr);

    // Statements.
    static bool executeUpdate(Database& db, const std::string& sql, Error* error = nullptr);
    // `error` has no default here: a call with three arguments means the plain statement above,
    // and one with arguments must pass a pointer, if only nullptr.
    static bool executeUpdate(Database& db, const std::string& sql, const platform::Array& arguments, Error* error);
    static bool executeUpdate(Database& db, const std::string& sql, const platform::Dictionary& parameters,
                              Error* error);

    // Quoting and fragments.
    static std::string escapeIdentifier(const std::string& name);
    static std::string escapeString(const std::string& text);
    static std::string escapeValue(const platform::Value& value);
    static std::string listOfColumns(const Columns& columns);
    static std::string argumentTupleOfSize(std::size_t count);

    // Schema.
    static std::set<std::string> tableNames(Database& db);
    // The schema reads take no Error, so their answer carries no reason when a read goes wrong.
    static std::set<std::string> indexNamesOnTable(Database& db, const std::string& table);
    static platform::Dictionary tableSchema(Database& db, const std::string& table);
    static platform::Dictionary databaseSchema(Database& db);
    // Column definitions are texts or arrays of texts; anything else throws std::invalid_argument.
    static bool createTableWithName(Database& db, const std::string& name, const platform::Array& columns,
                                    const std::vector<std::string>& constraints, Error* error = nullptr);
    static bool renameTable(Database& db, const std::string& from, const std::string& to, Error* error = nullptr);
    static bool dropTableWithName(Database& db, const std::string& name, Error* error = nullptr);
    static bool dropTableIfExistsWithName(Database& db, const std::string& name, Error* error = nullptr);
    // The flag has to come with an error argument: a bare true in third place matches no overload,
    // because a bool does not convert to a pointer.
    static bool dropTableWithName(Database& db, const std::string& name, bool ifExists, Error* error);
    static bool createIndexWithName(Database& db, const std::string& name, const std::string& table,
                                    const std::vector<std::string>& columns, Error* error = nullptr);
    // SQLite refuses the index when rows already in the table repeat a combination of these
    // columns. NULLs count as different from each other and do not collide.
    static bool createUniqueIndexWithName(Database& db, const std::string& name, const std::string& table,
                                          const std::vector<std::string>& columns, Error* error = nullptr);
    static bool createIndexWithName(Database& db, const std::string& name, const std::string& table,
                                    const std::vector<std::string>& columns, bool unique, Error* error);
    static bool dropIndexWithName(Database& db, const std::string& name, Error* error = nullptr);
    // The definition comes before the table, and both are strings, so swapped arguments still
    // compile. SQLite refuses to add a PRIMARY KEY or UNIQUE column, and a NOT NULL one needs a
    // default other than NULL.
    static bool addColumn(Database& db, const std::string& columnDefinition, const std::string& table,
                          Error* error = nullptr);

    // Inserts. The row insert answers the new row identifier, or none.
    static std::optional<std::int64_t> insertInto(Database& db, const std::string& table,
                                                  const platform::Dictionary& row, Error* error = nullptr);
    // Values in a row carry no names and belong to `columns` by position: columns a, b with the
    // row 1, 2 mean a = 1 and b = 2. The answer is success alone, without row identifiers.
    static bool insertInto(Database& db, const Text& table, const std::vector<std::string>& columns,
                           const std::vector<platform::Array>& rows, Error* error = nullptr);

    // Counts: -1 when the query cannot run (the error is left untouched).
    static std::int64_t countFrom(Database& db, const std::string& table, Error* error = nullptr);
    static std::int64_t countFrom(Database& db, const std::string& table, const platform::Dictionary& matching,
                                  Error* error);
    // In SQL, COUNT of a column skips the rows where it is NULL while COUNT(*) takes them all, so
    // the choice of columns can change the number.
    static std::int64_t count(Database& db, const Columns& columns, const std::string& table,
                              const platform::Dictionary& matching, Error* error = nullptr);
    static std::int64_t count(Database& db, const Columns& columns, const std::string& table, const Text& where,
                              const platform::Array& arguments, Error* error = nullptr);

    // Statement texts.
    static std::string statementToCount(const Columns& columns, const std::string& table, const Text& where);
    // Only text comes back, so placeholders inside `where` or `having` are still to be bound by
    // whoever runs it. A limit of none and a limit of 0 differ: LIMIT 0 yields no rows.
    static std::string statementToSelect(const Columns& columns, const std::string& table, const Text& where,
                                         const Text& groupBy, const Text& having, const Text& orderBy,
                                         std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
    // The text and the values in `arguments` belong together: placeholders are positional, so
    // reordering one without the other would compare columns with the wrong values.
    static std::string whereClauseToMatchValues(const platform::Dictionary& matching, platform::Array* arguments);

    // Selects answering a result set (nullptr on failure).
    static std::unique_ptr<platform::ResultSet> selectResultsFrom(Database& db, const std::string& table,
                                                                  const Text& orderBy, Error* error = nullptr);
    // The text in third place is the filter here but the ordering in the overload above, so adding
    // arguments to a call changes what that text means.
    static std::unique_ptr<platform::ResultSet> selectResultsFrom(Database& db, const std::string& table,
                                                                  const Text& where, const platform::Array& arguments,
                                                                  const Text& orderBy, Error* error = nullptr);
    static std::unique_ptr<platform::ResultSet> selectResultsFrom(Database& db, const std::string& table,
                                                                  const platform::Dictionary& matching,
                                                                  const Text& orderBy, Error* error);
    static std::unique_ptr<platform::ResultSet> selectResults(Database& db, const Columns& columns,
                                                              const std::string& table,
                                                              const platform::Dictionary& matching,
                                                              const Text& orderBy, std::optional<std::int64_t> limit,
                                                              std::optional<std::int64_t> offset, Error* error);
    // One array serves the whole statement and binds from left to right, WHERE before HAVING: with
    // where "a > ?" and having "COUNT(*) > ?", the arguments 5, 2 compare a with 5 and the count
    // with 2.
    static std::unique_ptr<platform::ResultSet> selectResults(Database& db, const Columns& columns,
                                                              const std::string& table, const Text& where,
                                                              const Text& groupBy, const Text& having,
                                                              const platform::Array& arguments, const Text& orderBy,
                                                              std::optional<std::int64_t> limit,
                                                              std::optional<std::int64_t> offset, Error* error);
    // Selects answering rows: none on failure, an empty array when nothing matches.
    static std::optional<Rows> selectAllFrom(Database& db, const std::string& table, const Text& orderBy,
                                             Error* error = nullptr);
    static std::optional<Rows> selectAllFrom(Database& db, const std::string& table, const Text& where,
                                             const platform::Array& arguments, const Text& orderBy,
                                             Error* error = nullptr);

    // Updates and deletes: rows changed, or -1.
    static std::int64_t update(Database& db, const std::string& table, const platform::Dictionary& values,
                               const Text& where, const platform::Array& arguments, Error* error = nullptr);
    static std::int64_t update(Database& db, const std::string& table, const platform::Dictionary& values,
                               const platform::Dictionary& matching, Error* error);
    // Expression i is SQL text for column i, not a bound value. SET stands before WHERE, so its
    // placeholders bind first: column n, expression "n + ?", where "id = ?" and arguments 1, 7 add
    // 1 to n where id is 7.
    static std::int64_t update(Database& db, const std::string& table, const std::vector<std::string>& columns,
                               const std::vector<std::string>& expressions, const Text& where,
                               const platform::Array& arguments, Error* error);
    // An answer of 0 is a success that matched no row, so test for -1 and not for zero. In SQL, a
    // DELETE with no WHERE clause empties the table.
    static std::int64_t deleteFrom(Database& db, const std::string& table, const Text& where,
                                   const platform::Array& arguments, Error* error = nullptr);
    static std::int64_t deleteFrom(Database& db, const std::string& table, const platform::Dictionary& matching,
                                   Error* error);

    // "SdkOptions" keeps its nested options as JSON text.
    static bool shouldTransformIntoStringTableName(const std::string& table, const std::string& column);
    static std::string dictToString(const platform::Value& dictionary);

    // Every row of a result set, in result order.
    static Rows allRecords(platform::ResultSet& results);
};

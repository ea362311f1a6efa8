/*
 * Builds SQL statements from text fragments and runs them on a `platform::Database`. Convenience
 * overloads narrow down to a few full forms: a dictionary of values to match becomes a WHERE text
 * plus bound arguments, the text goes to a statement builder, and the result to executeQuery or
 * executeUpdate. Matched and inserted values travel as `?` arguments, so the order of arguments
 * must follow the order of placeholders in the text. Conditions, column lists for reading and
 * column definitions are inserted as written, so callers must pass valid SQL there.
 */
#include "SQLBuilder/OLSQLBuilder.h"

#include <sqlite3.h>

#include <stdexcept>

#include "Platform/ModelMapper.h"
#include "Utils/OLJSONLib.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The single space between tokens is what keeps keywords apart. SQL ignores the extra spaces
// around commas and brackets, so builders can push those as tokens of their own.
std::string join(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

// An absent text and an empty one mean the same to the statement builders: leave the clause out.
bool nonEmpty(const OLSQLBuilder::Text& t) { return t && !t->empty(); }

// Must run straight after the failing call, before other work on `db` can replace its last error.
// Callers that don't want the details pass null.
void fill(OLSQLBuilder::Error* error, const platform::Database& db) {
    if (error) *error = db.lastError();
}

}  // namespace

std::unique_ptr<platform::Database> OLSQLBuilder::temporaryDatabase() {
    return std::make_unique<Database>(std::string());
}

std::unique_ptr<platform::Database> OLSQLBuilder::inMemoryDatabase() { return std::make_unique<Database>(std::nullopt); }

// Like openWithFlags and executeUpdate, this writes `error` on failure only; after a success it
// still holds whatever the caller had in it. The returned bool is what tells the two apart.
bool OLSQLBuilder::open(Database& db, Error* error) {
    bool ok = db.open();
    if (!ok) fill(error, db);
    return ok;
}

bool OLSQLBuilder::openWithFlags(Database& db, int flags, Error* error) {
    bool ok = db.openWithFlags(flags);
    if (!ok) fill(error, db);
    return ok;
}

bool OLSQLBuilder::executeUpdate(Database& db, const std::string& sql, Error* error) {
    return executeUpdate(db, sql, Array{}, error);
}

bool OLSQLBuilder::executeUpdate(Database& db, const std::string& sql, const Array& arguments, Error* error) {
    bool ok = db.executeUpdate(sql, arguments);
    if (!ok) fill(error, db);
    return ok;
}

bool OLSQLBuilder::executeUpdate(Database& db, const std::string& sql, const Dictionary& parameters, Error* error) {
    bool ok = db.executeUpdate(sql, parameters);
    if (!ok) fill(error, db);
    return ok;
}

// ---------------------------------------------------------------- fragments

std::string OLSQLBuilder::escapeIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        // A double quote inside the name is doubled, so a"b becomes "a""b" and stays one
        // identifier.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string OLSQLBuilder::escapeString(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote is doubled, so it's becomes 'it''s' and the literal does not end early.
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// Writes a value as a literal for SQL text, where no argument can be bound. Null becomes the bare
// keyword. Numbers are quoted as well, so 5 becomes '5', a text literal that SQLite turns back
// into a number only where the column's affinity asks for it.
std::string OLSQLBuilder::escapeValue(const Value& value) {
    if (value.isNull()) return "NULL";
    if (auto s = value.string()) return escapeString(*s);
    if (value.isNumber()) return escapeString(platform::model::textOfNumber(value));
    return escapeString(value.description());
}

// No list means every column. Entries are not quoted, which lets callers pass expressions;
// statementToCount depends on that for its count(...). A list that is present but empty gives
// empty text, not a star.
std::string OLSQLBuilder::listOfColumns(const Columns& columns) {
    if (!columns) return "*";
    std::string out;
    for (std::size_t i = 0; i < columns->size(); ++i) {
        if (i) out += ',';
        out += (*columns)[i];
    }
    return out;
}

// Gives one row's placeholders: a count of 3 yields ( ? , ? , ? ).
std::string OLSQLBuilder::argumentTupleOfSize(std::size_t count) {
    std::vector<std::string> t{"("};
    for (std::size_t i = 0; i < count; ++i) {
        if (i) t.push_back(",");
        t.push_back("?");
    }
    t.push_back(")");
    return join(t);
}

// ---------------------------------------------------------------- schema

std::set<std::string> OLSQLBuilder::tableNames(Database& db) {
    std::set<std::string> out;
    auto rs = db.getSchema();
    // A null result set ends the loop at once, so a failed schema read looks the same as a
    // database without tables.
    while (rs && rs->next())
        if (rs->stringForColumn("type") == std::optional<std::string>("table"))
            if (auto n = rs->stringForColumn("name")) out.insert(*n);
    return out;
}

std::set<std::string> OLSQLBuilder::indexNamesOnTable(Database& db, const std::string& table) {
    std::set<std::string> out;
    auto rs = db.getSchema();
    // The table name is compared exactly, including case, with the one the schema reports.
    while (rs && rs->next())
        if (rs->stringForColumn("type") == std::optional<std::string>("index") &&
            rs->stringForColumn("tbl_name") == std::optional<std::string>(table))
            if (auto n = rs->stringForColumn("name")) out.insert(*n);
    return out;
}

Dictionary OLSQLBuilder::tableSchema(Database& db, const std::string& table) {
    Dictionary out;
    auto rs = db.getTableSchema(table);
    while (rs && rs->next()) {
        Dictionary row = rs->resultDictionary();
        // The name is copied out first because the next line moves the row away. The result maps
        // each column name to its full schema row.
        std::string name = row["name"].stringOr();
        out[name] = Value(std::move(row));
    }
    return out;
}

Dictionary OLSQLBuilder::databaseSchema(Database& db) {
    Dictionary out;
    // Runs a separate schema query per table; the result nests as table, then column, then that
    // column's schema row.
    for (const auto& t : tableNames(db)) out[t] = Value(tableSchema(db, t));
    return out;
}

bool OLSQLBuilder::createTableWithName(Database& db, const std::string& name, const Array& columns,
                                       const std::vector<std::string>& constraints, Error* error) {
    // Only the table name is quoted. Column definitions and constraints go in as written.
    std::vector<std::string> t{"CREATE TABLE", escapeIdentifier(name), "("};
    bool first = true;
    for (const auto& c : columns) {
        if (!first) t.push_back(",");
        first = false;
        // A column is either one finished string or an array of string pieces: ["id", "INTEGER",
        // "PRIMARY KEY"] gives id INTEGER PRIMARY KEY.
        if (auto s = c.string()) {
            t.push_back(*s);
        } else if (auto a = c.array()) {
            for (const auto& item : *a) {
                // A piece of the wrong type throws instead of returning false, and `error` stays
                // untouched. This happens before any SQL is run, so the database is unchanged.
                if (!item.isString())
                    throw std::invalid_argument("Invalid column definition (" + item.className() +
                                                "): " + item.description());
                t.push_back(*item.string());
            }
        } else {
            throw std::invalid_argument("Invalid column definition (" + c.className() + "): " + c.description());
        }
    }
    for (const auto& k : constraints) {
        // Each constraint brings its own leading comma, which relies on at least one column
        // definition standing before it.
        t.push_back(",");
        t.push_back(k);
    }
    t.push_back(")");
    return executeUpdate(db, join(t), error);
}

bool OLSQLBuilder::renameTable(Database& db, const std::string& from, const std::string& to, Error* error) {
    return executeUpdate(db, join({"ALTER TABLE", escapeIdentifier(from), "RENAME TO", escapeIdentifier(to)}), error);
}

bool OLSQLBuilder::dropTableWithName(Database& db, const std::string& name, Error* error) {
    return dropTableWithName(db, name, false, error);
}

bool OLSQLBuilder::dropTableIfExistsWithName(Database& db, const std::string& name, Error* error) {
    return dropTableWithName(db, name, true, error);
}

// Both public forms end here. Without IF EXISTS, dropping a missing table is an error; with it,
// the statement succeeds and does nothing.
bool OLSQLBuilder::dropTableWithName(Database& db, const std::string& name, bool ifExists, Error* error) {
    std::vector<std::string> t{"DROP TABLE"};
    if (ifExists) t.push_back("IF EXISTS");
    t.push_back(escapeIdentifier(name));
    return executeUpdate(db, join(t), error);
}

bool OLSQLBuilder::createIndexWithName(Database& db, const std::string& name, const std::string& table,
                                       const std::vector<std::string>& columns, Error* error) {
    return createIndexWithName(db, name, table, columns, false, error);
}

bool OLSQLBuilder::createUniqueIndexWithName(Database& db, const std::string& name, const std::string& table,
                                             const std::vector<std::string>& columns, Error* error) {
    return createIndexWithName(db, name, table, columns, true, error);
}

// Shared by the plain and the unique form. The index and table names are quoted but the columns
// are not, so an entry may carry a sort order or collation, such as name DESC.
bool OLSQLBuilder::createIndexWithName(Database& db, const std::string& name, const std::string& table,
                                       const std::vector<std::string>& columns, bool unique, Error* error) {
    std::vector<std::string> t{"CREATE"};
    if (unique) t.push_back("UNIQUE");
    t.push_back("INDEX");
    t.push_back(escapeIdentifier(name));
    t.push_back("ON");
    t.push_back(escapeIdentifier(table));
    t.push_back("(");
    std::string cols;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) cols += ", ";
        cols += columns[i];
    }
    t.push_back(cols);
    t.push_back(")");
    return executeUpdate(db, join(t), error);
}

bool OLSQLBuilder::dropIndexWithName(Database& db, const std::string& name, Error* error) {
    return executeUpdate(db, join({"DROP INDEX", escapeIdentifier(name)}), error);
}

// The definition is inserted as written and must be complete, for example age INTEGER DEFAULT 0.
bool OLSQLBuilder::addColumn(Database& db, const std::string& columnDefinition, const std::string& table,
                             Error* error) {
    return executeUpdate(db, join({"ALTER TABLE", escapeIdentifier(table), "ADD COLUMN", columnDefinition}), error);
}

// ---------------------------------------------------------------- inserts

std::optional<std::int64_t> OLSQLBuilder::insertInto(Database& db, const std::string& table, const Dictionary& row,
                                                     Error* error) {
    std::vector<std::string> columns;
    Array values;
    // Names and values are collected in one pass, so the value at an index always belongs to the
    // column at that index.
    for (const auto& [column, value] : row) {
        columns.push_back(column);
        // A dictionary or record bound for one of the JSON-text columns is stored as its JSON
        // text; other values are passed on unchanged.
        bool asText = shouldTransformIntoStringTableName(table, column) && (value.isDictionary() || value.isRecord());
        values.push_back(asText ? Value(dictToString(value)) : value);
    }
    if (!insertInto(db, Text(table), columns, std::vector<Array>{values}, error)) return std::nullopt;
    // Read directly after the insert, because a later insert on the same connection would change
    // it.
    return db.lastInsertRowId();
}

bool OLSQLBuilder::insertInto(Database& db, const Text& table, const std::vector<std::string>& columns,
                              const std::vector<Array>& rows, Error* error) {
    std::vector<std::string> t{"INSERT INTO"};
    // The table goes in as given here, while the column names below are quoted.
    if (table) t.push_back(*table);
    if (!columns.empty()) {
        t.push_back("(");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) t.push_back(",");
            t.push_back(escapeIdentifier(columns[i]));
        }
        t.push_back(")");
    }
    Array arguments;
    if (!rows.empty()) {
        t.push_back("VALUES");
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (r) t.push_back(",");
            // The placeholder count comes from `columns`, not from the row, so each row must hold
            // exactly that many values. Two columns and two rows give ( ? , ? ) , ( ? , ? ) and
            // four arguments, first row first.
            t.push_back(argumentTupleOfSize(columns.size()));
            for (const auto& v : rows[r]) arguments.push_back(v);
        }
    } else {
        // No rows does not mean no insert: this adds one row made of the column defaults. SQLite
        // accepts the form only without a column list, so `columns` must be empty too.
        t.push_back("DEFAULT VALUES");
    }
    return executeUpdate(db, join(t), arguments, error);
}

// ---------------------------------------------------------------- counts

std::int64_t OLSQLBuilder::countFrom(Database& db, const std::string& table, Error* error) {
    return count(db, std::nullopt, table, Text(), Array{}, error);
}

std::int64_t OLSQLBuilder::countFrom(Database& db, const std::string& table, const Dictionary& matching,
                                     Error* error) {
    return count(db, std::nullopt, table, matching, error);
}

std::int64_t OLSQLBuilder::count(Database& db, const Columns& columns, const std::string& table,
                                 const Dictionary& matching, Error* error) {
    Array arguments;
    // Text and arguments come from the same walk over `matching`, so they have to be passed on
    // together.
    std::string where = whereClauseToMatchValues(matching, &arguments);
    return count(db, columns, table, Text(where), arguments, error);
}

std::int64_t OLSQLBuilder::count(Database& db, const Columns& columns, const std::string& table, const Text& where,
                                 const Array& arguments, Error*) {
    auto rs = db.executeQuery(statementToCount(columns, table, where), arguments);
    if (!rs) return -1;
    // A failure is -1, so it can't be mistaken for a count of 0. When stepping gives no row, the
    // database's error code decides between the two.
    if (!rs->next()) return db.lastErrorCode() != 0 ? -1 : 0;
    return rs->longLongIntForColumnIndex(0);
}

std::string OLSQLBuilder::statementToCount(const Columns& columns, const std::string& table, const Text& where) {
    // No columns gives count(*), which counts rows; a single column gives count(name), which skips
    // rows where it is null. The whole expression is then handed on as the one column to select.
    std::string column = "count(" + listOfColumns(columns) + ")";
    return statementToSelect(std::vector<std::string>{column}, table, where, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
}

// Assembles the clauses in the order SQL's grammar demands. The table is inserted as written, and
// so are all the text clauses; any `?` in them has to be matched by the caller's arguments.
std::string OLSQLBuilder::statementToSelect(const Columns& columns, const std::string& table, const Text& where,
                                            const Text& groupBy, const Text& having, const Text& orderBy,
                                            std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
    std::vector<std::string> t{"SELECT", listOfColumns(columns), "FROM", table};
    if (nonEmpty(where)) {
        t.push_back("WHERE");
        t.push_back(*where);
    }
    if (nonEmpty(groupBy)) {
        t.push_back("GROUP BY");
        t.push_back(*groupBy);
        // HAVING is written only together with GROUP BY; without a grouping, the `having` text is
        // dropped.
        if (nonEmpty(having)) {
            t.push_back("HAVING");
            t.push_back(*having);
        }
    }
    if (nonEmpty(orderBy)) {
        t.push_back("ORDER BY");
        t.push_back(*orderBy);
    }
    if (limit) {
        t.push_back("LIMIT");
        t.push_back(std::to_string(*limit));
        // SQLite knows OFFSET only as part of LIMIT, so an offset without a limit is ignored. A
        // limit of 10 and an offset of 20 give LIMIT 10 OFFSET 20.
        if (offset) {
            t.push_back("OFFSET");
            t.push_back(std::to_string(*offset));
        }
    }
    return join(t);
}

// Turns a dictionary into conditions joined by AND. With a = 1, b = null and c = [2, 3], taken in
// that order, the text is "a" = ? AND "b" IS NULL AND "c" IN ( ? , ? ) and the arguments are 1, 2,
// 3.
std::string OLSQLBuilder::whereClauseToMatchValues(const Dictionary& matching, Array* arguments) {
    Array args;
    if (matching.empty()) {
        if (arguments) *arguments = args;
        // A condition that is always true, so empty `matching` selects every row. The same holds
        // for updates and deletes, which then touch the whole table.
        return "1";
    }
    std::vector<std::string> t;
    for (const auto& [key, value] : matching) {
        if (!t.empty()) t.push_back("AND");
        t.push_back(escapeIdentifier(key));
        // In SQL, = NULL is never true, so null needs its own test. It binds no argument, which
        // keeps placeholders and arguments in step.
        if (value.isNull()) {
            t.push_back("IS NULL");
        } else if (auto a = value.array()) {
            // An array matches any of its elements, one placeholder for each. An empty array gives
            // an empty list, which SQLite accepts and which matches no row.
            t.push_back("IN (");
            for (std::size_t i = 0; i < a->size(); ++i) {
                if (i) t.push_back(",");
                t.push_back("?");
                args.push_back((*a)[i]);
            }
            t.push_back(")");
        } else {
            t.push_back("= ?");
            args.push_back(value);
        }
    }
    // Replaces whatever the caller's array held; nothing is appended to it.
    if (arguments) *arguments = std::move(args);
    return join(t);
}

// ---------------------------------------------------------------- selects

std::unique_ptr<platform::ResultSet> OLSQLBuilder::selectResultsFrom(Database& db, const std::string& table,
                                                                     const Text& orderBy, Error* error) {
    return selectResults(db, std::nullopt, table, Text(), Text(), Text(), Array{}, orderBy, std::nullopt,
                         std::nullopt, error);
}

std::unique_ptr<platform::ResultSet> OLSQLBuilder::selectResultsFrom(Database& db, const std::string& table,
                                                                     const Text& where, const Array& arguments,
                                                                     const Text& orderBy, Error* error) {
    return selectResults(db, std::nullopt, table, where, Text(), Text(), arguments, orderBy, std::nullopt,
                         std::nullopt, error);
}

std::unique_ptr<platform::ResultSet> OLSQLBuilder::selectResultsFrom(Database& db, const std::string& table,
                                                                     const Dictionary& matching, const Text& orderBy,
                                                                     Error* error) {
    return selectResults(db, std::nullopt, table, matching, orderBy, std::nullopt, std::nullopt, error);
}

std::unique_ptr<platform::ResultSet> OLSQLBuilder::selectResults(Database& db, const Columns& columns,
                                                                 const std::string& table, const Dictionary& matching,
                                                                 const Text& orderBy, std::optional<std::int64_t> limit,
                                                                 std::optional<std::int64_t> offset, Error* error) {
    Array arguments;
    std::string where = whereClauseToMatchValues(matching, &arguments);
    return selectResults(db, columns, table, Text(where), Text(), Text(), arguments, orderBy, limit, offset, error);
}

// The other select forms end here. `error` covers only a query that could not be started; a
// failure while stepping through the rows shows up later in the database's error code, which
// selectAllFrom checks.
std::unique_ptr<platform::ResultSet> OLSQLBuilder::selectResults(Database& db, const Columns& columns,
                                                                 const std::string& table, const Text& where,
                                                                 const Text& groupBy, const Text& having,
                                                                 const Array& arguments, const Text& orderBy,
                                                                 std::optional<std::int64_t> limit,
                                                                 std::optional<std::int64_t> offset, Error* error) {
    auto rs = db.executeQuery(statementToSelect(columns, table, where, groupBy, having, orderBy, limit, offset),
                              arguments);
    if (!rs) fill(error, db);
    return rs;
}

std::optional<OLSQLBuilder::Rows> OLSQLBuilder::selectAllFrom(Database& db, const std::string& table,
                                                              const Text& orderBy, Error* error) {
    return selectAllFrom(db, table, Text(), Array{}, orderBy, error);
}

std::optional<OLSQLBuilder::Rows> OLSQLBuilder::selectAllFrom(Database& db, const std::string& table,
                                                              const Text& where, const Array& arguments,
                                                              const Text& orderBy, Error* error) {
    auto rs = selectResultsFrom(db, table, where, arguments, orderBy, error);
    // No value means the read failed, while empty rows mean it worked and found nothing.
    if (!rs) return std::nullopt;
    Rows rows = allRecords(*rs);
    // A failure while stepping is a failed read, not a short one.
    if (db.lastErrorCode() != 0) {
        fill(error, db);
        return std::nullopt;
    }
    return rows;
}

// ---------------------------------------------------------------- updates and deletes

std::int64_t OLSQLBuilder::update(Database& db, const std::string& table, const Dictionary& values,
                                  const Text& where, const Array& arguments, Error* error) {
    std::vector<std::string> columns, expressions;
    Array all;
    // The new values must come before the WHERE arguments, because SQLite numbers plain
    // placeholders from left to right and SET stands first. Setting a = 1 and b = 2 where "id" = ?
    // with argument 7 binds 1, 2, 7.
    for (const auto& [column, value] : values) {
        columns.push_back(column);
        expressions.push_back("?");
        all.push_back(value);
    }
    for (const auto& a : arguments) all.push_back(a);
    return update(db, table, columns, expressions, where, all, error);
}

std::int64_t OLSQLBuilder::update(Database& db, const std::string& table, const Dictionary& values,
                                  const Dictionary& matching, Error* error) {
    Array arguments;
    std::string where = whereClauseToMatchValues(matching, &arguments);
    return update(db, table, values, Text(where), arguments, error);
}

// The form with free expressions: a column can be set to SQL such as total + 1 as well as to a
// placeholder. `arguments` must cover the placeholders of the expressions first, then those of
// `where`.
std::int64_t OLSQLBuilder::update(Database& db, const std::string& table, const std::vector<std::string>& columns,
                                  const std::vector<std::string>& expressions, const Text& where,
                                  const Array& arguments, Error* error) {
    std::vector<std::string> t{"UPDATE", escapeIdentifier(table), "SET"};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) t.push_back(",");
        t.push_back(escapeIdentifier(columns[i]));
        t.push_back("=");
        // Expressions belong to columns by index and there must be one for each. The check
        // prevents a read past the end; a column left without an expression gives a statement that
        // SQLite rejects.
        if (i < expressions.size()) t.push_back(expressions[i]);
    }
    if (nonEmpty(where)) {
        t.push_back("WHERE");
        t.push_back(*where);
    }
    if (!executeUpdate(db, join(t), arguments, error)) return -1;
    // The number of rows changed by the statement just run. 0 means it ran but matched nothing,
    // whereas -1 above means it failed.
    return db.changes();
}

// Without a condition this deletes every row of the table. Unlike in `update`, the table name is
// inserted without quoting.
std::int64_t OLSQLBuilder::deleteFrom(Database& db, const std::string& table, const Text& where,
                                      const Array& arguments, Error* error) {
    std::vector<std::string> t{"DELETE FROM", table};
    if (nonEmpty(where)) {
        t.push_back("WHERE");
        t.push_back(*where);
    }
    if (!executeUpdate(db, join(t), arguments, error)) return -1;
    return db.changes();
}

std::int64_t OLSQLBuilder::deleteFrom(Database& db, const std::string& table, const Dictionary& matching,
                                      Error* error) {
    Array arguments;
    std::string where = whereClauseToMatchValues(matching, &arguments);
    // An empty `matching` arrives here as the always-true condition, so it empties the table.
    return deleteFrom(db, table, Text(where), arguments, error);
}

// ---------------------------------------------------------------- JSON-text columns and rows

bool OLSQLBuilder::shouldTransformIntoStringTableName(const std::string& table, const std::string& column) {
    // Both names are compared exactly, including case. insertInto asks this for each column of a
    // single row; dictionaries in other columns are left as they are.
    return table == "SdkOptions" && (column == "window" || column == "animation" || column == "close_button");
}

std::string OLSQLBuilder::dictToString(const Value& dictionary) {
    // A value that can't be written as JSON becomes empty text, so the column then holds an empty
    // string and not null.
    return OLJSONLib::JSONStringWithOptions(dictionary, OLJSONWritingCompact).value_or("");
}

// Steps the result set to its end and copies each row out, so the set is used up afterwards.
// Stepping stops in the same way at the end and on a failure, which is why selectAllFrom looks at
// the error code after this call.
OLSQLBuilder::Rows OLSQLBuilder::allRecords(platform::ResultSet& results) {
    Rows rows;
    while (results.next()) rows.push_back(results.resultDictionary());
    return rows;
}

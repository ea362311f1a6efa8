/*
 * Runs OLSQLBuilder against an in-memory SQLite database and checks both the text of the
 * statements and what they do to the rows. The fixture opens a new database for each test and
 * hooks a Trace onto it, so trace_.last() answers the text of the newest statement that ran. A
 * check of that text has to follow its call before another statement runs. Helpers that just build
 * text, such as statementToSelect and whereClauseToMatchValues, are checked by what they return.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "CampaignSupport.h"

using namespace platform;
using B = OLSQLBuilder;

namespace {

// The statement texts SQLite is asked to run, as prepared.
struct Trace {
    std::vector<std::string> statements;
    // SQLite calls this through a plain C function pointer, so it is static and gets its Trace
    // back as self. For a statement event the third argument is the prepared statement.
    // sqlite3_sql answers its text with the ? marks still in place, which is why the expected
    // texts show no bound values.
    static int callback(unsigned, void* self, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<Trace*>(self)->statements.push_back(sql ? sql : "");
        return 0;
    }
    // SQLite keeps the raw pointer to this object, so the Trace must stay at the same address for
    // as long as statements run on the connection.
    void attach(Database& db) { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &Trace::callback, this); }
    std::string last() const { return statements.empty() ? "" : statements.back(); }
};

class SQLBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = B::inMemoryDatabase();
        ASSERT_TRUE(B::open(*db_));
        // The hook is set on the SQLite handle, so this comes after open. Statements run by open
        // itself are not recorded.
        trace_.attach(*db_);
    }
    std::unique_ptr<Database> db_;
    Trace trace_;
};

}  // namespace

TEST_F(SQLBuilderTest, StatementTextsOfTheGivenExamples) {
    ASSERT_TRUE(B::executeUpdate(*db_, *OLCampaignButton::tableCreationRequest()));
    ASSERT_TRUE(B::executeUpdate(*db_, *OLInappTemplate::tableCreationRequest()));
    ASSERT_TRUE(B::executeUpdate(*db_, *OLCampaign::tableCreationRequest()));

    auto rowid = B::insertInto(*db_, "Buttons", Dictionary{{"text", Value("Go")}, {"url", Value("u")}});
    ASSERT_TRUE(rowid);
    // The table was just created, so its first row gets rowid 1.
    EXPECT_EQ(*rowid, 1);
    // The texts are compared to the last space. Insert, select and delete put the table name in
    // bare, while update and ALTER TABLE quote it; column names are quoted in the insert and in
    // the SET part.
    EXPECT_EQ(trace_.last(), R"(INSERT INTO Buttons ( "text" , "url" ) VALUES ( ? , ? ))");

    auto rows = B::selectAllFrom(*db_, "SdkOptions", std::string("campaign_identifier = ?"), Array{Value("1")},
                                 std::nullopt);
    ASSERT_TRUE(rows);
    EXPECT_EQ(trace_.last(), "SELECT * FROM SdkOptions WHERE campaign_identifier = ?");
    // With a single text after the table name, that text is the order and not a condition.
    ASSERT_TRUE(B::selectAllFrom(*db_, "Campaigns", std::string("identifier")));
    EXPECT_EQ(trace_.last(), "SELECT * FROM Campaigns ORDER BY identifier");

    EXPECT_EQ(B::update(*db_, "Buttons", Dictionary{{"text", Value("Stop")}}, std::string("url = ?"), Array{Value("u")}),
              1);
    EXPECT_EQ(trace_.last(), R"(UPDATE "Buttons" SET "text" = ? WHERE url = ?)");
    EXPECT_EQ(B::deleteFrom(*db_, "Buttons", std::string("url = ?"), Array{Value("u")}), 1);
    EXPECT_EQ(trace_.last(), "DELETE FROM Buttons WHERE url = ?");
    ASSERT_TRUE(B::addColumn(*db_, "extra", "Buttons"));
    EXPECT_EQ(trace_.last(), R"(ALTER TABLE "Buttons" ADD COLUMN extra)");

    // The arguments after the condition are group, having, order, limit and offset. A having
    // without a group and an offset without a limit are left out, so "h" and 5 do not appear;
    // SQLite has no OFFSET without LIMIT.
    EXPECT_EQ(B::statementToSelect(std::vector<std::string>{"a", "b"}, "T", std::string("x = ?"), std::nullopt,
                                   std::string("h"), std::string("a"), std::nullopt, 5),
              "SELECT a,b FROM T WHERE x = ? ORDER BY a");
    EXPECT_EQ(B::statementToSelect(std::nullopt, "T", std::nullopt, std::string("g"), std::string("h"), std::nullopt, 3,
                                   4),
              "SELECT * FROM T GROUP BY g HAVING h LIMIT 3 OFFSET 4");
    // No columns means count(*).
    EXPECT_EQ(B::statementToCount(std::nullopt, "T", std::string("a = ?")), "SELECT count(*) FROM T WHERE a = ?");
    EXPECT_EQ(B::argumentTupleOfSize(0), "( )");
    EXPECT_EQ(B::argumentTupleOfSize(3), "( ? , ? , ? )");
}

TEST_F(SQLBuilderTest, QuotingAndMatchingDictionaries) {
    EXPECT_EQ(B::escapeIdentifier(R"(we"ird)"), R"("we""ird")");
    EXPECT_EQ(B::escapeString("it's"), "'it''s'");
    EXPECT_EQ(B::escapeValue(Value()), "NULL");
    // A number is written as quoted text too, not as a bare 12.
    EXPECT_EQ(B::escapeValue(Value(12)), "'12'");
    EXPECT_EQ(B::listOfColumns(std::nullopt), "*");
    EXPECT_EQ(B::listOfColumns(std::vector<std::string>{"a", "b"}), "a,b");

    Array args;
    // With nothing to match the clause is 1, which is true for each row, so the result can stand
    // after WHERE without a special case.
    EXPECT_EQ(B::whereClauseToMatchValues({}, &args), "1");
    EXPECT_TRUE(args.empty());
    std::string where = B::whereClauseToMatchValues(
        Dictionary{{"a", Value()}, {"b", Value(Array{Value(1), Value(2)})}, {"c", Value("x")}}, &args);
    // A null needs no argument, a list takes one ? per element and a plain value takes one. The
    // arguments are collected in the order of the marks, here 1, 2 and "x", and would bind to the
    // wrong columns in another order.
    EXPECT_EQ(where, R"("a" IS NULL AND "b" IN ( ? , ? ) AND "c" = ?)");
    EXPECT_EQ(args, (Array{Value(1), Value(2), Value("x")}));

    // A column name with a double quote stays one identifier.
    ASSERT_TRUE(B::createTableWithName(*db_, "T", Array{Value(R"("we""ird" TEXT)"), Value(Array{Value("n"), Value("INTEGER")})},
                                       {}));
    // A column given as text goes in unchanged, so the caller quotes it; one given as a list has
    // its parts joined by spaces.
    EXPECT_EQ(trace_.last(), R"(CREATE TABLE "T" ( "we""ird" TEXT , n INTEGER ))");
    ASSERT_TRUE(B::insertInto(*db_, "T", Dictionary{{R"(we"ird)", Value("v")}, {"n", Value(1)}}));
    ASSERT_TRUE(B::insertInto(*db_, "T", Dictionary{{"n", Value(2)}}));
    // The second row left this column unset, so it is the one row that matches null.
    EXPECT_EQ(B::countFrom(*db_, "T", Dictionary{{R"(we"ird)", Value()}}, nullptr), 1);
    EXPECT_EQ(B::count(*db_, std::nullopt, "T", Dictionary{{"n", Value(Array{Value(1), Value(2)})}}), 2);
    // An empty IN list: this SQLite accepts it and it matches nothing.
    EXPECT_EQ(B::count(*db_, std::nullopt, "T", Dictionary{{"n", Value(Array{})}}), 0);
    // An empty matching dictionary matches every row.
    EXPECT_EQ(B::update(*db_, "T", Dictionary{{"n", Value(9)}}, Dictionary{}, nullptr), 2);
    EXPECT_EQ(B::deleteFrom(*db_, "T", Dictionary{}, nullptr), 2);
    // A column that is neither text nor a list is refused with an exception, unlike the database
    // failures below, which answer none or -1.
    EXPECT_THROW(B::createTableWithName(*db_, "U", Array{Value(3)}, {}), std::invalid_argument);
}

TEST_F(SQLBuilderTest, FailuresAnswerNoneOrMinusOneWithTheError) {
    ASSERT_TRUE(B::executeUpdate(*db_, "CREATE TABLE E (a TEXT)"));
    EXPECT_EQ(B::countFrom(*db_, "E"), 0);
    // A missing table gives -1, which a caller has to tell apart from the 0 of an empty table.
    EXPECT_EQ(B::countFrom(*db_, "Missing"), -1);

    B::Error error;
    // The form that takes a dictionary refuses an empty one; the form with separate columns and
    // values, checked last, inserts a row of defaults instead.
    EXPECT_FALSE(B::insertInto(*db_, "E", Dictionary{}, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.message.empty());

    // Cleared so that the message checked next can only come from this call.
    error = {};
    EXPECT_FALSE(B::selectAllFrom(*db_, "Missing", std::nullopt, &error));
    EXPECT_NE(error.message.find("Missing"), std::string::npos);
    auto empty = B::selectAllFrom(*db_, "E", std::nullopt);
    // A select that finds no rows still has a result, an empty one; no result at all means that
    // the select failed.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(B::update(*db_, "Missing", Dictionary{{"a", Value(1)}}, std::string("1"), Array{}, &error), -1);
    EXPECT_EQ(B::deleteFrom(*db_, "Missing", std::string("a = ?"), Array{Value(1)}, &error), -1);
    // Changing no rows is a success and answers 0.
    EXPECT_EQ(B::update(*db_, "E", Dictionary{{"a", Value(1)}}, std::string("a = ?"), Array{Value("none")}), 0);

    EXPECT_TRUE(B::insertInto(*db_, std::string("E"), {}, {}, nullptr));
    EXPECT_EQ(trace_.last(), "INSERT INTO E DEFAULT VALUES");
}

TEST_F(SQLBuilderTest, TemplateOptionsAreStoredAsJSONTextOnlyInSdkOptions) {
    ASSERT_TRUE(B::executeUpdate(*db_, *OLInappTemplate::tableCreationRequest()));
    ASSERT_TRUE(B::executeUpdate(*db_, "CREATE TABLE Other (window TEXT, animation TEXT, close_button TEXT, type TEXT)"));
    Value window = campaigntest::parse(R"({"position": "center", "size": {"horizontal": 0.8}})");
    Value animation = campaigntest::parse(R"({"entry": {"effect": "fadeIn", "delay": 1}})");
    Value close = campaigntest::parse(R"({"appear_timeout": "never"})");
    Dictionary row{{"campaign_identifier", Value("1")}, {"window", window}, {"animation", animation},
                   {"close_button", close}, {"type", Value("banner")}};
    ASSERT_TRUE(B::insertInto(*db_, "SdkOptions", row));
    auto rows = B::selectAllFrom(*db_, "SdkOptions", std::nullopt);
    ASSERT_TRUE(rows && rows->size() == 1);
    auto& stored = rows->front();
    for (auto [column, value] : {std::pair{"window", window}, {"animation", animation}, {"close_button", close}}) {
        ASSERT_TRUE(stored.at(column).isString()) << column;
        // The text is parsed before comparing, so the order of its keys is free.
        EXPECT_EQ(campaigntest::parse(*stored.at(column).string()), value);
        EXPECT_EQ(stored.at(column).string()->find('\n'), std::string::npos);  // compact
    }
    // Table and column both decide, and the table name must match in case, although SQLite itself
    // would take sdkoptions for the same table.
    EXPECT_TRUE(B::shouldTransformIntoStringTableName("SdkOptions", "window"));
    EXPECT_FALSE(B::shouldTransformIntoStringTableName("SdkOptions", "type"));
    EXPECT_FALSE(B::shouldTransformIntoStringTableName("sdkoptions", "window"));
    EXPECT_FALSE(B::shouldTransformIntoStringTableName("Other", "window"));
}

TEST_F(SQLBuilderTest, SchemaListings) {
    ASSERT_TRUE(B::executeUpdate(*db_, "CREATE TABLE A (x TEXT, y INTEGER)"));
    ASSERT_TRUE(B::createIndexWithName(*db_, "ix", "A", {"x", "y"}));
    EXPECT_EQ(trace_.last(), R"(CREATE INDEX "ix" ON "A" ( x, y ))");
    ASSERT_TRUE(B::createUniqueIndexWithName(*db_, "ux", "A", {"y"}));
    // Indexes are kept out of the table names, though SQLite lists both in its schema table.
    EXPECT_EQ(B::tableNames(*db_), (std::set<std::string>{"A"}));
    EXPECT_EQ(B::indexNamesOnTable(*db_, "A"), (std::set<std::string>{"ix", "ux"}));
    Dictionary schema = B::tableSchema(*db_, "A");
    // The schema is keyed by column name, and each entry holds the details of that column.
    EXPECT_EQ(schema["y"]["type"], Value("INTEGER"));
    EXPECT_EQ(B::databaseSchema(*db_).size(), 1u);
    ASSERT_TRUE(B::dropIndexWithName(*db_, "ux"));
    ASSERT_TRUE(B::renameTable(*db_, "A", "B"));
    // After the rename there is no table A, so a plain drop fails, while the IF EXISTS form
    // succeeds without doing anything.
    EXPECT_FALSE(B::dropTableWithName(*db_, "A"));
    EXPECT_TRUE(B::dropTableIfExistsWithName(*db_, "A"));
    EXPECT_EQ(trace_.last(), R"(DROP TABLE IF EXISTS "A")");
    EXPECT_TRUE(B::dropTableWithName(*db_, "B"));
    EXPECT_TRUE(B::tableNames(*db_).empty());
}

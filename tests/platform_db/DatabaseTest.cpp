/*
 * Exercises the SQLite wrapper at two levels: a Database connection used directly, and a
 * DatabaseQueue that hands its connection to callbacks one at a time. Most tests open a file in
 * the sandbox library directory, create a table t and check results through return values, error
 * codes, logs or a later query. The busy-file test also drives the fixture's clock by hand, so its
 * retries are counted in clock steps and not in real time.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "Platform/Database.h"
#include "Platform/Dispatch.h"
#include "Platform/Sandbox.h"
#include "support/Fixture.h"

using namespace platform;

class DatabaseTest : public oltest::SandboxTest {
protected:
    std::string file(const std::string& name = "test.sqlite") { return (Sandbox::library() / name).string(); }
    // file() only builds a path, and opening a database does not create missing parent
    // directories, so the library directory has to exist before a test opens anything.
    void SetUp() override {
        SandboxTest::SetUp();
        std::filesystem::create_directories(Sandbox::library());
    }
};

TEST_F(DatabaseTest, RowsAreDictionariesWithNullLeftOutAndValuesBoundByPosition) {
    Database db(file());
    ASSERT_TRUE(db.open());
    EXPECT_TRUE(Sandbox::fileExists(file()));
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d BLOB, e TEXT)"));
    // A value that looks like SQL stays a value.
    std::string hostile = "x'); DROP TABLE t; --";
    ASSERT_TRUE(db.executeUpdate("INSERT INTO t (a, b, c, d, e) VALUES (?, ?, ?, ?, ?)",
                                 Array{Value(hostile), Value(7), Value(1.5), Value(Data{1, 2}), Value()}));
    auto rs = db.executeQuery("SELECT * FROM t WHERE a = ?", Array{Value(hostile)});
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs->next());
    Dictionary row = rs->resultDictionary();
    // Five columns were inserted but e is null, so the row holds four entries; a null column is
    // absent, not present with a null value.
    EXPECT_EQ(row.size(), 4u);
    EXPECT_EQ(row["a"], Value(hostile));
    EXPECT_TRUE(row["b"].isInt());
    EXPECT_EQ(row["b"], Value(7));
    EXPECT_TRUE(row["c"].isDouble());
    EXPECT_EQ(*row["d"].data(), (Data{1, 2}));
    EXPECT_FALSE(row.count("e"));
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(db.tableExists("t"));
    // Table names match without regard to case.
    EXPECT_TRUE(db.tableExists("T"));
    EXPECT_TRUE(db.columnExists("c", "t"));
    EXPECT_FALSE(db.columnExists("z", "t"));
    EXPECT_FALSE(db.tableExists("missing"));
}

TEST_F(DatabaseTest, WrongBindCountAndBadStatementsFailAndAreLogged) {
    Database db(file());
    db.setLogsErrors(true);
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a TEXT)"));
    // One placeholder and no values: the count mismatch fails the statement with SQLITE_RANGE, and
    // null is not bound in place of the missing value.
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t (a) VALUES (?)", Array{}));
    EXPECT_EQ(db.lastErrorCode(), SQLITE_RANGE);
    EXPECT_FALSE(db.executeUpdate("INSERT INTO nowhere VALUES (1)"));
    EXPECT_EQ(db.lastErrorCode(), SQLITE_ERROR);
    EXPECT_NE(db.lastErrorMessage().find("nowhere"), std::string::npos);
    EXPECT_EQ(db.executeQuery("SELEC 1"), nullptr);
    // The 1 in the logged line is SQLITE_ERROR, the code of the failed insert above. The log also
    // carries the statement text, and both depend on setLogsErrors(true).
    EXPECT_FALSE(oltest::logLinesContaining("DB Error: 1").empty());
    EXPECT_FALSE(oltest::logLinesContaining("DB Query: INSERT INTO nowhere VALUES (1)").empty());
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
    Database db(file());
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a INTEGER)"));
    {
        // Leaving this block destroys tx without a commit, which rolls the insert back and ends
        // the transaction.
        Database::Transaction tx(db);
        ASSERT_TRUE(tx.begun());
        EXPECT_TRUE(db.isInTransaction());
        ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (1)"));
    }
    EXPECT_FALSE(db.isInTransaction());
    {
        Database::Transaction tx(db);
        ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (2)"));
        EXPECT_TRUE(tx.commit());
    }
    // Only the committed 2 may remain: the first row is 2 and there is no second row.
    auto rs = db.executeQuery("SELECT a FROM t");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->longLongIntForColumnIndex(0), 2);
    EXPECT_FALSE(rs->next());
}

TEST_F(DatabaseTest, BusyFileIsRetriedEvery50msForAtMostTwoSeconds) {
    // Two connections to one file are needed, because the lock taken by holder must block somebody
    // else.
    Database holder(file());
    Database waiter(file());
    ASSERT_TRUE(holder.open());
    ASSERT_TRUE(waiter.open());
    ASSERT_TRUE(holder.executeUpdate("CREATE TABLE t (a INTEGER)"));
    ASSERT_TRUE(holder.beginExclusiveTransaction());

    // The waiter sleeps on the clock between tries: each 50 ms step of the
    // clock gives it one more try, and the 40th retry is the last.
    auto worker = dispatch::Queue::serial("busy waiter");
    std::atomic<int> outcome{-1};  // -1 while the statement waits
    auto insert = [&] {
        // The reset comes before the work is queued, so it cannot overwrite the worker's result.
        // settle() then lets the worker reach its first wait before the clock is moved.
        outcome = -1;
        worker->async([&] { outcome = waiter.executeUpdate("INSERT INTO t VALUES (1)") ? 1 : 0; });
        settle();
    };
    // The extra microsecond carries the clock just past the wake-up time, so rounding cannot leave
    // a step short.
    auto step = [&] { advance(Database::kBusySleepSeconds + 1e-6); };
    insert();
    int steps = 0;
    // The cap of 100 ends the loop even if the statement never gives up. The expected 40 steps of
    // 50 ms make the two seconds.
    for (; outcome == -1 && steps < 100; ++steps) step();
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(waiter.lastErrorCode(), SQLITE_BUSY);
    EXPECT_EQ(steps, 40);

    // Released during the retries: the statement goes through at the next try.
    insert();
    step();
    step();
    // Two retries have gone by with the lock still held, so the statement must still be waiting;
    // the commit frees the lock and the third step succeeds.
    EXPECT_EQ(outcome, -1);
    ASSERT_TRUE(holder.commit());
    step();
    EXPECT_EQ(outcome, 1);
}

TEST_F(DatabaseTest, QueueRunsCallbacksAndRefusesANestedAccessInsteadOfDeadlocking) {
    auto queue = DatabaseQueue::open(file());
    ASSERT_TRUE(queue);
    // nested starts as true so that the false expected below can only come from the refused inner
    // call.
    bool ran = false, nested = true, nestedRan = false;
    EXPECT_TRUE(queue->inDatabase([&](Database& db) {
        ran = db.executeUpdate("CREATE TABLE t (a INTEGER)");
        nested = queue->inDatabase([&](Database&) { nestedRan = true; });
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(nested);
    EXPECT_FALSE(nestedRan);

    // Callbacks from many threads run one at a time.
    std::atomic<int> inside{0}, maxInside{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 10; ++k)
                EXPECT_TRUE(queue->inDatabase([&](Database& db) {
                    int now = ++inside;
                    // Raises maxInside to now if it is higher. A failed exchange reloads seen, so
                    // the loop ends once the value is stored or another thread has recorded one at
                    // least as high. Two overlapping callbacks would leave 2 here.
                    int seen = maxInside.load();
                    while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                    }
                    db.executeUpdate("INSERT INTO t VALUES (?)", Array{Value(i * 100 + k)});
                    --inside;
                }));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside.load(), 1);
    std::int64_t n = 0;
    queue->inDatabase([&](Database& db) {
        auto rs = db.executeQuery("SELECT count(*) FROM t");
        if (rs && rs->next()) n = rs->longLongIntForColumnIndex(0);
    });
    // 8 threads times 10 inserts gives 80, so no callback was lost.
    EXPECT_EQ(n, 80);
}

TEST_F(DatabaseTest, QueueOnAnUnopenablePathIsNotMade) {
    EXPECT_EQ(DatabaseQueue::open((Sandbox::library() / "no" / "such" / "dir" / "x.sqlite").string()), nullptr);
}

TEST_F(DatabaseTest, NamedParametersAreBoundByName) {
    // No file path is given; the table, the insert and the query all go through this one
    // connection.
    Database db(std::nullopt);
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a TEXT, b INTEGER)"));
    // The dictionary keys are written without the colon that marks the placeholders in the SQL.
    ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (:a, :b)", Dictionary{{"a", Value("x")}, {"b", Value(3)}}));
    auto rs = db.executeQuery("SELECT a, b FROM t");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumn("a"), std::optional<std::string>("x"));
    // Column indexes start at 0, so 1 is b.
    EXPECT_EQ(rs->longLongIntForColumnIndex(1), 3);
}

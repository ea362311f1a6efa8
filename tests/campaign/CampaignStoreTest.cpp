/*
 * Checks how the campaign database is created, upgraded, repaired, reset and vacuumed when it is
 * opened. Most tests prepare a file or a stored date first and only then call
 * OLDatabaseManager::manager(), because opening is what triggers the work; the result is then read
 * through the manager's queue or a second connection to the same file. Old files come from
 * hand-written table statements, so they do not follow the current schema. Two migrations are told
 * apart by the columns they add, and the second must wait for the first.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "CampaignSupport.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

using namespace platform;

namespace {

// The full set of tables a usable store must have. An old file made below without template options
// has nine of them and lacks SdkOptions.
const char* const kTables[] = {"Campaigns", "Buttons",      "Contents",   "TriggersConfs",   "Triggers",
                               "Events",    "UnlessEvents", "EventConfs", "GeofencingAreas", "SdkOptions"};

std::string dbPath() { return (Sandbox::library() / "ostrelsoft.sqlite").string(); }

// The statements of the version before template campaigns.
void makeOldSchemaFile(bool withSdkOptions) {
    std::filesystem::create_directories(Sandbox::library());
    Database db(dbPath());
    ASSERT_TRUE(db.open());
    const char* statements[] = {
        "CREATE TABLE `Campaigns` (`identifier` TEXT, `name` TEXT, `start_date` TEXT, `end_date` TEXT, `type` TEXT, "
        "`is_triggered` INTEGER, `has_scheduled_message` INTEGER, `delay` INTEGER, PRIMARY KEY(`identifier`));",
        "CREATE TABLE `Buttons` (`action` TEXT, `url` TEXT, `parameters` TEXT, `section` TEXT, `identifier` TEXT, "
        "`text` TEXT, `campaign_identifier` TEXT);",
        "CREATE TABLE `Contents` (`message_title` TEXT, `message_contents` TEXT, `inapp_content_auto_display` "
        "INTEGER, `inapp_parameters` TEXT, `inapp_content_url` TEXT, `dismiss_btn` TEXT, `global_pos` TEXT, "
        "`global_neg` TEXT, `global_title` TEXT, `global_contents` TEXT, `global_dismiss` TEXT, `pos_title` TEXT, "
        "`pos_dismiss` TEXT, `pos_contents` TEXT, `pos_rate` TEXT, `pos_rate_url` TEXT, `neg_title` TEXT, "
        "`neg_contents` TEXT, `neg_dismiss` TEXT, `url` TEXT, `auth_token` INTEGER, `message` TEXT, `badge` TEXT, "
        "`sound` INTEGER, `custom_params` TEXT, `campaign_identifier` TEXT, PRIMARY KEY(`campaign_identifier`));",
        "CREATE TABLE `TriggersConfs` (`campaign_identifier` TEXT, `every_time` INTEGER, `boolean_logic` TEXT, "
        "`force_display` TEXT, PRIMARY KEY(`campaign_identifier`));",
        "CREATE TABLE `Triggers` (`campaign_identifier` TEXT, `boolean_logic` TEXT);",
        "CREATE TABLE `Events` (`campaign_identifier` TEXT, `name` TEXT, `is_unless_event` INTEGER, `type` INTEGER, "
        "`detail_string` TEXT, `detail_hash` TEXT, `unless_event_triggered` INTEGER);",
        "CREATE TABLE `UnlessEvents` (`campaign_identifier` TEXT, `boolean_logic` INTEGER)",
        "CREATE TABLE `EventConfs` (`campaign_identifier` TEXT, `threshold` INTEGER, `count` INTEGER, `triggered` "
        "INTEGER, `operator` TEXT, `identifier` TEXT);",
        "CREATE TABLE `GeofencingAreas` (`campaign_identifier` TEXT, `area_id` INTEGER, `latitude` REAL, "
        "`longitude` REAL, `radius` REAL, `should_be_monitored` BOOL);",
    };
    for (auto* s : statements) ASSERT_TRUE(db.executeUpdate(s)) << s;
    // Brings the file to the state after the first migration: template table, assets column and
    // both instant columns. Only "category" and "aps_ios" are then still to be added.
    if (withSdkOptions) {
        ASSERT_TRUE(db.executeUpdate(*OLInappTemplate::tableCreationRequest()));
        ASSERT_TRUE(db.executeUpdate("ALTER TABLE \"Contents\" ADD COLUMN inapp_template_assets_url"));
        ASSERT_TRUE(db.executeUpdate("ALTER TABLE \"Campaigns\" ADD COLUMN start_instant"));
        ASSERT_TRUE(db.executeUpdate("ALTER TABLE \"Campaigns\" ADD COLUMN end_instant"));
    }
    // A row from before the upgrade, by which the tests see that migrating keeps existing data.
    ASSERT_TRUE(db.executeUpdate("INSERT INTO Campaigns (identifier, name, type, is_triggered) VALUES (?, ?, ?, ?)",
                                 Array{Value("old"), Value("Kept"), Value("classic"), Value(0)}));
}

bool columnExists(const std::string& column, const std::string& table) {
    bool exists = false;
    OLDatabaseManager::executeInDatabase([&](Database& db) { exists = db.columnExists(column, table); });
    return exists;
}

// Collects names instead of a yes or no, and looks through the manager's own connection, so it
// sees the store as the manager left it.
std::vector<std::string> missingTables() {
    std::vector<std::string> missing;
    OLDatabaseManager::executeInDatabase([&](Database& db) {
        for (auto* t : kTables)
            if (!db.tableExists(t)) missing.push_back(t);
    });
    return missing;
}

}  // namespace

class CampaignStoreTest : public oltest::SandboxTest {};

TEST_F(CampaignStoreTest, FirstLaunchCreatesTheTenTablesInWALAndStoresTheVacuumDate) {
    auto store = OLDatabaseManager::manager();
    EXPECT_EQ(store->writableDBPath(), dbPath());
    EXPECT_TRUE(Sandbox::fileExists(dbPath()));
    EXPECT_TRUE(missingTables().empty());
    std::string mode;
    OLDatabaseManager::executeInDatabase([&](Database& db) {
        auto rs = db.executeQuery("PRAGMA journal_mode");
        if (rs && rs->next()) mode = rs->stringForColumn("journal_mode").value_or("");
    });
    EXPECT_EQ(mode, "wal");
    auto stored = UserDefaults::standard()->objectForKey(OLKeyVacuumOperationLastPerformedAt).date();
    ASSERT_TRUE(stored);
    // Exact equality works only while the test clock stands still between opening the store and
    // this line.
    EXPECT_EQ(*stored, Clock::now());
    // The declared types stay as the schema gives them.
    Dictionary info;
    OLDatabaseManager::executeInDatabase([&](Database& db) { info = OLSQLBuilder::tableSchema(db, "Contents"); });
    EXPECT_EQ(info["sound"]["type"], Value("INTEGER"));
    EXPECT_EQ(info["badge"]["type"], Value("TEXT"));
    // The old table has 26 columns; the assets URL, "category" and "aps_ios" make 29. A new column
    // in the schema changes this number.
    EXPECT_EQ(info.size(), 29u);
}

TEST_F(CampaignStoreTest, OldestFileGetsBothMigrations) {
    makeOldSchemaFile(false);
    auto store = OLDatabaseManager::manager();
    EXPECT_TRUE(missingTables().empty());
    // The first three columns belong to the migration for templates, the last two to the later
    // one. A file this old needs both in a single opening.
    for (auto [column, table] : {std::pair{"inapp_template_assets_url", "Contents"}, {"start_instant", "Campaigns"},
                                 {"end_instant", "Campaigns"}, {"category", "Contents"}, {"aps_ios", "Contents"}})
        EXPECT_TRUE(columnExists(column, table)) << column;
    // Added columns have no declared type.
    Dictionary info;
    OLDatabaseManager::executeInDatabase([&](Database& db) { info = OLSQLBuilder::tableSchema(db, "Contents"); });
    // SQLite allows ADD COLUMN without a type and then reports an empty one, so a migrated file
    // differs here from a fresh one.
    EXPECT_EQ(info["category"]["type"], Value(""));
    // Old rows stay, new campaigns go in whole.
    auto old = OLCampaign::campaignWithId("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->name(), std::optional<std::string>("Kept"));
    auto c = campaigntest::sampleCampaign("new");
    ASSERT_FALSE(c->save());
    EXPECT_TRUE(c->isEqual(OLCampaign::campaignWithId("new")));
    // False means no change was made, so calling the migration again on an upgraded file does
    // nothing.
    EXPECT_FALSE(store->updateDBForInappTemplate());  // nothing left to do
}

TEST_F(CampaignStoreTest, FileWithTemplateOptionsGetsOnlyTheCategoryColumns) {
    // The first migration must recognise that its work is done: adding a column that is already
    // there is an error in SQLite.
    makeOldSchemaFile(true);
    auto store = OLDatabaseManager::manager();
    EXPECT_TRUE(columnExists("category", "Contents"));
    EXPECT_TRUE(columnExists("aps_ios", "Contents"));
    EXPECT_TRUE(OLCampaign::campaignWithId("old"));
}

TEST_F(CampaignStoreTest, FileWithoutTablesIsRepaired) {
    std::filesystem::create_directories(Sandbox::library());
    // SQLite takes a file of zero bytes for an empty database. The file exists and opens, so its
    // presence alone does not show that the tables are there.
    ASSERT_TRUE(Sandbox::writeFileAtomically(dbPath(), ""));
    OLDatabaseManager::manager();
    EXPECT_TRUE(missingTables().empty());
    auto c = campaigntest::sampleCampaign("R");
    EXPECT_FALSE(c->save());
    EXPECT_TRUE(c->isEqual(OLCampaign::campaignWithId("R")));
}

TEST_F(CampaignStoreTest, FileMissingSomeTablesIsCompleted) {
    makeOldSchemaFile(true);
    {
        // The inner scope ends this connection before the manager opens the same file.
        Database db(dbPath());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate("DROP TABLE Events"));
        // Contents is dropped along with columns that a migration had added, so the table made in
        // its place must end up with "aps_ios" as well.
        ASSERT_TRUE(db.executeUpdate("DROP TABLE Contents"));
    }
    OLDatabaseManager::manager();
    EXPECT_TRUE(missingTables().empty());
    EXPECT_TRUE(columnExists("aps_ios", "Contents"));
}

TEST_F(CampaignStoreTest, FailedMigrationIsRolledBackAndLeavesTheFileUsable) {
    makeOldSchemaFile(false);
    {
        // An index holding the name of the table the migration creates makes its first step fail.
        Database db(dbPath());
        ASSERT_TRUE(db.open());
        // Tables and indexes share one set of names in SQLite, so creating a table called
        // SdkOptions now fails.
        ASSERT_TRUE(db.executeUpdate("CREATE INDEX SdkOptions ON Contents (url)"));
    }
    auto store = OLDatabaseManager::manager();
    // After the failure the connection must be out of its transaction; otherwise later writes
    // would join it and the file would stay locked.
    EXPECT_FALSE(store->database()->isInTransaction());
    EXPECT_FALSE(columnExists("inapp_template_assets_url", "Contents"));
    EXPECT_FALSE(columnExists("category", "Contents"));  // the later migration waits for the earlier one
    // No lock is left behind: a connection that does not wait can write at
    // once, and so can the queue's.
    {
        Database probe(dbPath());
        ASSERT_TRUE(probe.open());
        // With no busy handler a held lock makes the insert fail at once, where waiting could hide
        // it.
        sqlite3_busy_handler(probe.handle(), nullptr, nullptr);
        EXPECT_TRUE(probe.executeUpdate("INSERT INTO Triggers VALUES (?, ?)", Array{Value("probe"), Value("and")}));
    }
    bool wrote = false;
    // Two results are checked: the return value for the call on the queue, and wrote for the
    // insert inside it.
    EXPECT_TRUE(OLDatabaseManager::executeInDatabase(
        [&](Database& db) { wrote = db.executeUpdate("INSERT INTO Triggers VALUES (?, ?)", Array{Value("x"), Value("and")}); }));
    EXPECT_TRUE(wrote);
}

TEST_F(CampaignStoreTest, ResetRemovesTheFileWithItsWriteAheadLog) {
    auto manager = OLDatabaseManager::manager();
    // A write through the queue's connection leaves the log beside the file.
    ASSERT_FALSE(campaigntest::sampleCampaign("R")->save());
    namespace fs = std::filesystem;
    // In WAL mode recent writes can still be in the "-wal" file, with "-shm" as its index. Both
    // are confirmed here so that their absence after the reset means something.
    ASSERT_TRUE(fs::exists(dbPath() + "-wal"));
    ASSERT_TRUE(fs::exists(dbPath() + "-shm"));
    // All three files have to go: a log left behind could be taken as belonging to the next
    // database of the same name.
    manager->reset();
    for (const auto& suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(dbPath() + suffix)) << suffix;
    // The next use makes a fresh store with its tables and nothing of the old one.
    ASSERT_TRUE(manager->database());
    EXPECT_TRUE(fs::exists(dbPath()));
    // A separate connection reads what is really in the new file, not what the manager may still
    // hold.
    Database fresh(dbPath());
    ASSERT_TRUE(fresh.open());
    EXPECT_TRUE(fresh.tableExists("Campaigns"));
    auto rows = fresh.executeQuery("SELECT * FROM Campaigns");
    ASSERT_TRUE(rows);
    EXPECT_FALSE(rows->next());
}

TEST_F(CampaignStoreTest, VacuumDateRule) {
    auto defaults = UserDefaults::standard();
    Date now = Clock::now();
    // Opened eight days after the last vacuum: vacuums and stores the new date.
    defaults->setObject(Value(now.addingTimeInterval(-8 * 86400.0)), OLKeyVacuumOperationLastPerformedAt);
    auto store = OLDatabaseManager::manager();
    EXPECT_EQ(defaults->objectForKey(OLKeyVacuumOperationLastPerformedAt).date(), std::optional<Date>(now));

    Date exactly = now.addingTimeInterval(-7 * 86400.0);
    defaults->setObject(Value(exactly), OLKeyVacuumOperationLastPerformedAt);
    // The limit is strict: exactly 7 days, 604800 seconds, is not yet older. The answer is false
    // and the stored date stays untouched.
    EXPECT_FALSE(store->lastVacuumOperationIsOlderThanNumberOfDays(OLMaxVacuumOperationDays));
    EXPECT_EQ(defaults->objectForKey(OLKeyVacuumOperationLastPerformedAt).date(), std::optional<Date>(exactly));

    Date past = now.addingTimeInterval(-7 * 86400.0 - 1);
    defaults->setObject(Value(past), OLKeyVacuumOperationLastPerformedAt);
    // One second more, 604801, is over the limit. The call is more than a question: it also
    // replaces the stored date with the current one.
    EXPECT_TRUE(store->lastVacuumOperationIsOlderThanNumberOfDays(OLMaxVacuumOperationDays));
    EXPECT_EQ(defaults->objectForKey(OLKeyVacuumOperationLastPerformedAt).date(), std::optional<Date>(now));

    defaults->removeObjectForKey(OLKeyVacuumOperationLastPerformedAt);
    // With no date stored the answer is false, but a date is written, so the period starts
    // counting from this call.
    EXPECT_FALSE(store->lastVacuumOperationIsOlderThanNumberOfDays(OLMaxVacuumOperationDays));
    EXPECT_TRUE(defaults->objectForKey(OLKeyVacuumOperationLastPerformedAt).date());
}

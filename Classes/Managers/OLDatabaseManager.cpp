#include "Managers/OLDatabaseManager.h"

#include <atomic>
#include <filesystem>

#include "Platform/Clock.h"
#include "Managers/OLConsoleLogManager.h"
#include "Model/OLCampaign.h"
#include "SQLBuilder/OLSQLBuilder.h"
#include "Platform/Sandbox.h"
#include "Platform/UserDefaults.h"
#include "Utils/OLFormat.h"

const char* const OLKeyVacuumOperationLastPerformedAt = "OLKeyVacuumOperationLastPerformedAt";
const int OLMaxVacuumOperationDays = 7;

namespace {

// Adds a column unless it is there already. A missing table is left to the
// creation of missing tables, which makes it whole.
bool addColumnIfMissing(platform::Database& db, const std::string& column, const std::string& table,
                        platform::DatabaseError* error) {
    if (!db.tableExists(table) || db.columnExists(column, table)) return true;
    return OLSQLBuilder::addColumn(db, column, table, error);
}

}  // namespace

const std::vector<OLDatabaseManager::TableDefinition>& OLDatabaseManager::tables() {
    // Built on first use and never freed, so the returned reference stays valid until the process
    // ends.
    static const auto* all = new std::vector<TableDefinition>{
        {*OLCampaign::tableName(), *OLCampaign::tableCreationRequest()},
        {*OLCampaignButton::tableName(), *OLCampaignButton::tableCreationRequest()},
        {*OLCampaignContents::tableName(), *OLCampaignContents::tableCreationRequest()},
        {*OLCampaignTriggersConf::tableName(), *OLCampaignTriggersConf::tableCreationRequest()},
        {*OLTrigger::tableName(), *OLTrigger::tableCreationRequest()},
        {*OLEvent::tableName(), *OLEvent::tableCreationRequest()},
        {*OLUnlessEvents::tableName(), *OLUnlessEvents::tableCreationRequest()},
        {*OLEventConf::tableName(), *OLEventConf::tableCreationRequest()},
        {*OLGeofencingArea::tableName(), *OLGeofencingArea::tableCreationRequest()},
        {*OLInappTemplate::tableName(), *OLInappTemplate::tableCreationRequest()},
    };
    return *all;
}

std::shared_ptr<OLDatabaseManager> OLDatabaseManager::manager() {
    static auto* instance = new std::shared_ptr<OLDatabaseManager>(std::make_shared<OLDatabaseManager>());
    return *instance;
}

namespace {
// Starts at 0 in each process, so a value is comparable only with others from the same run.
std::atomic<std::uint64_t> g_storeGeneration{0};
}  // namespace

bool OLDatabaseManager::executeInDatabase(const std::function<void(platform::Database&)>& callback) {
    auto queue = manager()->databaseQueue();
    if (!queue) return false;
    return queue->inDatabase([&](platform::Database& db) {
        // totalChanges() is a running total for the connection, so the difference shows whether
        // this callback touched rows. From 12 to 15 the generation grows by 1, not 3; a callback
        // that only reads leaves it alone.
        auto before = db.totalChanges();
        callback(db);
        // Bumped once the change is made, so a reader that saw the old value reads again.
        if (db.totalChanges() != before) g_storeGeneration.fetch_add(1);
    });
}

std::uint64_t OLDatabaseManager::storeGeneration() { return g_storeGeneration.load(); }

std::string OLDatabaseManager::applicationLibraryDirectory() { return platform::Sandbox::library().string(); }

OLDatabaseManager::OLDatabaseManager() {
    platform::MutexLock l(mutex_);
    std::filesystem::path library = applicationLibraryDirectory();
    platform::Sandbox::createDirectories(library);
    writableDBPath_ = (library / OLFormat("%@.%@", "ostrelsoft", "sqlite")).string();
    OL_LOG_DEBUG("Using database : %@", writableDBPath_);
    // Tested before initializeDatabase, which brings the file into being.
    if (platform::Sandbox::fileExists(writableDBPath_)) {
        OL_LOG_DEBUG("Database does exist, just initializing it");
        initializeDatabase();
    } else {
        OL_LOG_DEBUG("Database does not exist, about to create the structure");
        initializeDatabase();
        // When the open succeeded, initializeDatabase has already filled in missing tables;
        // createDatabase skips those that exist.
        createDatabase();
    }
}

platform::Database* OLDatabaseManager::database() {
    platform::MutexLock l(mutex_);
    if (!database_) {
        initializeDatabase();
        createDatabase();
    }
    // The manager keeps ownership: the pointer is dead after reset(), so callers must not store
    // it. It can also be a connection whose open failed, hence the isOpen() tests in this file.
    return database_.get();
}

std::shared_ptr<platform::DatabaseQueue> OLDatabaseManager::databaseQueue() {
    platform::MutexLock l(mutex_);
    if (!databaseQueue_) {
        // The setup connection goes first, so that the queue opens a file already checked and
        // migrated.
        if (!database_) {
            initializeDatabase();
            createDatabase();
        }
        // A failed open leaves the member null, so the next call tries again.
        databaseQueue_ = platform::DatabaseQueue::open(writableDBPath_, "OLDatabaseQueue");
    }
    return databaseQueue_;
}

// The store is the owner's only. SQLite gives its journals the mode of the
// file, so the file gets its mode before SQLite creates it; journals an
// earlier version left wider are narrowed too.
void OLDatabaseManager::restrictStoreFiles() const {
    platform::Sandbox::restrictFile(writableDBPath_, true);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) platform::Sandbox::restrictFile(writableDBPath_ + suffix, false);
}

void OLDatabaseManager::initializeDatabase() {
    restrictStoreFiles();
    database_ = std::make_unique<platform::Database>(writableDBPath_);
    database_->setLogsErrors(true);
    if (!database_->open()) {
        OL_LOG_DEBUG("Critical : unable to open the database");
        return;
    }
    std::string problem;
    if (!passesIntegrityCheck(&problem)) setAsideDamagedStore(problem);
    // setAsideDamagedStore has replaced database_, and the new connection may have failed to open,
    // so the state is tested afresh.
    if (!database_->isOpen()) return;
    // Migrations must run before missing tables are created. An older file is recognised by its
    // lack of SdkOptions; if the loop below made the template table first, the migration would be
    // skipped and the new columns would not be added to the existing tables.
    updateDBForInappTemplateLocked();
    // A file left without (some of) its tables, by a crash or a full disk, is made whole again.
    for (const auto& t : tables()) {
        // One missing table is enough to stop looking, since createDatabase goes through the whole
        // list itself.
        if (!database_->tableExists(t.name)) {
            createDatabase();
            break;
        }
    }
    OLSQLBuilder::executeUpdate(*database_, "PRAGMA foreign_keys = ON;");
    if (auto rs = database_->executeQuery("PRAGMA journal_mode = WAL")) {
        while (rs->next()) {
        }
    }
    // VACUUM cannot run inside a transaction; by now none is open on this connection.
    if (lastVacuumOperationIsOlderThanNumberOfDays(OLMaxVacuumOperationDays))
        OLSQLBuilder::executeUpdate(*database_, "VACUUM;");
}

bool OLDatabaseManager::passesIntegrityCheck(std::string* problem) {
    auto rs = database_->executeQuery("PRAGMA integrity_check");
    // No row at all means the check itself could not run, for instance on a file that is not a
    // database, so the text comes from the connection. Otherwise a sound file gives the single row
    // "ok", and for a damaged one the first row is enough to report.
    if (!rs || !rs->next()) {
        *problem = database_->lastErrorMessage();
        return false;
    }
    *problem = rs->valueAt(0).stringOr();
    return *problem == "ok";
}

void OLDatabaseManager::setAsideDamagedStore(const std::string& problem) {
    database_->close();
    // The journal goes with its file: replayed onto a new one it would damage it.
    std::string aside = writableDBPath_ + ".damaged";
    // The suffix goes after ".damaged": ostrelsoft.sqlite-wal becomes
    // ostrelsoft.sqlite.damaged-wal, the name SQLite expects beside the renamed file. An earlier
    // set is removed first, so one damaged copy is kept at most. Errors are ignored because a
    // journal need not exist.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        std::filesystem::remove(aside + suffix, ec);
        std::filesystem::rename(writableDBPath_ + suffix, aside + suffix, ec);
    }
    OL_LOG("campaign store failed its check (%@); its campaigns dropped, set aside as %@ and made anew", problem,
           aside);
    // The old file has been moved away, so the path needs its mode set again before SQLite opens
    // it.
    restrictStoreFiles();
    database_ = std::make_unique<platform::Database>(writableDBPath_);
    database_->setLogsErrors(true);
    if (!database_->open()) OL_LOG_DEBUG("Critical : unable to open the database");
}

void OLDatabaseManager::createDatabase() {
    if (!database_ || !database_->isOpen()) return;
    auto& db = *database_;
    platform::Database::Transaction tx(db);
    bool failed = false;
    platform::DatabaseError error;
    for (const auto& t : tables()) {
        if (db.tableExists(t.name)) continue;
        // A failed statement does not stop the loop or prevent the commit: the tables that could
        // be made are kept, and the next initialisation tries the missing ones again.
        if (!OLSQLBuilder::executeUpdate(db, t.creationRequest, &error)) failed = true;
    }
    // If the transaction never began, there is nothing to commit.
    if (tx.begun() && !tx.commit()) failed = true;
    if (failed) OL_LOG_DEBUG("Critical : cannot create tables in database");
}

bool OLDatabaseManager::updateDBForInappTemplate() {
    platform::MutexLock l(mutex_);
    return updateDBForInappTemplateLocked();
}

// False covers a closed connection and a failed step, but also a file that needed no migration, so
// it does not by itself signal an error.
bool OLDatabaseManager::updateDBForInappTemplateLocked() {
    if (!database_ || !database_->isOpen()) return false;
    auto& db = *database_;
    bool committed = false;
    platform::DatabaseError error;

    // A brand-new file has neither table and is left to createDatabase; only a file with Contents
    // but no SdkOptions is an older one.
    if (!db.tableExists("SdkOptions") && db.tableExists("Contents")) {
        // A failed step rolls the whole migration back (the transaction's scope ends).
        platform::Database::Transaction tx(db);
        if (!OLSQLBuilder::executeUpdate(db, *OLInappTemplate::tableCreationRequest(), &error)) {
            OL_LOG_DEBUG("Critical : cannot create tables in database");
            return false;
        }
        // The chain stops at the first failure, so the commit is reached only when all three
        // columns are in place. A column already present counts as success.
        if (!addColumnIfMissing(db, "inapp_template_assets_url", "Contents", &error) ||
            !addColumnIfMissing(db, "start_instant", "Campaigns", &error) ||
            !addColumnIfMissing(db, "end_instant", "Campaigns", &error) || !tx.commit()) {
            OL_LOG_DEBUG("Critical : cannot update tables in database");
            return false;
        }
        committed = true;
    }

    // Tested separately from the first migration, so one call can carry a file through both.
    // Looking for category alone is enough for a file migrated here, as aps_ios is committed
    // together with it.
    if (db.tableExists("Contents") && !db.columnExists("category", "Contents")) {
        platform::Database::Transaction tx(db);
        if (!addColumnIfMissing(db, "category", "Contents", &error) ||
            !addColumnIfMissing(db, "aps_ios", "Contents", &error) || !tx.commit()) {
            OL_LOG_DEBUG("Critical : cannot update tables in database");
            return false;
        }
        committed = true;
    }
    return committed;
}

// Asking also records: when it returns true, the current time has already been stored as the last
// vacuum. Call it only where a vacuum follows, or that period's vacuum is lost.
bool OLDatabaseManager::lastVacuumOperationIsOlderThanNumberOfDays(int days) {
    auto defaults = platform::UserDefaults::standard();
    defaults->synchronize();
    auto last = defaults->objectForKey(OLKeyVacuumOperationLastPerformedAt).date();
    bool older = false;
    platform::Date now = platform::Clock::now();
    // With no date stored, the count starts now and no vacuum is due yet.
    if (!last) {
        defaults->setObject(platform::Value(now), OLKeyVacuumOperationLastPerformedAt);
    } else if (now.timeIntervalSince(*last) > days * 86400.0) {
        defaults->setObject(platform::Value(now), OLKeyVacuumOperationLastPerformedAt);
        older = true;
    }
    defaults->synchronize();
    return older;
}

void OLDatabaseManager::reset() {
    platform::MutexLock l(mutex_);
    // Drops the connection before its file is removed; with database_ null, the next database()
    // call builds the store again.
    database_.reset();
    std::error_code ec;
    if (std::filesystem::exists(writableDBPath_, ec)) {
        if (!std::filesystem::remove(writableDBPath_, ec)) OL_LOG_DEBUG("Unable to remove previous database : %@", ec.message());
    } else {
        OL_LOG_DEBUG("File already removed ?");
    }
    // The write-ahead log and its index belong to the removed file: left
    // behind, the log would be replayed into the fresh one.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code sidecar;
        // Removing a file that does not exist sets no error code, so an absent journal is not
        // logged as a failure.
        std::filesystem::remove(writableDBPath_ + suffix, sidecar);
        if (sidecar) OL_LOG_DEBUG("Unable to remove previous database : %@", sidecar.message());
    }
}

// The campaign store: one SQLite file in Library holding the campaign records
// and the template options, ten tables. It creates, repairs and migrates the
// file, sets the connection up and runs every data access through one
// database queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Database.h"
#include "Platform/Mutex.h"

extern const char* const OLKeyVacuumOperationLastPerformedAt;  // "OLKeyVacuumOperationLastPerformedAt"
extern const int OLMaxVacuumOperationDays;                     // 7

class OLDatabaseManager {
public:
    // The shared store; its first use opens (creates, repairs, migrates) the file.
    // Configuration obtains it before anything else touches the store.
    static std::shared_ptr<OLDatabaseManager> manager();
    // Runs the callback on the database queue and returns when it has finished.
    // False when it did not run: the queue could not be opened, or the caller is
    // already inside a callback (a nested access would wait for itself).
    static bool executeInDatabase(const std::function<void(platform::Database&)>& callback);
    // Grows each time an access changed rows of the store: equal values mean an unchanged store.
    static std::uint64_t storeGeneration();

    OLDatabaseManager();

    // The setup connection (made, with the tables, when there is none).
    platform::Database* database();
    // The database queue (opened on first use; nullptr when it cannot be).
    std::shared_ptr<platform::DatabaseQueue> databaseQueue();
    const std::string& writableDBPath() const { return writableDBPath_; }

    void initializeDatabase() OL_REQUIRES(mutex_);
    // Creates every one of the ten tables that is missing, in one transaction.
    void createDatabase() OL_REQUIRES(mutex_);
    // The migrations of files written by earlier versions; true when one was committed.
    bool updateDBForInappTemplate() OL_EXCLUDES(mutex_);
    bool lastVacuumOperationIsOlderThanNumberOfDays(int days);
    static std::string applicationLibraryDirectory();
    // Deletes the file and drops the setup connection.
    void reset();

    // The ten tables in creation order: name and creation statement.
    struct TableDefinition {
        std::string name;
        std::string creationRequest;
    };
    static const std::vector<TableDefinition>& tables();

private:
    // Opened connection: false when the file is not a database or fails
    // SQLite's integrity check.
    bool passesIntegrityCheck(std::string* problem) OL_REQUIRES(mutex_);
    // Moves the damaged file and its journal aside and opens a new, empty one.
    void setAsideDamagedStore(const std::string& problem) OL_REQUIRES(mutex_);
    void restrictStoreFiles() const;
    bool updateDBForInappTemplateLocked() OL_REQUIRES(mutex_);

    // Guards the setup connection and the queue, both made on first use.
    platform::Mutex mutex_;
    std::string writableDBPath_;  // set once, by the constructor
    std::unique_ptr<platform::Database> database_ OL_GUARDED_BY(mutex_);
    std::shared_ptr<platform::DatabaseQueue> databaseQueue_ OL_GUARDED_BY(mutex_);
};

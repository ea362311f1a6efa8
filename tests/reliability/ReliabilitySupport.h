// Shared by the reliability tests: SQLite's own verdict on a store file, and a
// campaign that is stored (it has a trigger) and never shown.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "Platform/Json.h"
#include "Platform/Value.h"

namespace reliabilitytest {

// "ok", or what PRAGMA integrity_check (or opening) said.
inline std::string integrity(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else
            result = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

inline platform::Value storedCampaign() {
    return platform::json::parse(R"({"identifier": "camp-1", "name": "Sale", "type": "nothing",
        "contents": {"message_title": "Sale"},
        "triggers_conf": {"every_time": false, "boolean_logic": "and", "triggers": [
            {"boolean_logic": "and", "events_conf": [{"identifier": "c", "threshold": 3, "operator": ">=",
                "event": {"name": "item_viewed", "type": 2}}]}]}})")
        .value();
}

}  // namespace reliabilitytest

// A temporary registry store and profile folder with, on demand, a suite database (a
// SQLite file whose path the local-machine registry names) holding g_Options.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "drivers/talvor/options.h"
#include "platform/win/string_table.h"
#include "tests/support/win_store.h"

namespace ferrant::talvor {

class SuiteTest : public testing::Test {
  protected:
    ~SuiteTest() override {
        ClearOptionCache();
        platform::win::unload_string_table();
    }

    // Creates the database with `sql` run on it and names it in the registry.
    void make_database(const std::string& sql, const std::string& file = "suite.mdb") {
        std::string path = (store_.path() / file).string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        store_.write("local_machine.ini",
                     "[software\\Talvor\\Databases]\nTalvor3=sz:" + path + "\n");
    }

    // The first value of the query's first row, as text.
    std::string query(const std::string& sql, const std::string& file = "suite.mdb") {
        std::string path = (store_.path() / file).string();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        std::string result;
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "NULL";
                return 1;
            },
            &result, nullptr);
        sqlite3_close(db);
        return result;
    }

    static constexpr const char* kOptionsTable =
        "CREATE TABLE g_Options (sDescription TEXT, iOption INTEGER, sPath TEXT);";

    test::WinStore store_;
};

}  // namespace ferrant::talvor

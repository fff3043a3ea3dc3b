// Record sets over a small SQLite file.
#include "platform/db/record_set.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "tests/support/server_process.h"

namespace ferrant::platform::db {
namespace {

class RecordSetTest : public testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.path() / "suite.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        const char* schema =
            "CREATE TABLE t (b BOOLEAN, y TINYINT, s SMALLINT, i INTEGER, r REAL, d DOUBLE,"
            " dt DATETIME, txt VARCHAR(20), other NUMERIC);"
            "INSERT INTO t VALUES (1, 200, -2, 70000, 1.5, 2.25, '2017-03-05 14:07:09', 'abc', 7);"
            "INSERT INTO t VALUES (0, 300, 40000, 3000000000, NULL, 'x', 42799.5, 12, 1.5);"
            "INSERT INTO t (y, s) VALUES (-1, -128);"
            "CREATE TABLE u (k TEXT, v INTEGER);"
            "INSERT INTO u VALUES ('a', 1), ('b', 2);";
        ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        connection_.open("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path_.string());
    }

    // Members are destroyed in reverse order, so the connection goes before the directory that
    // holds its file.
    test::TempDir dir_;
    std::filesystem::path path_;
    Connection connection_;
};

TEST_F(RecordSetTest, ValueTypesFollowTheDeclaredTypeWhereTheValueFits) {
    RecordSet set;
    set.open(connection_, "SELECT * FROM t", {}, CursorType::forward_only, LockType::read_only);
    ASSERT_EQ(set.field_count(), 9u);
    EXPECT_EQ(set.field_index("TXT"), 7u);
    EXPECT_EQ(set.value(0), Value(true));
    EXPECT_EQ(set.value(1), Value(uint8_t(200)));
    EXPECT_EQ(set.value(2), Value(int16_t(-2)));
    EXPECT_EQ(set.value(3), Value(int32_t(70000)));
    EXPECT_EQ(set.value(4), Value(1.5f));
    EXPECT_EQ(set.value(5), Value(2.25));
    ASSERT_EQ(type_of(set.value(6)), ValueType::date);
    EXPECT_EQ(date_parts(std::get<Date>(set.value(6)))->minute, 7);
    EXPECT_EQ(set.value(7), Value(std::string("abc")));
    EXPECT_EQ(set.value(8), Value(int64_t(7)));
    set.move_next();
    // Values beyond their declared type keep their stored form.
    EXPECT_EQ(set.value(1), Value(int64_t(300)));
    EXPECT_EQ(set.value(2), Value(int64_t(40000)));
    EXPECT_EQ(set.value(3), Value(int64_t(3000000000)));
    EXPECT_EQ(type_of(set.value(4)), ValueType::null);
    EXPECT_EQ(set.value(5), Value(std::string("x")));
    EXPECT_NEAR(std::get<Date>(set.value(6)).days, 42799.5, 1e-9);
    EXPECT_EQ(set.value(7), Value(std::string("12")));
    set.move_next();
    EXPECT_EQ(set.value(1), Value(int16_t(-1)));  // a signed byte
    set.move_next();
    EXPECT_TRUE(set.eof());
    EXPECT_THROW(set.value(0), Error);
}

TEST_F(RecordSetTest, UpdatesAndInsertsGoThroughTheRowid) {
    RecordSet set;
    // The alias matters: the result column is called value, but the update has to be written to v
    // in the table.
    set.open(connection_, "SELECT k, v AS value FROM u WHERE k = ?",
             std::vector<Value>{std::string("b")}, CursorType::static_cursor, LockType::optimistic);
    ASSERT_TRUE(set.updatable());
    set.set_value(1, int32_t(20));
    set.update();
    set.add_new();
    set.set_value(0, std::string("c"));
    // Text is given for an integer column on purpose. The new row stays current after update()
    // although its key does not match the query's condition, so its stored value can be read back.
    set.set_value(1, std::string("33"));
    set.update();
    EXPECT_EQ(set.value(1), Value(int32_t(33)));  // read back with the column's affinity

    // A second record set reads the table itself, which shows that the writes reached the database
    // and not just the first set's own copy.
    RecordSet check;
    check.open(connection_, "SELECT k, v FROM u ORDER BY k", {}, CursorType::forward_only,
               LockType::read_only);
    std::vector<std::pair<std::string, int32_t>> rows;
    for (; !check.eof(); check.move_next())
        rows.emplace_back(std::get<std::string>(check.value(0)), std::get<int32_t>(check.value(1)));
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, int32_t>>{{"a", 1}, {"b", 20}, {"c", 33}}));
    EXPECT_THROW(check.set_value(0, std::string("z")), Error);
}

TEST_F(RecordSetTest, ADateBeyondTheCalendarIsRefusedAndNothingIsWritten) {
    const double days[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 2958466.0, -657435.0};
    for (double d : days) {
        RecordSet set;
        set.open(connection_, "SELECT dt FROM t WHERE b = 1", {}, CursorType::static_cursor,
                 LockType::optimistic);
        set.set_value(0, Date{d, DateStatus::valid});
        EXPECT_THROW(set.update(), Error) << d;
        const std::vector<Value> bad = {Date{d, DateStatus::valid}};
        EXPECT_THROW(execute(connection_, "UPDATE t SET dt = ?", bad), Error) << d;
    }
    RecordSet check;
    check.open(connection_, "SELECT dt FROM t ORDER BY rowid", {}, CursorType::forward_only,
               LockType::read_only);
    EXPECT_NEAR(std::get<Date>(check.value(0)).days, 42799.588, 1e-3);
    check.move_next();
    EXPECT_EQ(std::get<Date>(check.value(0)).days, 42799.5);
    check.move_next();
    EXPECT_EQ(type_of(check.value(0)), ValueType::null);
}

TEST_F(RecordSetTest, QueriesOverMoreThanOneTableRefuseWrites) {
    RecordSet set;
    // A row joined from two tables has no single rowid to write through, so edits and new rows are
    // both refused.
    set.open(connection_, "SELECT u.k, t.i FROM u, t", {}, CursorType::static_cursor,
             LockType::optimistic);
    EXPECT_FALSE(set.updatable());
    EXPECT_THROW(set.set_value(0, std::string("z")), Error);
    EXPECT_THROW(set.add_new(), Error);
    // The same object is opened again with another query. An aggregate row stands for no stored
    // row, so it cannot be written either, and its count has no declared type and arrives as
    // int64_t.
    set.open(connection_, "SELECT count(*) AS n FROM u", {}, CursorType::static_cursor,
             LockType::optimistic);
    EXPECT_FALSE(set.updatable());
    EXPECT_EQ(set.value(0), Value(int64_t(2)));
}

TEST_F(RecordSetTest, ParametersAreBoundNeverSpliced) {
    RecordSet set;
    // Spliced into the text, this name would compare two columns and match every row.
    const std::vector<Value> injection = {std::string("x\" OR \"1\"=\"1")};
    set.open(connection_, "SELECT * FROM u WHERE k = ?", injection, CursorType::forward_only,
             LockType::read_only);
    EXPECT_TRUE(set.eof());
    // As a column name, k would equal itself in every row. Bound as a value it is just the text
    // "k", which no row holds.
    const std::vector<Value> column_name = {std::string("k")};
    set.open(connection_, "SELECT * FROM u WHERE k = ?", column_name, CursorType::forward_only,
             LockType::read_only);
    EXPECT_TRUE(set.eof());
    // A placeholder without a value is an error. Binding null silently would only look like an
    // empty result.
    EXPECT_THROW(set.open(connection_, "SELECT * FROM u WHERE k = ?", {}, CursorType::forward_only,
                          LockType::read_only),
                 Error);
    EXPECT_THROW(execute(connection_, "SELECT * FROM nowhere"), Error);
}

TEST(Connection, OpensOnlyExistingDatabases) {
    test::TempDir dir;
    Connection c;
    // SQLite by default creates a file that is missing, so the connection has to refuse this
    // itself.
    EXPECT_THROW(c.open("Provider=x;Data Source=" + (dir.path() / "none.db").string()), Error);
    // SQLite does not read the header when it opens a file, so junk is noticed only if open() goes
    // on to read something.
    dir.write("junk.db", "this is not a database file, not at all, no........................");
    EXPECT_THROW(c.open("Data Source=" + (dir.path() / "junk.db").string() + ";Password=x"), Error);
    EXPECT_THROW(c.open("Provider=x"), Error);
    // None of the three failures may leave the connection half open.
    EXPECT_FALSE(c.is_open());
    // The key is matched without regard to case, and the value runs to the next semicolon with its
    // space kept.
    EXPECT_EQ(data_source("Provider=p;data SOURCE=/a b/c.mdb;Jet OLEDB:Database Password=pw"),
              "/a b/c.mdb");
}

}  // namespace
}  // namespace ferrant::platform::db

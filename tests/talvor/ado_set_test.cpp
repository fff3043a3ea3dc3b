// The suite's record set and database connection over a SQLite fixture with a row of
// every declared type.
#include "drivers/talvor/ado_set.h"

#include <gtest/gtest.h>

#include <sstream>

#include "drivers/talvor/msg_exception.h"
#include "drivers/talvor/suite_database.h"
#include "drivers/talvor/text_formats.h"
#include "tests/talvor/comma_locale.h"
#include "tests/talvor/suite_fixture.h"

namespace ferrant::talvor {
namespace {

using platform::win::recorded_message_boxes;

// Runs CADOSet over a real SQLite file. SetUp fills the file through make_database, which also
// stores its path in the registry store, and OpenSuiteDatabase then finds it there. The sets
// borrow the fixture's connection_ and work on one current row: getters copy a field out, setters
// change it until Update writes it, and MoveNext steps on. Null fields give 0, mismatched types
// throw, and a failing Open shows a message box and gives 0. The last test needs no fixture and
// checks connection texts and the error box.
class AdoSetTest : public SuiteTest {
  protected:
    void SetUp() override {
        // The first row of m has a value in each column, the second is null throughout. 3000000000
        // lies above the 32-bit limit of 2147483647, and 'abc   ' carries trailing blanks on
        // purpose.
        make_database(
            "CREATE TABLE m (b BOOLEAN, y BYTE, s SMALLINT, i INTEGER, f SINGLE, d DOUBLE,"
            " dt DATE, t TEXT, big INTEGER);"
            "INSERT INTO m VALUES (1, 200, -2, 70000, 0.5, 1.5, '2017-03-05 14:07:09', 'abc   ',"
            " 3000000000);"
            "INSERT INTO m (t) VALUES (NULL);"
            "CREATE TABLE bytes (y TINYINT);"
            "INSERT INTO bytes VALUES (-1), (-128), (200), (0);");
        // Must follow make_database: the path is read from the registry entry written there.
        connection_ = OpenSuiteDatabase();
        ASSERT_TRUE(connection_);
    }
    // Sets are locals of the test body, so they are gone before the connection they point to is
    // closed. This also runs when SetUp failed; an empty pointer is accepted.
    void TearDown() override { CloseSuiteDatabase(connection_); }

    std::unique_ptr<Connection> connection_;
};

TEST_F(AdoSetTest, TypedReadsByIndexAndByName) {
    CADOSet set(connection_.get(), 3);
    ASSERT_EQ(set.Open("SELECT * FROM m ORDER BY rowid"), 1);
    int32_t i = 0;
    // The cast marks this as an index, since a bare 0 is also a null pointer constant. Columns
    // count from 0 in the order of the SELECT.
    EXPECT_EQ(set.GetInt(size_t(0), i), 1);
    // A true BOOLEAN reads as -1 by index but as 1 by name; callers that compare with 1 depend on
    // which form they use.
    EXPECT_EQ(i, -1);
    EXPECT_EQ(set.GetInt("b", i), 1);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(set.GetInt(1, i), 1);
    EXPECT_EQ(i, 200);  // the byte keeps its value
    EXPECT_EQ(set.GetInt("y", i), 1);
    EXPECT_EQ(i, 200);
    // Column names match without regard to case: "S" finds s.
    EXPECT_EQ(set.GetInt("S", i), 1);
    EXPECT_EQ(i, -2);
    uint8_t flag = 9;
    // Any non-zero number counts as true, here 70000. The flag starts at 9 so that an untouched
    // output would show.
    EXPECT_EQ(set.GetBool("i", flag), 1);
    EXPECT_EQ(flag, 1);
    float f = 0;
    double d = 0;
    // The two floating-point getters take either width: a DOUBLE into a float here, a SINGLE into
    // a double below. 1.5 and 0.5 are exact in binary, so plain equality holds.
    EXPECT_EQ(set.GetFloat("d", f), 1);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(set.GetDouble(4, d), 1);
    EXPECT_EQ(d, 0.5);
    std::string text;
    EXPECT_EQ(set.GetText("t", text), 1);
    // GetText drops the trailing blanks of 'abc   '; ExportText keeps them.
    EXPECT_EQ(text, "abc");
    Date date;
    EXPECT_EQ(set.GetDate("dt", date), 1);
    EXPECT_EQ(date_parts(date)->hour, 14);
    // Wrong types, a 32-bit column holding more than 32 bits among them.
    EXPECT_THROW(set.GetInt("t", i), CMsgException);
    EXPECT_THROW(set.GetInt("big", i), CMsgException);
    EXPECT_THROW(set.GetText("i", text), CMsgException);
    EXPECT_THROW(set.GetDouble("i", d), CMsgException);
    try {
        set.GetDate("t", date);
        FAIL();
    } catch (const CMsgException& e) {
        EXPECT_STREQ(e.what(), "Type de donnée incorrecte");
    }
    // An unknown column is reported by the database layer's own exception type, so a handler for
    // CMsgException alone does not see it.
    EXPECT_THROW(set.GetInt("missing", i), platform::db::Error);

    // On the null row the getters return 0 and also reset their output, so the 5 and the "x" set
    // here must not survive.
    set.MoveNext();
    i = 5;
    text = "x";
    EXPECT_EQ(set.GetInt("b", i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(set.GetText("t", text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(set.GetDate("dt", date), 0);
    EXPECT_EQ(date.status, platform::db::DateStatus::invalid);
    EXPECT_EQ(set.GetValueText("t"), "");
    EXPECT_TRUE(recorded_message_boxes().empty());
}

// A byte column may hold -128 as well as 200, which no single 8-bit type covers, so the values
// have to come through without being narrowed to either.
TEST_F(AdoSetTest, ByteColumnsReadSignedAndUnsignedBytesAsTheyAre) {
    CADOSet set(connection_.get(), 0);
    ASSERT_EQ(set.Open("SELECT y FROM bytes ORDER BY rowid"), 1);
    for (int32_t expected : {-1, -128, 200, 0}) {
        int32_t by_index = 7, by_name = 7;
        uint8_t flag = 7;
        EXPECT_EQ(set.GetInt(size_t(0), by_index), 1);
        EXPECT_EQ(set.GetInt("y", by_name), 1);
        EXPECT_EQ(set.GetBool("y", flag), 1);
        EXPECT_EQ(by_index, expected);
        EXPECT_EQ(by_name, expected);
        EXPECT_EQ(flag, expected != 0 ? 1 : 0);
        EXPECT_EQ(set.GetValueText("y"), std::to_string(expected));
        set.MoveNext();
    }
    EXPECT_TRUE(set.IsEOF());
}

TEST_F(AdoSetTest, ValueTextIsTheSameUnderADecimalCommaLocale) {
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale can be made here";
    // Proves that the C library really prints a comma now; otherwise the texts below would match
    // without showing anything.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
    CADOSet set(connection_.get(), 0);
    ASSERT_EQ(set.Open("SELECT d, f, b, i, dt FROM m"), 1);
    std::vector<std::string> texts;
    for (const char* name : {"d", "f", "b", "i", "dt"}) texts.push_back(set.GetValueText(name));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"1.5", "0.5", "True", "70000", "2017-03-05 14:07:09"}));
}

TEST_F(AdoSetTest, WritesRoundTripAndNewRowsAreInserted) {
    {
        // The inner block ends the writing set before a second one reads the rows back. The 2
        // opens a set that accepts changes, unlike the 0 used for check.
        CADOSet set(connection_.get(), 2);
        ASSERT_EQ(set.Open("SELECT * FROM m WHERE i = ?", {int32_t(70000)}), 1);
        set.SetBool("b", 0);
        // Column 3 is i, the column the query selected by, so check later picks its rows by t
        // instead.
        set.SetInt(3, -7);
        set.SetFloat("f", 2.5f);
        set.SetDouble(5, 0.1);
        set.SetText("t", "  new ");
        set.SetDate("dt", platform::db::make_date({2020, 1, 2, 3, 4, 5}));
        // A null written over 3000000000 makes the later GetInt("big") return 0 instead of
        // throwing for the size.
        set.SetNull("big");
        set.Update();
        // From here the setters fill a new row, which the next Update inserts; the changed row had
        // to be written by its own Update first.
        set.AddNew();
        set.SetText(7, "added");
        set.SetDate(6, platform::db::make_date({1999, 12, 31, 0, 0, 0}));
        set.SetBool("b", 1);
        set.Update();
    }
    CADOSet check(connection_.get(), 0);
    // Leaves out the null row, so the changed row comes first and the added one second.
    ASSERT_EQ(check.Open("SELECT * FROM m WHERE t IS NOT NULL ORDER BY rowid"), 1);
    int32_t i = 0;
    EXPECT_EQ(check.GetInt("i", i), 1);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(check.GetInt("b", i), 1);
    EXPECT_EQ(i, 0);
    std::string text;
    check.GetText("t", text);
    // Leading blanks are kept and the trailing one is gone: "  new " comes back as "  new".
    EXPECT_EQ(text, "  new");
    Date date;
    check.GetDate("dt", date);
    EXPECT_EQ(FormatDateTime(date), "2/1/2020 3:4:5");
    EXPECT_EQ(check.GetInt("big", i), 0);
    check.MoveNext();
    check.GetText("t", text);
    EXPECT_EQ(text, "added");
    check.GetDate("dt", date);
    EXPECT_EQ(FormatDateTime(date), "31/12/1999 0:0:0");
    EXPECT_EQ(check.GetInt(size_t(0), i), 1);
    EXPECT_EQ(i, -1);
    check.MoveNext();
    EXPECT_TRUE(check.IsEOF());
    // A forward-only, read-only set refuses writes.
    EXPECT_EQ(check.RecordSet().cursor_type(), platform::db::CursorType::forward_only);
    EXPECT_EQ(check.RecordSet().lock_type(), platform::db::LockType::read_only);
    EXPECT_THROW(check.AddNew(), platform::db::Error);
}

TEST_F(AdoSetTest, ExportWritesHeaderAndTabSeparatedRows) {
    CADOSet set(connection_.get(), 3);
    ASSERT_EQ(set.Open("SELECT t, d, i, b FROM m ORDER BY rowid"), 1);
    std::ostringstream out;
    set.ExportText(out, true);
    // Null fields export as empty text, so the second row is its three separating tabs alone.
    EXPECT_EQ(out.str(), "t\td\ti\tb\nabc   \t1.5\t70000\tTrue\n\t\t\t\n");
    // The same set can be opened again with another query. A computed column without a declared
    // type is written with six significant digits.
    ASSERT_EQ(set.Open("SELECT 1.0/3 AS third, t FROM m LIMIT 1"), 1);
    std::ostringstream plain;
    set.ExportText(plain, false);
    EXPECT_EQ(plain.str(), "0.333333\tabc   \n");
}

TEST_F(AdoSetTest, OpenErrorsAreShownAndGiveZero) {
    CADOSet set(connection_.get(), 3);
    EXPECT_EQ(set.Open("SELECT * FROM nowhere"), 0);
    EXPECT_EQ(set.Open("SELECT * FROM m WHERE t = ?"), 0);  // a parameter without a value
    CADOSet unconnected(nullptr, 3);
    EXPECT_EQ(unconnected.Open("SELECT 1"), 0);
    auto boxes = recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    // The SQLite code appears in decimal and then in hex. All three failures, the null connection
    // included, end in a box and not in an exception.
    EXPECT_EQ(boxes[0].text, "Run-time error '1 (1)'\n\nno such table: nowhere");
    EXPECT_EQ(boxes[0].caption, "Talvor");
}

TEST_F(AdoSetTest, TablesAreFoundWithoutCase) {
    EXPECT_TRUE(TableExists(*connection_, "M"));
    EXPECT_FALSE(TableExists(*connection_, "g_Options"));
    // The first open succeeded: no password clause.
    EXPECT_EQ(GetPasswordClause(), "");
}

TEST(SuiteDatabase, ConnectionTextAndErrorBox) {
    EXPECT_EQ(ConnectionText("/d/suite.accdb"),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/d/suite.accdb");
    EXPECT_EQ(ConnectionText("/d/SUITE.ACCDB"),
              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/d/SUITE.ACCDB");
    // The ending is compared as .accdb or .ACCDB exactly; a mixed-case .Accdb falls to the Jet
    // provider like .mdb.
    EXPECT_EQ(ConnectionText("/d/suite.Accdb"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/suite.Accdb");
    EXPECT_EQ(ConnectionText("/d/suite.mdb"),
              "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/suite.mdb");
    test::WinStore store;
    EXPECT_EQ(OpenSuiteDatabase(), nullptr);  // no path stored
    std::unique_ptr<Connection> none;
    EXPECT_EQ(CloseSuiteDatabase(none), 0);
    ShowComError(-2147467259, "Unspecified error");
    auto boxes = recorded_message_boxes();
    // A single box means that neither the missing path nor closing an empty connection shows one.
    ASSERT_EQ(boxes.size(), 1u);
    // The bracketed number is the same 32 bits read as unsigned: 4294967296 - 2147467259 =
    // 2147500037, which is 80004005 in hex.
    EXPECT_EQ(boxes[0].text, "Run-time error '-2147467259 (80004005)'\n\nUnspecified error");
    EXPECT_EQ(boxes[0].type, platform::win::MB_OK);
}

}  // namespace
}  // namespace ferrant::talvor

// Registry routines, option readers and writers, and the language-table load.
#include <gtest/gtest.h>

#include "drivers/talvor/language.h"
#include "drivers/talvor/registry.h"
#include "platform/win/profile.h"
#include "tests/talvor/suite_fixture.h"

namespace ferrant::talvor {
namespace {

using platform::win::recorded_message_boxes;

// Feeds the option and registry routines from small files in store_: current_user.ini and
// local_machine.ini act as registry hives, QRN.INI and win.ini as profile files, and some tests
// add a SQLite table g_Options. A cached value wins over the database, and the database over the
// profile files, so tests that change a source call ClearOptionCache before reading again. The
// last two tests load string tables by the stored language code and folder. The fixture's
// destructor clears both the cache and the string table between tests.
TEST_F(SuiteTest, WithoutTalvor3TheSuiteNameKeyIsCreatedAndRead) {
    // Reading alone creates the key: nothing has been written when open_key finds it below.
    EXPECT_EQ(GetOptionRegInt("Talvor", "", "MODETEST", 0), 0);
    EXPECT_TRUE(platform::win::open_key(platform::win::hive_root(Hive::current_user),
                                        "software\\Talvor", platform::win::KEY_READ));
    EXPECT_TRUE(WriteRegInt(Hive::current_user, "Talvor", "Sub", "N", -5));
    // Subkey and value names are found whatever their case.
    EXPECT_EQ(ReadRegInt(Hive::current_user, "Talvor", "sub", "n", 0), -5);
    EXPECT_TRUE(WriteRegString(Hive::local_machine, "Talvor", "", "S", "text"));
    EXPECT_EQ(ReadRegString(Hive::local_machine, "Talvor", "", "S", "d"), "text");
    // Tabs and line breaks must survive being kept in a line-based INI file.
    EXPECT_TRUE(WriteRegString(Hive::local_machine, "Talvor", "", "S", "a\tb\r\n"));
    EXPECT_EQ(ReadRegString(Hive::local_machine, "Talvor", "", "S", "d"), "a\tb\r\n");
    // Once "Talvor3" exists it is the suite key.
    store_.write("current_user.ini", "[software\\Talvor3]\nMODETEST=dword:00000001\n");
    // The caller still passes "Talvor"; which key that means is looked up again on this call, not
    // remembered from the earlier ones.
    EXPECT_EQ(ReadRegInt(Hive::current_user, "Talvor", "", "MODETEST", 0), 1);
}

TEST_F(SuiteTest, RegistryReadsTakeOnlyFourByteNumbersAndTerminatedText) {
    // D is -100 as a 32-bit two's complement number. B holds four raw bytes, lowest first, which
    // make 7, while the three bytes of B3 are refused. Z has a zero byte after "AB", where the
    // text ends.
    store_.write("current_user.ini",
                 "[software\\Talvor]\nD=dword:ffffff9c\nB=hex:07,00,00,00\nS=sz:abcd\n"
                 "B3=hex:01,02,03\nZ=hex:41,42,00,43\n");
    EXPECT_EQ(ReadRegInt(Hive::current_user, "Talvor", "", "D", 9), -100);
    EXPECT_EQ(ReadRegInt(Hive::current_user, "Talvor", "", "B", 9), 7);
    EXPECT_EQ(ReadRegInt(Hive::current_user, "Talvor", "", "S", 9), 9);  // a 4-byte string
    EXPECT_EQ(ReadRegInt(Hive::current_user, "Talvor", "", "B3", 9), 9);
    EXPECT_EQ(ReadRegString(Hive::current_user, "Talvor", "", "Z", "d"), "AB");
    EXPECT_EQ(ReadRegString(Hive::current_user, "Talvor", "", "none", "d"), "d");
}

TEST_F(SuiteTest, ModeTestValuesThatMeanNothingStoredGiveTheDefault) {
    for (const char* stored : {"", "MODETEST=dword:ffffff9c\n", "MODETEST=dword:cdcdcdcd\n",
                               "MODETEST=dword:00000000\n"}) {
        // Without this each pass after the first would just get the first pass's cached answer.
        ClearOptionCache();
        store_.write("current_user.ini", std::string("[software\\Talvor]\n") + stored);
        EXPECT_EQ(GetOptionRegInt("Talvor", "", "MODETEST", 0), 0) << stored;
    }
    store_.write("current_user.ini", "[software\\Talvor]\nMODETEST=dword:00000001\n");
    EXPECT_EQ(GetOptionRegInt("Talvor", "", "MODETEST", 0), 0);  // still the cached value
    ClearOptionCache();
    EXPECT_EQ(GetOptionRegInt("Talvor", "", "MODETEST", 0), 1);
    // As a signed number this is -842150451. The setter accepts it, and the reader then gives its
    // default of 3, so the check for meaningless values applies on reading.
    SetOptionRegInt("Talvor", "", "MODETEST", int32_t(0xCDCDCDCD));
    EXPECT_EQ(GetOptionRegInt("Talvor", "", "MODETEST", 3), 3);  // also when cached
}

TEST_F(SuiteTest, OptionsWithoutADatabaseComeFromTheIniFiles) {
    store_.write("QRN.INI", "[Mesures]\nPeriode=250\n");
    store_.write("win.ini", "[Talvor]\nLong=" + std::string(300, 'x') + "\n");
    EXPECT_EQ(GetOptionInt("Periode", "Mesures", 5), 250);
    EXPECT_EQ(GetOptionInt("Other", "Mesures", 5), 5);
    // Profile text is cut to 260 characters.
    EXPECT_EQ(GetOptionString(false, "Talvor", "Long", "d"), std::string(260, 'x'));
    EXPECT_EQ(GetOptionString(false, "Talvor", "None", "fallback"), "fallback");
    store_.write("local_machine.ini", "[software\\Talvor\\Paths]\nModeles=sz:/srv/modeles\n");
    // With true the text comes from the local-machine registry, and the last argument names the
    // subkey, Paths, where the false form takes a default.
    EXPECT_EQ(GetOptionString(true, "Talvor", "Modeles", "Paths"), "/srv/modeles");
    EXPECT_EQ(GetOptionMachineInt("Talvor", "Paths", "Count", 4), 4);
    EXPECT_TRUE(recorded_message_boxes().empty());
}

TEST_F(SuiteTest, OptionsInTheDatabaseAreFoundByBoundName) {
    // The second row is named like a column, and its path is null.
    make_database(std::string(kOptionsTable) +
                  "INSERT INTO g_Options VALUES ('Periode', 40, '/p');"
                  "INSERT INTO g_Options VALUES ('iOption', 41, NULL);");
    store_.write("QRN.INI", "[Mesures]\nPeriode=250\nsPath=7\n");
    EXPECT_EQ(GetOptionInt("Periode", "Mesures", 5), 40);
    // The integer read above left "40" in the cache, which the text reader shares, so the path
    // "/p" appears only after clearing.
    EXPECT_EQ(GetOptionString(false, "x", "Periode", "d"), "40");  // cached as text
    ClearOptionCache();
    EXPECT_EQ(GetOptionString(false, "x", "Periode", "d"), "/p");
    // Names that would match other rows when spliced into the SQL text.
    EXPECT_EQ(GetOptionInt("sDescription", "Mesures", 5), 5);
    // The quotes in the name stay part of the bound value, so no row matches and the default 6 is
    // returned.
    EXPECT_EQ(GetOptionInt("x\" OR \"1\"=\"1", "Mesures", 6), 6);
    EXPECT_EQ(GetOptionInt("sPath", "Mesures", 5), 7);  // from QRN.INI
    EXPECT_TRUE(recorded_message_boxes().empty());
}

TEST_F(SuiteTest, SettingOptionsAddsOrUpdatesTheRow) {
    make_database(std::string(kOptionsTable) + "INSERT INTO g_Options VALUES ('A', 1, 'old');");
    // A exists and is updated, B has to be inserted, and the text set afterwards goes into A's
    // existing row, which makes two rows in all.
    SetOptionInt("A", 2);
    SetOptionInt("B\"; DROP TABLE g_Options; --", 3);
    SetOptionString("A", "new");
    ClearOptionCache();
    EXPECT_EQ(GetOptionInt("A", "s", 0), 2);
    ClearOptionCache();  // the cache holds one text per name
    EXPECT_EQ(GetOptionString(false, "s", "A", ""), "new");
    EXPECT_EQ(
        query("SELECT iOption FROM g_Options WHERE sDescription = 'B\"; DROP TABLE g_Options; --'"),
        "3");
    // Two rows show that the table still stands after the odd name and that A was not added twice.
    EXPECT_EQ(query("SELECT count(*) FROM g_Options"), "2");
}

TEST_F(SuiteTest, ABrokenDatabaseIsShownAndTheNextSourceUsed) {
    // Two hundred letters are no SQLite file, so opening the database fails. The registry entry is
    // written by hand because make_database would build a valid one.
    store_.write("broken.mdb", std::string(200, 'j'));
    store_.write("local_machine.ini", "[software\\Talvor\\Databases]\nTalvor3=sz:" +
                                          (store_.path() / "broken.mdb").string() +
                                          "\nPassword=sz:s3cr3t\n");
    store_.write("QRN.INI", "[S]\nA=9\n");
    // After the failure the lookup goes on to QRN.INI, so the caller gets 9 and not its default.
    EXPECT_EQ(GetOptionInt("A", "S", 0), 9);
    auto boxes = recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // 26 is SQLite's code for a file that is not a database, 1a in hex.
    EXPECT_TRUE(boxes[0].text.starts_with("Run-time error '26 (1a)'\n\n")) << boxes[0].text;
    // The stored password must not reach the text shown to the user.
    EXPECT_EQ(boxes[0].text.find("s3cr3t"), std::string::npos);
}

TEST_F(SuiteTest, LanguageTableFollowsTheLanguageCode) {
    // The tables are plain text, a number, a tab and the string on each line, whatever the .dll
    // ending suggests.
    store_.write("Lexmora.dll", "282\tEnglish\n");
    store_.write("Lexvira.dll", "282\tFrançais\n");
    store_.write("local_machine.ini",
                 "[software\\Talvor\\Directories]\nLibraries=sz:" + store_.path().string() + "\n");
    int registered = 0;
    auto count = [&] { ++registered; };
    EXPECT_EQ(LoadLanguageLibrary(count), 1);  // Langue missing: English
    EXPECT_EQ(platform::win::load_string(282), "English");
    store_.write("current_user.ini", "[software\\Talvor]\nLangue=dword:00000000\n");
    // A second load replaces the table: string 282 changes from English to French, and the
    // callback runs again.
    EXPECT_EQ(LoadLanguageLibrary(count), 1);
    EXPECT_EQ(platform::win::load_string(282), "Français");
    EXPECT_EQ(registered, 2);
    // Code 2 has no table: the load gives 0 and the callback is not run.
    store_.write("current_user.ini", "[software\\Talvor]\nLangue=dword:00000002\n");
    EXPECT_EQ(LoadLanguageLibrary(count), 0);
    EXPECT_EQ(registered, 2);
}

TEST_F(SuiteTest, AMissingLanguageTableLoadsButRegistersNothing) {
    store_.write("local_machine.ini", "[software\\Talvor\\Directories]\nLibraries=sz:" +
                                          store_.path().string() + "\\none\n");
    int registered = 0;
    // The result is 1 although no table was found, so it does not prove that texts are available;
    // the callback not running is what tells.
    EXPECT_EQ(LoadLanguageLibrary([&] { ++registered; }), 1);
    EXPECT_EQ(registered, 0);
    EXPECT_FALSE(platform::win::load_string(282));
}

}  // namespace
}  // namespace ferrant::talvor

// The STReam family in-process: settings and their checks, settings frozen while a unit
// records, the gate of ENable?, group starts with the master last, and the warnings and
// register fields of the frame-trigger connectors.
#include <gmock/gmock.h>

#include <ostream>

#include "tests/stream/stream_fixture.h"

namespace stream_test {
namespace {

using ::testing::HasSubstr;

// Each row pairs a setting command with the query that reads it back and the exact reply expected
// after it.
struct SettingRow {
    const char* command;
    const char* query;
    const char* reply;
    // GoogleTest finds this by argument-dependent lookup and names a failing row by its command;
    // without it the struct would be printed as raw bytes.
    friend void PrintTo(const SettingRow& r, std::ostream* os) { *os << r.command; }
};

class Settings : public StreamTest, public ::testing::WithParamInterface<SettingRow> {};

TEST_P(Settings, TakeOnlyValuesInRange) {
    const SettingRow& row = GetParam();
    // Both presets are in range and differ from the rows' values, so a refused value shows as the
    // preset still being there: LEN -1 reads back 12 and SKI -1 reads back 3. The setters
    // themselves reply nothing.
    ASSERT_EQ(run(std::string(":STR:LEN 12;:STR:SKI 3;") + row.command), "");
    EXPECT_EQ(run(row.query), row.reply);
}

INSTANTIATE_TEST_SUITE_P(Table, Settings,
                         ::testing::Values(SettingRow{":STR:LEN 1e15", ":STR:LEN?",
                                                      "1000000000000000"},
                                           SettingRow{":STR:LEN 0", ":STR:LEN?", "0"},
                                           SettingRow{":STR:LEN -1", ":STR:LEN?", "12"},
                                           SettingRow{":STR:LEN 1e30", ":STR:LEN?", "12"},
                                           SettingRow{":STR:SKI 2.7", ":STR:SKI?", "2"},
                                           SettingRow{":STR:SKI -1", ":STR:SKI?", "3"},
                                           SettingRow{":STR:SKI 1e12", ":STR:SKI?", "3"},
                                           SettingRow{":STR:SYNC EXT2", ":STR:SYNC?", "EXT2"},
                                           SettingRow{":STR:PRE 'run_7'", ":STR:PRE?", "run_7"},
                                           SettingRow{":STR:MA 1", ":STR:MA?", "1"}));

TEST_F(StreamTest, SettersLeaveARecordingUnitAlone) {
    online();
    // The settings must be made before EN 1, because from then on the unit records and holds them.
    ASSERT_EQ(run(":STR:LEN 0;:STR:EN 1"), "");
    ASSERT_EQ(run(":STR:LEN 5000;:STR:SKI 4;:STR:PRE 'x';:STR:SYNC EXT;:STR:MA 1"), "");
    // The first five fields are the values from before the start, and the last shows that the
    // attempts did not stop the recording.
    EXPECT_EQ(run(":STR:LEN?;:STR:SKI?;:STR:PRE?;:STR:SYNC?;:STR:MA?;:STR:EN?"),
              "0;0;stream;OFF;0;1");
}

TEST_F(StreamTest, EnableQueryNeedsAUsableProbeAndTable) {
    EXPECT_EQ(run(":STR:EN?"), "NAN") << "no table yet";
    online();
    EXPECT_EQ(run(":STR:EN?"), "0");
    // With TOEN at 0 the enable query turns to NAN although the table exists, while the length
    // query still answers.
    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    EXPECT_EQ(run(":STR:EN?;:STR:LEN?"), "NAN;0");
    // The start is accepted without a reply, so its lack of effect can only be read once TOEN is 1
    // again and the query gives a number.
    ASSERT_EQ(run(":STR:EN 1"), "");
    Vexa_setRegisterValue(v(), regdef::TOEN, 1);
    EXPECT_EQ(run(":STR:EN?"), "0") << "a unit without usable probe is not started";
}

TEST_F(StreamTest, PrefixThatLeavesTheFolderIsRefused) {
    // The last entry is one character over the longest accepted prefix, the 127 characters set at
    // the end of this test.
    const std::string refused[] = {"a/b", "a\\b", "c:x", "..", "a\tb", std::string(128, 'p')};
    for (const std::string& bad : refused) {
        const ferrant::test::CommandOutput out = run_logged(":STR:PRE \"" + bad + "\";:STR:PRE?");
        EXPECT_EQ(out.reply, "stream") << bad;
        EXPECT_THAT(out.log, HasSubstr("SCPI_StreamPrefixS, prefix refused")) << bad;
        // Popping the error also empties the queue for the next prefix, so the count of 0 below
        // proves that each refusal queues exactly one.
        EXPECT_EQ(scpi::ErrorPop(scpi_context_terminal).code, -224) << bad;
        EXPECT_EQ(scpi::ErrorCount(scpi_context_terminal), 0u) << bad;
    }
    EXPECT_EQ(run(":STR:PRE \"" + std::string(127, 'p') + "\";:STR:PRE?"), std::string(127, 'p'));
    EXPECT_EQ(scpi::ErrorCount(scpi_context_terminal), 0u);
}

TEST_F(StreamTest, SyncOnTheTriggerSourceInputWarnsAndIsSet) {
    ASSERT_EQ(run(":TRIG:SOUR EXT"), "");
    const ferrant::test::CommandOutput out = run_logged(":STR:SYNC EXT;:STR:SYNC?");
    EXPECT_EQ(out.reply, "EXT");
    EXPECT_THAT(out.log, HasSubstr("WARNING:501|0:streaming synchronization and trigger source set "
                                   "both to BNC connector.\n"));
    // The trigger source is still EXT here, so choosing the other input is enough to avoid the
    // warning.
    EXPECT_THAT(run_logged(":STR:SYNC EXT2").log, Not(HasSubstr("WARNING")));
}

TEST_F(StreamTest, MasterDrivesTheOutputOfItsInput) {
    ASSERT_EQ(run(":STR:SYNC EXT;:STR:MA 1"), "");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_OUTPUT), 1);
    // Changing the input of a master moves its output: the old connector's register is cleared and
    // the new one's set.
    ASSERT_EQ(run(":STR:SYNC EXT2"), "");
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_OUTPUT), 0);
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_OUTPUT2), 1);
}

// The master starts after the units that wait for its frame trigger, and sends it last.
TEST_F(StreamTest, GroupStartsWithTheMastersLast) {
    online();
    vexa_t& second = second_unit(502);
    // second_unit leaves unit 0 selected, so unit 1 is selected for the settings that make it the
    // master.
    list.selected = 1;
    ASSERT_EQ(run(":STR:SYNC EXT;:STR:MA 1"), "");
    list.selected = 0;
    ASSERT_EQ(run(":STR:SYNC EXT;:STR:EN 1,0"), "");
    // With the second parameter 0 the query answers for both units, in list order.
    EXPECT_EQ(run(":STR:EN? 0"), "1,1");
    EXPECT_EQ(Vexa_getRegisterValue(second, regdef::TRIG_STREAM), 1);
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_STREAM), 0);
    // Stopping the group must also clear the master's TRIG_STREAM, which the start had set to 1.
    ASSERT_EQ(run(":STR:EN 0,0"), "");
    EXPECT_EQ(run(":STR:EN? 0"), "0,0");
    EXPECT_EQ(Vexa_getRegisterValue(second, regdef::TRIG_STREAM), 0);
}

}  // namespace
}  // namespace stream_test

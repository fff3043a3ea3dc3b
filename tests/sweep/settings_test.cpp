// The SWeep settings in-process: each setter's range and truncation, the list modes and
// the list that the record length, the settings and the unit's frequency give.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/trigger/trigger_fixture.h"

namespace {

// One case of the table below. Commands run first and their own reply is dropped. The queries then
// go out as one line, so replies holds their answers joined by semicolons in query order.
struct SettingRow {
    const char* name;
    std::string commands;
    std::string queries;
    std::string replies;
    // GoogleTest finds this overload by argument lookup and prints the row's name in a failure,
    // instead of the long command and reply strings.
    friend void PrintTo(const SettingRow& r, std::ostream* os) { *os << r.name; }
};

class SweepSettings : public trigger_test::TriggerTest,
                      public ::testing::WithParamInterface<SettingRow> {};

TEST_P(SweepSettings, StoreAndList) {
    const SettingRow& row = GetParam();
    // A row without commands checks the state the fixture starts with.
    if (!row.commands.empty()) run(row.commands);
    EXPECT_EQ(run(row.queries), row.replies);
}

// Joins n copies of cycle with commas: "7" and 3 give "7,7,7". An n of zero or less gives an empty
// string.
std::string repeated(const std::string& cycle, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i > 0 ? "," : "") + cycle;
    return out;
}

const std::string kAll =
    ":SW:TSTEP?;:SW:TBEGIN?;:SW:TEND?;:SW:MOD?;:SW:BEG?;:SW:COU?;:SW:STEP?;:SW:TCNT?";

INSTANTIATE_TEST_SUITE_P(
    Rows, SweepSettings,
    ::testing::Values(
        SettingRow{"defaults", "", kAll + ";:SW:TOFFSET?;:SW:ARB?",
                   "1000;500;899;FIXED;100000000;10;1.1;10;0;NAN"},
        SettingRow{"fixed list", "", ":SW:LIST?", repeated("100000000", 10)},
        SettingRow{"lin", ":SW:MOD LIN;:SW:BEG 1e8;:SW:STEP 1e8;:SW:COU 3", ":SW:LIST?",
                   "100000000,200000000,300000000,100000000,200000000,300000000,100000000,"
                   "200000000,300000000,100000000"},
        SettingRow{"log", ":SW:MOD LOG;:SW:COU 2;:TRIG:LEN 3000", ":SW:LIST?",
                   "100000000,110000000,100000000"},
        SettingRow{"arbitrary list repeats",
                   ":TRIG:LEN 7000;:SW:MOD LIST;:SW:LIST:ADD 1e8;:SW:ARBA 2.5e8;:SW:LIST:ADD 3e8",
                   ":SW:LIST?;:SW:ARB?",
                   "100000000,250000000,300000000,100000000,250000000,300000000,100000000;"
                   "100000000,250000000,300000000"},
        SettingRow{"cleared list", ":SW:MOD LIST;:SW:ARBA 2e8;:SW:LIST:CL", ":SW:ARB?;:SW:TCNT?",
                   "NAN;0"},
        SettingRow{"tiny step", ":SW:MOD LIN;:SW:STEP 1e-7", ":SW:TCNT?;:SW:LIST?", "0;NAN"},
        SettingRow{"step truncated", ":SW:TSTEP 2.7", ":SW:TSTEP?;:SW:TCNT?", "2;0"},
        SettingRow{"step below one", ":SW:TSTEP 0.5", ":SW:TSTEP?;:SW:TCNT?;:SW:LIST?", "0;0;NAN"},
        SettingRow{"out of range ignored",
                   ":SW:TSTEP -5;:SW:TBEGIN -3;:SW:TEND 5e9;:SW:BEG 0;:SW:COU 0;:SW:MOD SAW;"
                   ":SW:LIST:ADD -1",
                   kAll + ";:SW:ARB?", "1000;500;899;FIXED;100000000;10;1.1;10;NAN"},
        SettingRow{"count below one", ":SW:MOD LIN;:SW:COU 0.5", ":SW:COU?;:SW:TCNT?", "0;0"},
        SettingRow{"window reversed", ":SW:TBEGIN 900", ":SW:TCNT?", "0"},
        SettingRow{"window end at the step", ":SW:TEND 1000", ":SW:TCNT?", "10"},
        SettingRow{"record length", ":TRIG:LEN 10500", ":SW:TCNT?", "10"},
        SettingRow{"step beyond the record", ":TRIG:LEN 999", ":SW:TCNT?;:SW:LIST?", "0;NAN"},
        SettingRow{"frequency in fixed mode", ":SYST:FREQ 2e8", ":SW:LIST?",
                   repeated("200000000", 10)},
        SettingRow{"all units", ":SW:TSTEP 2000,0", ":SW:TSTEP? 0;:SW:TCNT?", "2000;5"},
        SettingRow{"unit gone", "", ":SW:TSTEP? 7;:SW:MOD? 7", "NAN;NAN"}));

using SweepMode = trigger_test::TriggerTest;

// The mode keeps its value, and the refusal is counted once in the error queue.
TEST_F(SweepMode, UnknownMnemonicIsTheParsersError) {
    run(":SW:MOD SAW");
    EXPECT_EQ(run(":SYST:ERR:COUN?"), "1");
    EXPECT_EQ(run(":SW:MOD?"), "FIXED");
}

}  // namespace

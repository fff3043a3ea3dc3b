// Header matching: short and long forms, optional nodes, leading colons, numeric
// suffixes, queries, common commands and first match in table order.
#include <array>

#include "harness.h"

namespace scpi_test {
namespace {

// Replies with the tag of the row that was matched, so an expected reply of "5\r\n" means row 5 of
// kTable took the header. It writes for commands and queries alike, which lets SYST:FREQ (15) and
// SYST:FREQ? (16) be told apart by their replies.
int Echo(scpi::Context& ctx) {
    scpi::ResultInt32(ctx, scpi::CommandTag(ctx));
    return 1;
}

// Answers the tag and two numeric suffixes, 1 for a suffix left out.
int Numbers(scpi::Context& ctx) {
    // The array is longer than the one suffix in row 9, so its second entry gets the fallback too:
    // MEAS:LF3? answers 9,3,1.
    std::array<int32_t, 2> n{};
    scpi::CommandNumbers(ctx, n, 1);
    scpi::ResultInt32(ctx, scpi::CommandTag(ctx));
    scpi::ResultInt32(ctx, n[0]);
    scpi::ResultInt32(ctx, n[1]);
    return 1;
}

// Order matters, since the first matching row wins. MEAS:E:X? fits rows 7 and 8 and must answer 7,
// while MEAS:X? lacks the Efield that row 7 requires and falls to row 8. The tags are the expected
// replies below, so renumbering a row means changing its cases as well.
constexpr scpi::CommandRow kTable[] = {
    {"*IDN?", Echo, 1},
    {"BINWT?", Echo, 2},
    {":SYSTem:ERRor[:NEXT]?", Echo, 3},
    {":SYSTem:ERRor:COUNt?", Echo, 4},
    {"[:TRIGger]:SWeep:RSsi:X?", Echo, 5},
    {":TRIGger:SWeep:RSsi:X?", Echo, 6},  // never reached: row 5 matches first
    {":MEASure[:PRObe]:Efield:X?", Echo, 7},
    {":MEASure[:FProbe][:Efield]:X?", Echo, 8},
    {":MEASure:LF#?", Numbers, 9},
    {":TRIGger:CHANnel#[:LEVel#]", Numbers, 10},
    {":MProbe:TPStat:E3?", Echo, 11},
    {":MProbe:CDF:bin?", Echo, 12},
    {":SYSTem:WAIT", Echo, 13},
    {":TRIGger[:WAVeform][:Efield]:BINWait?", Echo, 14},
    {"SYSTem:FREQuency", Echo, 15},
    {":SYSTem:FREQuency?", Echo, 16},
    {nullptr, nullptr, 17},
};

class Matching : public ::testing::TestWithParam<Case> {};

TEST_P(Matching, Table) {
    Harness h(kTable);
    Check(h, GetParam());
}

// The final question mark is part of the match: *IDN finds no row because the table has only
// *IDN?. A leading colon may differ between pattern and input in either direction, as rows 15 and
// 16 show.
const Case kCommonAndLeadingColon[] = {
    {"*IDN?", "1\r\n"},       {"*idn?", "1\r\n"},
    {"*IDN", "", {-113}},     {"BINWT?", "2\r\n"},
    {":BINWT?", "2\r\n"},     {"binwt?", "2\r\n"},
    {"SYST:FREQ", "15\r\n"},  {":SYSTEM:FREQUENCY", "15\r\n"},
    {"SYST:FREQ?", "16\r\n"},
};
INSTANTIATE_TEST_SUITE_P(CommonAndLeadingColon, Matching,
                         ::testing::ValuesIn(kCommonAndLeadingColon));

// A node matches its short form (the capitals) or its whole long form and nothing in between, so
// SYSTe, ERRO and NEX queue -113. The 3 in E3 belongs to the name and is no suffix, so it can't be
// left out.
const Case kShortAndLongForms[] = {
    {"SYST:ERR?", "3\r\n"},     {"syst:err:next?", "3\r\n"},   {":SYSTem:ERRor:NEXT?", "3\r\n"},
    {"SYSTEM:ERROR?", "3\r\n"}, {"Syst:Err:Coun?", "4\r\n"},   {"SYSTe:ERR?", "", {-113}},
    {"SYST:ERRO?", "", {-113}}, {"SYST:ERR:NEX?", "", {-113}}, {"SY:ERR?", "", {-113}},
    {"MP:TPS:E3?", "11\r\n"},   {"MP:TPS:E?", "", {-113}},     {"mprobe:cdf:BIN?", "12\r\n"},
};
INSTANTIATE_TEST_SUITE_P(ShortAndLongForms, Matching, ::testing::ValuesIn(kShortAndLongForms));

// MEAS:PRO:X? fails in both rows that come near it: row 7 needs Efield, and row 8 has no PRObe.
// Optional nodes may be skipped but not swapped, hence the error for TRIG:E:WAV:BINW?.
const Case kOptionalNodes[] = {
    {"SW:RS:X?", "5\r\n"},
    {"TRIG:SW:RSSI:X?", "5\r\n"},
    {":TRIGGER:SWEEP:RSSI:X?", "5\r\n"},
    {"MEAS:E:X?", "7\r\n"},
    {"MEAS:PRO:E:X?", "7\r\n"},
    {"MEAS:X?", "8\r\n"},
    {"MEAS:FP:X?", "8\r\n"},
    {"MEASURE:FPROBE:EFIELD:X?", "8\r\n"},
    {"MEAS:PRO:X?", "", {-113}},
    {"TRIG:BINW?", "14\r\n"},
    {"TRIG:WAV:BINW?", "14\r\n"},
    {"TRIG:E:BINWAIT?", "14\r\n"},
    {"TRIG:WAV:E:BINW?", "14\r\n"},
    {"TRIG:E:WAV:BINW?", "", {-113}},
};
INSTANTIATE_TEST_SUITE_P(OptionalNodes, Matching, ::testing::ValuesIn(kOptionalNodes));

// A suffix too large for int32_t makes the header undefined instead of wrapping round. SYST2 fails
// because its pattern has no # to take the digit.
const Case kNumericSuffixes[] = {
    {"meas:lf3?", "9,3,1\r\n"},
    {"MEAS:LF?", "9,1,1\r\n"},
    {"MEAS:LF12?", "9,12,1\r\n"},
    {"MEAS:LF99999999999?", "", {-113}},
    {"TRIG:CHAN2:LEV5", "10,2,5\r\n"},
    {"TRIG:CHAN2", "10,2,1\r\n"},
    {"TRIGger:CHANnel7:LEVel", "10,7,1\r\n"},
    {"TRIG:CHAN:LEV", "10,1,1\r\n"},
    {"SYST2:WAIT", "", {-113}},
};
INSTANTIATE_TEST_SUITE_P(NumericSuffixes, Matching, ::testing::ValuesIn(kNumericSuffixes));

const Case kQueriesAndMalformed[] = {
    {"SYST:WAIT", "13\r\n"},
    {"SYST:WAIT?", "", {-113}},
    {"MEAS:E:X", "", {-113}},
    {"MEAS:LF3", "", {-113}},
    {"SYST:ERR:?", "", {-113}},
    {"SYST::ERR?", "", {-113}},
    {"::SYST:ERR?", "", {-113}},
    {":", "", {-113}},
    {"?", "", {-113}},
    {"SYST?:ERR?", "", {-113}},
    {"A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:Q?", "", {-113}},
};
INSTANTIATE_TEST_SUITE_P(QueriesAndMalformed, Matching, ::testing::ValuesIn(kQueriesAndMalformed));

// The path of the previous command isn't carried over. After SYST:ERR? a bare ERR:COUN? is looked
// up from the root and gives -113, so the full header has to be repeated.
const Case kEachCommandFromTheRoot[] = {
    {"*IDN?;BINWT?", "1\r\n2\r\n"},
    {"SYST:ERR?;:SYST:ERR:COUN?", "3\r\n4\r\n"},
    {"SYST:ERR?;ERR:COUN?", "3\r\n", {-113}},
};
INSTANTIATE_TEST_SUITE_P(EachCommandFromTheRoot, Matching,
                         ::testing::ValuesIn(kEachCommandFromTheRoot));

// Answers whether the pattern had three suffixes, then the three, -4 for missing ones.
int ThreeNumbers(scpi::Context& ctx) {
    std::array<int32_t, 3> n{};
    // The returned flag depends on the pattern, not on what was typed: A1:B:C0 gives 1 though B
    // has no number. With -4 as the fallback, a suffix left out can't be confused with a typed 0.
    scpi::ResultBool(ctx, scpi::CommandNumbers(ctx, n, -4));
    for (int32_t v : n) scpi::ResultInt32(ctx, v);
    return 1;
}

TEST(CommandNumbers, FillsBeyondThePatternWithTheFallback) {
    constexpr scpi::CommandRow table[] = {{":TRIGger:CHANnel#[:LEVel#]", ThreeNumbers, 0},
                                          {":A#:B#:C#", ThreeNumbers, 0}};
    Harness h(table);
    EXPECT_EQ(h.Run("TRIG:CHAN2:LEV3"), "0,2,3,-4\r\n");
    EXPECT_EQ(h.Run("A1:B:C0"), "1,1,-4,0\r\n");
}

}  // namespace
}  // namespace scpi_test

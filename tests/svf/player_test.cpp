// Plays SVF text against the simulated target and checks the clocks it received: TAP
// paths, bit order, padding, persistence, delays, TDO checks and malformed input.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "svf/svf.h"
#include "tests/svf/sim_tap.h"

namespace svf::test {
namespace {

// The five TMS-high clocks of the first move out of the unknown start state.
constexpr std::string_view kReset = "11111";

// Plays `sim`'s input and checks what holds for every play.
int play_checked(SimTap& sim) {
    int rc = play(sim.host());
    EXPECT_EQ(sim.wrong_reports, 0) << "reported TAP states differ from the target's";
    EXPECT_EQ(sim.stray_syncs, 0) << "sync requested outside a scan";
    EXPECT_FALSE(sim.overflowed);
    // Set-up and shut-down must each run exactly once, even when the play fails. A play whose
    // set-up fails breaks this rule, so such a test calls play() directly.
    EXPECT_EQ(sim.setups, 1);
    EXPECT_EQ(sim.shutdowns, 1);
    // The return code and the error list must agree: a failure without a message is as wrong as a
    // message with success.
    EXPECT_EQ(rc == 0, sim.errors.empty());
    return rc;
}

// `bits` bits of `value`, bit 0 first, as they are shifted.
std::vector<uint8_t> bits_of(uint64_t value, int bits) {
    std::vector<uint8_t> v;
    // The shift binds tighter than the mask, so this takes bit i: the value 3 in 4 bits gives 1,
    // 1, 0, 0.
    for (int i = 0; i < bits; ++i) v.push_back(value >> i & 1);
    return v;
}

// The same order as text, to compare with recorded scans: 3 in 4 bits is "1100".
std::string bit_text(uint64_t value, int bits) {
    std::string text;
    for (uint8_t b : bits_of(value, bits)) text.push_back(static_cast<char>('0' + b));
    return text;
}

// Test cases print as their name.
template <typename Case>
requires requires(const Case& c) {
    // The constraint limits the template to types with a name member, so one printer serves all
    // the case structs below. GoogleTest finds it through the namespace of the type and would
    // otherwise print raw bytes.
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct PathCase {
    const char* name;
    const char* svf;
    // One character per clock, giving the TMS level; the test puts kReset in front.
    std::string tms;  // after the initial reset
    TapState final_state;
};

class TapPaths : public testing::TestWithParam<PathCase> {};

TEST_P(TapPaths, ClocksTheShortestOrGivenPath) {
    const PathCase& c = GetParam();
    SimTap sim(c.svf);
    ASSERT_EQ(play_checked(sim), 0);
    // Comparing the whole TMS history catches surplus clocks that would still end in the right
    // state.
    EXPECT_EQ(sim.tms, std::string(kReset) + c.tms);
    EXPECT_EQ(sim.state, c.final_state);
}

// Strings in pieces separate the way in, the scan and the way out. In ScanEndsInIdle, 0100 goes
// from Reset through Idle, DR select and capture to shift; 001 shifts three bits and leaves on the
// last, as its TMS is high; 10 passes update to Idle. ScanFromPause enters its second scan with
// 11100, through exit 2 and update without visiting Idle. GivenPath starts with an extra 1,
// because a RESET named in a path is clocked, while STATE RESET alone adds nothing when already
// there. Of the TRST modes, only ON causes clocks.
INSTANTIATE_TEST_SUITE_P(
    Svf, TapPaths,
    testing::Values(PathCase{"ResetStaysPut", "STATE RESET;", "", TapState::Reset},
                    PathCase{"Idle", "STATE IDLE;", "0", TapState::Idle},
                    PathCase{"IdleToReset", "STATE IDLE; STATE RESET;", "0111", TapState::Reset},
                    PathCase{"DrPause", "STATE DRPAUSE;", "01010", TapState::DrPause},
                    PathCase{"IrPauseToDrPause", "STATE IRPAUSE; STATE DRPAUSE;", "011010111010",
                             TapState::DrPause},
                    PathCase{"DrPauseToIrPause", "STATE DRPAUSE; STATE IRPAUSE;", "010101111010",
                             TapState::IrPause},
                    PathCase{"GivenPath", "STATE RESET IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE;",
                             "101010", TapState::DrPause},
                    PathCase{"ScanEndsInIdle", "SDR 3 TDI(0);",
                             "0100"
                             "001"
                             "10",
                             TapState::Idle},
                    PathCase{"EndIrPause", "ENDIR IRPAUSE; SIR 2 TDI(0);",
                             "01100"
                             "01"
                             "0",
                             TapState::IrPause},
                    PathCase{"EndDrReset", "ENDDR RESET; SDR 1 TDI(1);",
                             "0100"
                             "1"
                             "1111",
                             TapState::Reset},
                    PathCase{"ScanFromPause", "ENDDR DRPAUSE; SDR 1 TDI(0); SDR 1 TDI(0);",
                             "0100"
                             "1"
                             "0"
                             "11100"
                             "1"
                             "0",
                             TapState::DrPause},
                    PathCase{"RunTestEndState", "RUNTEST DRPAUSE 4 TCK ENDSTATE IDLE;",
                             "01010"
                             "0000"
                             "110",
                             TapState::Idle},
                    PathCase{"TrstOnResets", "STATE IDLE; TRST ON; TRST OFF; TRST Z; TRST ABSENT;",
                             "0"
                             "11111",
                             TapState::Reset}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScanCase {
    const char* name;
    const char* svf;
    const char* scans;  // "I:"/"D:" and TDI bits as shifted, 'x' for not driven
};

class ScanBits : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanBits, ShiftsLsbFirstWithPadding) {
    const ScanCase& c = GetParam();
    SimTap sim(c.svf);
    ASSERT_EQ(play_checked(sim), 0);
    // Scans are compared as the target received them, so header, data and trailer bits form one
    // string.
    EXPECT_EQ(sim.scan_text(), c.scans);
}

// Values are written with the highest digit first but shifted from bit 0. In PartialTopDigit, 25
// is 100101 in six bits and goes out as 101001. Padding surrounds the data: in IrPadding, the
// header 111 comes first, then 5 as 1010, then the trailer 00. Padding holds for later scans until
// it is set again, with length 0 removing it. TDI and SMASK persist only while the scan length
// stays the same: after SMASK(7) on four bits, a two-bit scan drives both its bits. A scan of
// length 0 without padding leaves no trace.
INSTANTIATE_TEST_SUITE_P(
    Svf, ScanBits,
    testing::Values(
        ScanCase{"Sir", "SIR 8 TDI (A5);", "I:10100101"},
        ScanCase{"SdrLowerCaseHex", "SDR 12 TDI(abc);", "D:001111010101"},
        ScanCase{"PartialTopDigit", "SDR 6 TDI(25);", "D:101001"},
        ScanCase{"MissingHighDigitsAreZero", "SDR 10 TDI(3);", "D:1100000000"},
        ScanCase{"ValueOverLines", "SDR 40 TDI (12 ! comment\n 34\n\t5678 // more\n 9A);",
                 "D:0101100100011110011010100010110001001000"},
        ScanCase{"IrPadding", "HIR 3 TDI(7); TIR 2 TDI(0); SIR 4 TDI(5);",
                 "I:111"
                 "1010"
                 "00"},
        ScanCase{"DrPadding", "HDR 2 TDI(1); TDR 1 TDI(1); SDR 3 TDI(0);",
                 "D:10"
                 "000"
                 "1"},
        ScanCase{"PaddingPersists", "HIR 1 TDI(1); SIR 2 TDI(0); SIR 2 TDI(3);", "I:100 I:111"},
        ScanCase{"PaddingCleared", "HDR 1 TDI(1); SDR 1 TDI(0); HDR 0; SDR 1 TDI(0);", "D:10 D:0"},
        ScanCase{"SmaskLeavesTdiUndriven", "SDR 4 TDI(F) SMASK(5);", "D:1x1x"},
        ScanCase{"TdiAndSmaskPersist", "SDR 4 TDI(3) SMASK(7); SDR 4 TDO(0) MASK(0);",
                 "D:110x D:110x"},
        ScanCase{"NewLengthResetsSmask", "SDR 4 TDI(3) SMASK(7); SDR 2 TDI(1);", "D:110x D:10"},
        ScanCase{"ZeroLengthScanShiftsNothing", "SDR 0; SIR 0 TDI(0);", ""},
        ScanCase{"CaseAndLayout", "sir\n8\ntdi\n(\nA\n5\n)\n;\n// end", "I:10100101"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CheckCase {
    const char* name;
    const char* svf;
    // Whether the play has to succeed; a failing case must also report exactly one mismatch error.
    bool passes;
};

class TdoChecks : public testing::TestWithParam<CheckCase> {};

// The target captures 0x12345678 in its 32-bit data register and 0b000001 in its IR.
TEST_P(TdoChecks, FailOnMismatchAfterMask) {
    const CheckCase& c = GetParam();
    SimTap sim(c.svf);
    // Only the data register is set here; the IR cases rely on the target's own capture value.
    sim.dr_capture = bits_of(0x12345678, 32);
    int rc = play_checked(sim);
    if (c.passes) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(sim.mismatches, 0);
    } else {
        EXPECT_LT(rc, 0);
        // The count is asserted first because the next line reads the first element.
        ASSERT_EQ(sim.errors.size(), 1u);
        EXPECT_NE(sim.errors[0].message.find("TDO mismatch"), std::string::npos)
            << sim.errors[0].message;
    }
}

// MASK selects the bits that count: 12345679 differs from the captured 12345678 only in bit 0,
// which FFFFFFFE leaves out. The mask persists for scans of the same length, so MASK(0) also lets
// FFFFFFFF pass, but a 16-bit scan starts with a full mask and fails on 5679 against 5678. In
// HeaderFirst the header takes capture bit 0, so the data see the value shifted right by one,
// 091A2B3C. The IR cases compare just the low two bits, captured as 01. MismatchInEarlierScan
// shows that a later match does not cancel a failure.
INSTANTIATE_TEST_SUITE_P(
    Svf, TdoChecks,
    testing::Values(
        CheckCase{"Match", "SDR 32 TDI(0) TDO(12345678);", true},
        CheckCase{"Mismatch", "SDR 32 TDI(0) TDO(12345679);", false},
        CheckCase{"MaskedMismatch", "SDR 32 TDI(0) TDO(12345679) MASK(FFFFFFFE);", true},
        CheckCase{"MaskPersists", "SDR 32 TDI(0) TDO(0) MASK(0); SDR 32 TDO(FFFFFFFF);", true},
        CheckCase{"NewLengthResetsMask",
                  "SDR 32 TDI(0) TDO(12345679) MASK(FFFFFFFE); SDR 16 TDI(0) TDO(5679);", false},
        CheckCase{"IrMatch", "SIR 6 TDI(09) TDO(01) MASK(03);", true},
        CheckCase{"IrMismatch", "SIR 6 TDI(09) TDO(02) MASK(03);", false},
        // The header is shifted first: it sees capture bit 0, the data bits 1 to 31 and
        // then the header's own TDI bit.
        CheckCase{"HeaderFirst", "HDR 1 TDI(0) TDO(0); SDR 32 TDI(0) TDO(091A2B3C);", true},
        CheckCase{"HeaderChecked", "HDR 1 TDI(0) TDO(1); SDR 32 TDI(0);", false},
        CheckCase{"MismatchInEarlierScan",
                  "SDR 32 TDI(0) TDO(02345678); SDR 32 TDI(0) TDO(12345678);", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A sync makes the player wait for captured data, so it should be asked once per checked scan and
// not for others. The second SDR has no TDO and is unchecked, which shows that an expected value
// does not carry over as TDI does.
TEST(SvfSync, AskedOnlyOnTheLastBitOfACheckedScan) {
    SimTap sim(
        "SDR 32 TDI(0) TDO(12345678); SDR 32 TDI(0); HIR 2 TDI(0) TDO(1) MASK(2); "
        "SIR 6 TDI(0); RUNTEST 5 TCK;");
    sim.dr_capture = bits_of(0x12345678, 32);
    ASSERT_EQ(play_checked(sim), 0);
    // RUNTEST shifts nothing, so it adds no fourth scan.
    ASSERT_EQ(sim.scans.size(), 3u);
    // Bit indexes start at 0, so the last of 32 bits is 31.
    EXPECT_EQ(sim.scans[0].syncs, std::vector<size_t>{31});
    EXPECT_EQ(sim.scans[0].tdo, bit_text(0x12345678, 32));
    EXPECT_TRUE(sim.scans[1].syncs.empty());
    EXPECT_EQ(sim.scans[1].tdo, std::string(32, 'x'));
    // A checked header makes the IR scan a checked one.
    EXPECT_EQ(sim.scans[2].syncs, std::vector<size_t>{7});
    // Two header bits and six data bits make eight, the last being 7. MASK(2) leaves only header
    // bit 1 to compare; TDO(1) expects 0 there, and the other bits are recorded as x because
    // nobody asked for them.
    EXPECT_EQ(sim.scans[2].tdo, "x0xxxxxx");
}

struct DelayCase {
    const char* name;
    const char* svf;
    // Each entry gives the wait in microseconds, the TMS level held, the number of clocks and the
    // state in which they run, in that order.
    std::vector<SimTap::Delay> delays;
    TapState final_state;
};

class RunTest : public testing::TestWithParam<DelayCase> {};

TEST_P(RunTest, ClocksAndWaitsInTheRunState) {
    const DelayCase& c = GetParam();
    SimTap sim(c.svf);
    ASSERT_EQ(play_checked(sim), 0);
    // The loop indexes both lists, so a difference in length has to end the test first.
    ASSERT_EQ(sim.delays.size(), c.delays.size());
    for (size_t i = 0; i < c.delays.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sim.delays[i].usecs, c.delays[i].usecs);
        EXPECT_EQ(sim.delays[i].tms, c.delays[i].tms);
        EXPECT_EQ(sim.delays[i].tck, c.delays[i].tck);
        EXPECT_EQ(sim.delays[i].state, c.delays[i].state);
    }
    // The last delay's state and the final state differ when an end state applies.
    EXPECT_EQ(sim.state, c.final_state);
}

using D = SimTap::Delay;
constexpr TapState kIdle = TapState::Idle;
constexpr TapState kDrPause = TapState::DrPause;

// Times become whole microseconds: 1.00E-02 seconds is 10000, and 2.5 microseconds become 3, so
// the wait is no shorter than asked. A count may be written as a real number if its value is
// whole. Clocks run with TMS low except in Reset, where a low level would leave the state. Run
// state and end state both persist: in EndStatePersists the second RUNTEST goes back to DRPAUSE
// for its 7 clocks and ends in IDLE again. SCK counts make no TCK clocks, so only the time
// remains.
INSTANTIATE_TEST_SUITE_P(
    Svf, RunTest,
    testing::Values(DelayCase{"Clocks", "RUNTEST 100 TCK;", {D{0, 0, 100, kIdle}}, kIdle},
                    DelayCase{"RealCount", "RUNTEST 1.0E+02 TCK;", {D{0, 0, 100, kIdle}}, kIdle},
                    DelayCase{"Time", "RUNTEST 1E-3 SEC;", {D{1000, 0, 0, kIdle}}, kIdle},
                    DelayCase{"TimeRoundsUp", "RUNTEST 2.5E-6 SEC;", {D{3, 0, 0, kIdle}}, kIdle},
                    DelayCase{"AllParts",
                              "RUNTEST IDLE 1000 TCK 1.00E-02 SEC MAXIMUM 1 SEC ENDSTATE IDLE;",
                              {D{10000, 0, 1000, kIdle}},
                              kIdle},
                    DelayCase{"ResetHoldsTmsHigh",
                              "RUNTEST RESET 3 TCK;",
                              {D{0, 1, 3, TapState::Reset}},
                              TapState::Reset},
                    DelayCase{"RunStatePersists",
                              "RUNTEST DRPAUSE 5 TCK; RUNTEST 7 TCK;",
                              {D{0, 0, 5, kDrPause}, D{0, 0, 7, kDrPause}},
                              kDrPause},
                    DelayCase{"EndStatePersists",
                              "RUNTEST DRPAUSE 5 TCK ENDSTATE IDLE; RUNTEST 7 TCK;",
                              {D{0, 0, 5, kDrPause}, D{0, 0, 7, kDrPause}},
                              kIdle},
                    DelayCase{
                        "SckOnlyWaits", "RUNTEST 10 SCK 1E-3 SEC;", {D{1000, 0, 0, kIdle}}, kIdle}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SvfFrequency, ForwardsValueAndNoLimit) {
    SimTap sim("FREQUENCY 1E6 HZ; FREQUENCY;");
    sim.frequency_result = 1;  // kept its clock: not a failure
    ASSERT_EQ(play_checked(sim), 0);
    // FREQUENCY without a value reaches the host as 0, which stands for no limit.
    EXPECT_EQ(sim.frequencies, (std::vector<double>{1e6, 0}));

    SimTap refusing("FREQUENCY 1E6 HZ;");
    // Only a negative result is a refusal that ends the play; the positive one above is accepted.
    refusing.frequency_result = -1;
    EXPECT_LT(play_checked(refusing), 0);
}

TEST(SvfStatus, OneLinePerStatement) {
    SimTap sim("STATE RESET;\n! note\nSIR 8 TDI(0);\n");
    ASSERT_EQ(play_checked(sim), 0);
    EXPECT_EQ(sim.statuses, (std::vector<std::string>{"line 1: STATE", "line 3: SIR"}));
}

struct BadCase {
    const char* name;
    const char* svf;
    // Matched as a substring, so a case can fix the line number and statement name or just the
    // part that matters.
    const char* error;  // part of the message
};

class Malformed : public testing::TestWithParam<BadCase> {};

TEST_P(Malformed, FailsWithOneClearError) {
    const BadCase& c = GetParam();
    SimTap sim(c.svf);
    EXPECT_LT(play_checked(sim), 0);
    // The play must stop at the first bad statement, since further errors would only be
    // consequences of it.
    ASSERT_EQ(sim.errors.size(), 1u);
    EXPECT_NE(sim.errors[0].message.find(c.error), std::string::npos) << sim.errors[0].message;
    // Every message has to carry a line, and lines count from 1.
    EXPECT_GT(sim.errors[0].line, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Svf, Malformed,
    testing::Values(
        BadCase{"Unterminated", "SIR 8 TDI(00);\nSIR 8 TDI(00)", "line 2: statement not ended"},
        BadCase{"BadHex", "STATE IDLE;\n\nSIR 8 TDI(0G);", "line 3: SIR: bad hex digit in TDI"},
        BadCase{"ValueTooLong", "SIR 4 TDI(1F);", "longer than the scan length"},
        BadCase{"ValueTooLongTopDigit", "SDR 6 TDI(40);", "longer than the scan length"},
        BadCase{"EmptyValue", "SDR 8 TDI();", "empty hex value"},
        BadCase{"MissingTdi", "SDR 8 TDO(00);", "TDI missing"},
        BadCase{"NewLengthWithoutTdi", "SDR 8 TDI(00); SDR 16 TDO(0);", "TDI missing"},
        BadCase{"ValueWithoutParentheses", "SDR 8 TDI 00;", "TDI needs a value"},
        BadCase{"DuplicateField", "SDR 8 TDI(0) TDI(1);", "TDI given twice"},
        BadCase{"UnknownField", "SDR 8 TDI(0) RMASK(1);", "unexpected 'RMASK'"},
        BadCase{"Unbalanced", "SDR 8 TDI(00;", "unbalanced parentheses"},
        BadCase{"StrayClose", "SDR 8 TDI 00);", "unbalanced parentheses"},
        BadCase{"BadLength", "SDR x TDI(0);", "bad length 'x'"},
        BadCase{"NegativeLength", "SDR -8 TDI(0);", "bad length"},
        BadCase{"HugeLength", "SDR 99999999999 TDI(0);", "length above"},
        BadCase{"UnknownStatement", "FOO 1;", "unknown statement 'FOO'"},
        BadCase{"Pio", "PIO (HLZ);", "unknown statement 'PIO'"},
        BadCase{"EmptyStatement", "STATE IDLE;;", "empty statement"},
        BadCase{"EndStateNotStable", "ENDDR DRSHIFT;", "DRSHIFT is not a stable state"},
        BadCase{"EndStateMissing", "ENDIR;", "expected one state name"},
        BadCase{"UnknownState", "STATE NOWHERE;", "unknown state 'NOWHERE'"},
        BadCase{"StateNotStable", "STATE DRSHIFT;", "not a stable state"},
        BadCase{"PathGap", "STATE IDLE DRPAUSE;", "DRPAUSE does not follow IDLE"},
        BadCase{"RunTestNoTiming", "RUNTEST IDLE;", "expected a clock count or a time"},
        BadCase{"RunTestNegative", "RUNTEST -5 TCK;", "expected a clock count or a time"},
        BadCase{"RunTestFraction", "RUNTEST 1.5 TCK;", "out of range"},
        BadCase{"RunTestHuge", "RUNTEST 1E300 TCK;", "out of range"},
        BadCase{"RunTestEndState", "RUNTEST 5 TCK ENDSTATE;", "ENDSTATE needs a stable state"},
        BadCase{"RunTestMaximum", "RUNTEST 5 TCK MAXIMUM 1;", "MAXIMUM needs a time"},
        BadCase{"RunTestTrailing", "RUNTEST 5 TCK 7;", "unexpected '7'"},
        BadCase{"ZeroFrequency", "FREQUENCY 0 HZ;", "bad frequency"},
        BadCase{"FrequencyWithoutUnit", "FREQUENCY 1E6;", "expected a frequency"},
        BadCase{"TrstMode", "TRST MAYBE;", "expected ON, OFF, Z or ABSENT"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SvfHost, FailuresEndThePlay) {
    {
        SCOPED_TRACE("set-up");
        SimTap sim("STATE RESET;");
        sim.setup_result = -1;
        // play() is called directly because play_checked() expects one shut-down, and after a
        // failed set-up there must be none.
        EXPECT_LT(play(sim.host()), 0);
        EXPECT_EQ(sim.shutdowns, 0);
        // No clock may reach the target before set-up has succeeded.
        EXPECT_TRUE(sim.tms.empty());
        ASSERT_EQ(sim.errors.size(), 1u);
    }
    {
        SCOPED_TRACE("pulse");
        SimTap sim("STATE RESET; SDR 8 TDI(0); SDR 8 TDI(0);");
        // Reset takes five clocks and the way into the first scan four more, so a play that stops
        // at eight fails on that way, before any data bit is shifted.
        sim.failing_pulse = 8;
        EXPECT_LT(play_checked(sim), 0);
        // The exact count shows that nothing was clocked after the failure, neither the rest of
        // the scan nor the second SDR.
        EXPECT_EQ(sim.tms.size(), 8u);
        ASSERT_EQ(sim.errors.size(), 1u);
        EXPECT_NE(sim.errors[0].message.find("line 1: SDR: JTAG transfer failure"),
                  std::string::npos)
            << sim.errors[0].message;
    }
    {
        SCOPED_TRACE("final sync");
        SimTap sim("SDR 8 TDI(0);");
        // The scan has no TDO, so no statement asks for a sync. The error therefore has to come
        // from the one made once all statements have been played, as the message text confirms.
        sim.sync_result = -1;
        EXPECT_LT(play_checked(sim), 0);
        ASSERT_EQ(sim.errors.size(), 1u);
        EXPECT_NE(sim.errors[0].message.find("after the last statement"), std::string::npos);
    }
    {
        SCOPED_TRACE("shut-down");
        SimTap sim("SDR 8 TDI(0);");
        // Every statement succeeds here, yet the play must still fail and report the problem once.
        sim.shutdown_result = -1;
        EXPECT_LT(play_checked(sim), 0);
        ASSERT_EQ(sim.errors.size(), 1u);
    }
}

// A programming-sized scan: 1.2 Mbit over 64-digit lines, checked against a target that
// captures the same bits.
TEST(SvfLongScan, ShiftsAndChecksAMegabitScan) {
    constexpr size_t kBits = 1'200'000;
    // A fixed seed gives the same digits on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Four bits per digit make 300,000 digits.
    std::string digits(kBits / 4, '0');
    for (char& d : digits) d = "0123456789ABCDEF"[random() % 16];
    std::string expected;  // bit 0 first
    std::vector<uint8_t> capture;
    // The text has its highest digit first while shifting starts at bit 0, so the digits are
    // walked from the end. The test before the decrement lets the unsigned index stop after 0.
    for (size_t i = digits.size(); i-- > 0;) {
        int v = digits[i] <= '9' ? digits[i] - '0' : digits[i] - 'A' + 10;
        for (int b = 0; b < 4; ++b) {
            expected.push_back(static_cast<char>('0' + (v >> b & 1)));
            capture.push_back(static_cast<uint8_t>(v >> b & 1));
        }
    }
    std::string lines;
    // 300,000 digits give 4687 full lines and one of 32 digits, each ended by a newline.
    for (size_t i = 0; i < digits.size(); i += 64) lines += digits.substr(i, 64) + "\n";
    // Builds one statement whose TDI stays the same and whose expected TDO is the argument. The
    // full mask is written out, so that field is parsed at full size as well.
    auto svf = [&](std::string_view tdo) {
        return "SDR " + std::to_string(kBits) + " TDI (\n" + lines + ") TDO (\n" +
               std::string(tdo) + ") MASK (" + std::string(kBits / 4, 'F') + ");\n";
    };

    SimTap sim(svf(lines));
    // The target captures the very bits that are sent, so the TDI text also serves as the expected
    // TDO.
    sim.dr_capture = capture;
    ASSERT_EQ(play_checked(sim), 0);
    ASSERT_EQ(sim.scans.size(), 1u);
    EXPECT_EQ(sim.scans[0].tdi, expected);
    // Even a scan of this size must be synced just once, on its last bit, 1199999.
    EXPECT_EQ(sim.scans[0].syncs, std::vector<size_t>{kBits - 1});

    // One bit of one digit in the middle of the expected value flipped.
    std::string wrong = lines;
    // A line is 65 characters with its newline, so this is the eleventh character of the 2001st
    // line, a digit and not a line break.
    char& digit = wrong[65 * 2000 + 10];
    // Flipping the lowest bit keeps the value between 0 and 15, so it is still one hex digit: 9
    // becomes 8 and A becomes B.
    int value = (digit <= '9' ? digit - '0' : digit - 'A' + 10) ^ 1;
    digit = "0123456789ABCDEF"[value];
    SimTap failing(svf(wrong));
    failing.dr_capture = capture;
    EXPECT_LT(play_checked(failing), 0);
    // One wrong bit among 1.2 million has to be found, and counted once.
    EXPECT_EQ(failing.mismatches, 1);
}

}  // namespace
}  // namespace svf::test

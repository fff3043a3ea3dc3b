// The probe as the parser sees it: not usable, waiting for the first temperature,
// waiting for the serial word in the requested mode, on-line; the mode word and the
// control codes.
#include <cmath>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/parser/parser_fixture.h"

namespace parser_test {
namespace {

// A serial word counts for coming on-line only once a temperature has been received. The second
// feed sends no mode word: the mode reported in the first still holds.
TEST_F(ParserTest, SerialWordBeforeFirstTemperatureKeepsProbeOffLine) {
    set(regdef::MOD, 0);
    feed(FifoWords().mode(0).serial(77));
    EXPECT_EQ(v().fpSerial.load(), 0);
    EXPECT_EQ(v().lfFifoWpos, 1) << "the slot advances all the same";

    CaptureStderr();
    feed(FifoWords().temperature(2000).serial(77));
    EXPECT_EQ(v().fpSerial.load(), 77);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("CI #4711  FP #77    on-line\t in mode 0\n"));
}

// The first feed is complete but reports mode 0 while mode 2 is requested. The second needs no
// temperature, because the one already received stays valid across the change of mode.
TEST_F(ParserTest, ProbeComesOnLineOnlyInTheRequestedMode) {
    set(regdef::MOD, 2);
    feed(FifoWords().mode(0).temperature(2000).serial(77));
    EXPECT_EQ(v().fpSerial.load(), 0);
    EXPECT_EQ(v().actMode, 0);

    feed(FifoWords().mode(2).serial(77));
    EXPECT_EQ(v().fpSerial.load(), 77);
    EXPECT_EQ(v().actMode, 2);
}

// The mean moves by 0.01 * (2150 - 2000) = 1.5 to 2001.5. probeTemp keeps the raw reading, whereas
// the slot gets the mean as an integer, 2001.
TEST_F(ParserTest, FirstTemperatureSetsTheMeanAndLaterOnesMoveItByAHundredth) {
    bring_online(0);
    EXPECT_DOUBLE_EQ(v().adcTemp, 2000.0);
    EXPECT_EQ(v().lfFifo[ferrant::test::kLfTemperature][0], 2000);

    feed(FifoWords().temperature(2150).serial(77));
    EXPECT_DOUBLE_EQ(v().adcTemp, 2001.5);
    EXPECT_EQ(v().probeTemp, 2150);
    EXPECT_EQ(v().lfFifo[ferrant::test::kLfTemperature][1], 2001)
        << "the slot holds the mean, truncated";
}

// A different serial number without a loss in between is taken for a damaged word, so the probe
// stays on-line under the old number and the only trace is the log line.
TEST_F(ParserTest, SerialThatChangesWhileOnLineIsLoggedAndIgnored) {
    bring_online(0, 77);
    CaptureStderr();
    feed(FifoWords().serial(78));
    EXPECT_EQ(v().fpSerial.load(), 77);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("ERROR:4711|77:Vexa_ProcessFifo, possible receive "
                                               "error, old serNo: 77 new serNo: 78\n"));
}

// Without calibration data every update logs its mode change (from none) with the
// "cal" flag, which counts the updates.
TEST_F(ParserTest, CorrectionFollowsOnLineAndEveryTemperatureInTheRequestedMode) {
    // Counts how often the function's name occurs in the captured log. Each search starts one
    // character after the last hit, or it would find the same place for ever.
    const auto updates = [](const std::string& log) {
        size_t n = 0;
        for (size_t at = log.find("updateCorrectionData"); at != std::string::npos;
             at = log.find("updateCorrectionData", at + 1)) {
            ++n;
        }
        return n;
    };
    debug_ = DBG_CAL;
    // Frequency and external-calibration choice are fixed before the first update, so old and new
    // agree in the log line and the mode change from -1 to 0 is the only difference.
    v().frequency = 2.5e7;
    v().corr.useExtCal = 0;
    CaptureStderr();
    bring_online(0);
    std::string log = GetCapturedStderr();
    // In bring_online() the temperature precedes the serial word. The single update therefore
    // belongs to coming on-line.
    EXPECT_EQ(updates(log), 1u) << "the first temperature only sets the mean";
    EXPECT_THAT(log, HasSubstr("No calibration data for field probe #77.\n"));
    EXPECT_THAT(log, HasSubstr("Setting mode 0(old:-1), freq 2.5e+07 Hz (old 2.5e+07 Hz), "
                               "useExtCal 0 (old 0)\n"));

    CaptureStderr();
    // The first of these temperatures arrives in the requested mode and brings an update. At the
    // second the probe still reports mode 0 while 3 is requested, so the total stays at one.
    feed(FifoWords().temperature(2010));
    set(regdef::MOD, 3);  // requested, but not yet reported by the probe
    feed(FifoWords().temperature(2020));
    EXPECT_EQ(updates(GetCapturedStderr()), 1u);
}

// One value of the mode word and what must be read from it; -1 in a mode field means that none is
// known.
struct ModeRow {
    int value;  // channel-5 value
    int actMode;
    int actSubMode;
    int fpVersion;
    friend void PrintTo(const ModeRow& r, std::ostream* os) { *os << "value " << r.value; }
};

class ModeWord : public ParserTest, public ::testing::WithParamInterface<ModeRow> {};

// The word goes to a fresh unit that is not on-line, so it is evaluated without a temperature or
// serial number.
TEST_P(ModeWord, SetsModeSubModeAndVersion) {
    const ModeRow& row = GetParam();
    feed(FifoWords().lf(ferrant::test::kLfMode, row.value));
    EXPECT_EQ(v().actMode, row.actMode);
    EXPECT_EQ(v().actSubMode, row.actSubMode);
    EXPECT_EQ(v().fpVersion, row.fpVersion);
}

// Bits 0 to 2 and bit 6 form the mode, bits 4 and 5 the sub-mode, and the version starts at bit 8.
// 0x151 has 1 in the low bits and bit 6 set, giving mode 9 with sub-mode 1 and version 1. In the
// last row the version is still taken, although mode and sub-mode stay at -1.
INSTANTIATE_TEST_SUITE_P(
    Values, ModeWord,
    ::testing::Values(ModeRow{0x200, 0, -1, 2},     // plain mode
                      ModeRow{0x312, 2, -1, 3},     // sub-mode only in combined modes
                      ModeRow{0x311, 1, 1, 3},      // combined, sub-mode 1
                      ModeRow{0x725, 5, 2, 7},      // combined, sub-mode 2
                      ModeRow{0x151, 9, 1, 1},      // bit 6 is mode bit 3
                      ModeRow{0x143, 11, -1, 1},    // Y-only mode
                      ModeRow{0x209, -1, -1, 2}));  // bit 3: the word is ignored

// Mode 1 runs at 80000 samples per second, which gives about 0.99921 for 10 Hz and 0.92447 for
// 1000 Hz. Both limits must be in place before the mode word, as it triggers the computation.
TEST_F(ParserTest, ModeChangeRecomputesTheFilterCoefficients) {
    v().lpFrequency = 10.0;
    v().vbw = 1000.0;
    feed(FifoWords().mode(1));
    EXPECT_DOUBLE_EQ(v().lpCoeff, std::exp(-2.0 * std::numbers::pi * 10.0 / 80000.0));
    EXPECT_DOUBLE_EQ(v().vbwCoeff, std::exp(-2.0 * std::numbers::pi * 1000.0 / 80000.0));
    // eB1Calc() takes the rate from the unit's current mode, so it must agree with the stored
    // coefficient.
    EXPECT_DOUBLE_EQ(eB1Calc(v(), 10.0), v().lpCoeff);
}

struct RateRow {
    int mode;
    double rate;
    friend void PrintTo(const RateRow& r, std::ostream* os) { *os << "mode " << r.mode; }
};

class SampleRate : public ::testing::TestWithParam<RateRow> {};

TEST_P(SampleRate, PerMode) {
    EXPECT_DOUBLE_EQ(modeSampleRate(GetParam().mode), GetParam().rate);
}

// Modes outside the known range give 1.0 and not 0, so a frequency divided by the rate stays
// finite.
INSTANTIATE_TEST_SUITE_P(Modes, SampleRate,
                         ::testing::Values(RateRow{0, 500000}, RateRow{1, 80000},
                                           RateRow{3, 500000}, RateRow{4, 600000},
                                           RateRow{5, 96000}, RateRow{7, 600000},
                                           RateRow{8, 2000000}, RateRow{11, 2000000},
                                           RateRow{12, 1.0}, RateRow{-1, 1.0}));

// All codes go through one pass, in order, on a probe that is on-line. The last three have no
// effect that is expected here; they check that other codes do not disturb the counts.
TEST_F(ParserTest, ControlCodesGoToStatisticsAndStreams) {
    collect();
    bring_online(0);
    // The synchronisation is chosen before the start, so that the stream waits for the external
    // signal instead of recording at once.
    v().stream.sync = kStreamSyncExt;
    ASSERT_TRUE(streamStart(v()));
    debug_ = DBG_STAT;
    CaptureStderr();
    FifoWords words;
    for (int code : {0, 1, 2, 3, 4, 5, 6, 0x21, 0xFF}) words.control(code);
    feed(words);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(v().stat.statCount, 2u) << "snapshot and stop each copy the histogram";
    EXPECT_EQ(v().stat.statEnabled, 0);
    EXPECT_EQ(v().stream.frameCounter, 1u) << "4 starts the recording on EXT, 5 is the other input";
    EXPECT_THAT(err, HasSubstr("DEBUG:4711|77:Vexa_ProcessFifo, statistics start\n"));
    EXPECT_THAT(err, HasSubstr("DEBUG:4711|77:Vexa_ProcessFifo, stat_snap\n"));
    EXPECT_THAT(err, HasSubstr("DEBUG:4711|77:Vexa_ProcessFifo, stat_stop\n"));
}

// The word is 0xD851. Read as a channel-5 value, 0x851 would carry version 8, so the version's top
// bit is what marks a control code. This is why the word builder refuses such versions.
TEST_F(ParserTest, ControlCodeRangeIsNeverAModeWord) {
    collect();
    bring_online(0);
    feed(FifoWords().word(0xD800 | 0x51));  // would read as channel 5, mode 9
    EXPECT_EQ(v().actMode, 0);
    EXPECT_THROW(FifoWords().mode(0, 0, 8), std::invalid_argument)
        << "versions of 8 and above cannot be sent";
}

// The three laser status values and whether the probe counts as usable with them.
struct LossRow {
    int toen, timeout, overrun;
    bool usable;
    friend void PrintTo(const LossRow& r, std::ostream* os) {
        *os << "TOEN " << r.toen << " TIMEOUT " << r.timeout << " ERROVR " << r.overrun;
    }
};

class ProbeLoss : public ParserTest, public ::testing::WithParamInterface<LossRow> {};

// Every value that the loss must reset is first given a different one, so that a zero afterwards
// proves the reset. The same words are fed in all rows; only the laser state differs.
TEST_P(ProbeLoss, ResetsEverythingTheProbeReported) {
    const LossRow& row = GetParam();
    collect();
    bring_online(0);
    feed(FifoWords().triple(1, 2, 3));
    set(regdef::STAT_MA_EN, 1);
    ASSERT_TRUE(streamStart(v()));
    v().trigState = kTrigTriggered;
    trigLutsRealloc(v(), ferrant::test::synthetic_lut(0, 1e8, 0).get());
    // Arbitrary non-zero numbers; only their return to zero matters.
    v().trigProgress = 5;
    v().trigPtProgress = 1;
    v().trigLfCount = 2;
    v().trigSampleCount = 9;

    laser(row.toen, row.timeout, row.overrun);
    CaptureStderr();
    // These words would bring a usable probe on-line again. On the loss rows they must not, and of
    // their content only the version is kept.
    feed(FifoWords().mode(0, 0, 5).temperature(2100).serial(77));
    const std::string err = GetCapturedStderr();

    // The counter-check: with the laser in order, the same feed leaves probe, trigger and stream
    // as they were.
    if (row.usable) {
        EXPECT_EQ(v().fpSerial.load(), 77);
        EXPECT_EQ(v().trigState, kTrigTriggered);
        EXPECT_EQ(v().stream.enabled, 1);
        return;
    }
    EXPECT_EQ(v().fpSerial.load(), 0);
    EXPECT_EQ(v().fpVersion, 5) << "the mode word still brings the version";
    EXPECT_EQ(v().actMode, -1);
    EXPECT_EQ(v().actSubMode, -1);
    EXPECT_EQ(v().probeTemp, 0);
    EXPECT_EQ(v().probeVoltage, 0);
    EXPECT_EQ(v().frameCount, 0);
    EXPECT_EQ(v().frameExpected, 0);
    // With all flags set, the filters begin afresh at the next probe's first sample instead of
    // mixing in values from the lost one.
    for (int r : v().filterRestart) EXPECT_EQ(r, 1);
    EXPECT_EQ(v().trigState, 0);
    EXPECT_EQ(v().trigProgress, 0);
    EXPECT_EQ(v().trigPtProgress, 0);
    EXPECT_EQ(v().trigLfCount, 0);
    EXPECT_EQ(v().trigSampleCount, 0u);
    EXPECT_TRUE(v().trigLutList.empty()) << "the abandoned record's segments are freed";
    EXPECT_EQ(v().stream.enabled, 0) << "the recording stops";
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::STAT_MA_EN), 0) << "collecting statistics end";
    EXPECT_EQ(v().stat.statEnabled, 0);
    EXPECT_EQ(v().stat.statCount, 1u) << "with a final snapshot";
    // No table was present, so no sample was filed. The bin width shows that the snapshot was
    // nevertheless written to histLast.
    EXPECT_EQ(v().stat.histLast.binWidth, 0.5);
    // The one completed slot is that of bring_online(); the serial word sent after the loss adds
    // none.
    EXPECT_EQ(v().lfFifoWpos, 1) << "no slot is written while the probe is not usable";
    EXPECT_THAT(err, HasSubstr("CI #4711\t FP off-line\n"));
}

// Each cause is sufficient by itself. The last row is the only combination that counts as usable:
// TOEN set, TIMEOUT and ERROVR clear.
INSTANTIATE_TEST_SUITE_P(Causes, ProbeLoss,
                         ::testing::Values(LossRow{0, 0, 0, false}, LossRow{1, 1, 0, false},
                                           LossRow{1, 0, 1, false}, LossRow{1, 0, 0, true}));

struct TrigRow {
    int state;
    bool segmentsFreed;
    friend void PrintTo(const TrigRow& r, std::ostream* os) { *os << "state " << r.state; }
};

class TriggerOnLoss : public ParserTest, public ::testing::WithParamInterface<TrigRow> {};

// The probe never comes on-line here, so the trigger's return to idle and the end of the
// statistics do not depend on a known serial number.
TEST_P(TriggerOnLoss, EveryStateReturnsToIdle) {
    collect();
    v().trigState = GetParam().state;
    trigLutsRealloc(v(), ferrant::test::synthetic_lut(0, 1e8, 0).get());
    laser(0, 0, 0);
    feed(FifoWords().triple(1, 2, 3));
    EXPECT_EQ(v().trigState, 0);
    EXPECT_EQ(v().trigLutList.empty(), GetParam().segmentsFreed)
        << "only a record being filled is abandoned";
    EXPECT_EQ(v().stat.statEnabled, 0);
}

// Segments are freed in the armed and triggered states; in the other two the list keeps its
// entries although the state returns to 0.
INSTANTIATE_TEST_SUITE_P(States, TriggerOnLoss,
                         ::testing::Values(TrigRow{kTrigArm, false}, TrigRow{kTrigArmed, true},
                                           TrigRow{kTrigTriggered, true},
                                           TrigRow{kTrigDone, false}));

// The wait runs on the fixture's fake clock, so it can be measured exactly. It keeps a caller that
// loops over the parser from spinning while no words arrive.
TEST_F(ParserTest, EmptyRingSleepsAHundredMilliseconds) {
    const int64_t before = clock_.now_ns();
    Vexa_ProcessFifo(v());
    EXPECT_EQ((clock_.now_ns() - before) / 1'000'000, 100);
}

}  // namespace
}  // namespace parser_test

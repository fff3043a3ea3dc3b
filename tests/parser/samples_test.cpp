// The sample path: video-bandwidth and low-pass filters with their restarts, the slow
// channels, combined and Y-only modes, conversion through the newest table, and the RF
// and LF rings.
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

#include "tests/parser/parser_fixture.h"

namespace parser_test {
namespace {

using ferrant::test::synthetic_e;
using ferrant::test::synthetic_lut;

// Weight of the old value in a first-order low-pass. For 1000 Hz at 500000 samples per second it
// is exp(-0.01257), about 0.98751, so a new sample enters with about 1.25 %.
double coeff(double f, double rate) {
    return std::exp(-2.0 * std::numbers::pi * f / rate);
}

// The second triple differs widely from the first, so a filter still at work would show as a
// mixture of both. 16383 is the largest 14-bit number and must pass without loss.
TEST_F(ParserTest, BandwidthZeroPassesRawCodes) {
    bring_online(0);
    feed(FifoWords().triple(100, 200, 300).triple(5000, 6000, 16383));
    // rf() counts backwards from the write position: 2 is the older triple, 1 the newest.
    EXPECT_EQ(rf(2), (Triple{100, 200, 300}));
    EXPECT_EQ(rf(1), (Triple{5000, 6000, 16383}));
    EXPECT_FLOAT_EQ(v().vbwRssi[2], 16383.0f);
    EXPECT_DOUBLE_EQ(v().rssi[0], 5000.0);
}

TEST_F(ParserTest, FiltersUseTheModeCoefficients) {
    // Both limits are set before the probe comes on-line because its mode word is what computes
    // the coefficients from them.
    v().vbw = 1000.0;
    v().lpFrequency = 50.0;
    bring_online(0);  // the correction update finds no calibration data: no table yet
    push_newest_lut(v().corr, synthetic_lut(0, 1e8, 2000));
    feed(FifoWords().triple(1000, 2000, 3000).triple(2000, 4000, 6000));

    // 500000 is the sample rate of mode 0, which bring_online() has just reported. With it cv is
    // about 0.98751 and cl about 0.99937.
    const double cv = coeff(1000.0, 500000.0);
    const double cl = coeff(50.0, 500000.0);
    const int raw1[3] = {1000, 2000, 3000};
    const int raw2[3] = {2000, 4000, 6000};
    for (int k = 0; k < 3; ++k) {
        // The first triple starts the filter at its own value, so raw1 is the old state here. Axis
        // 0 gives 0.01249 * 2000 + 0.98751 * 1000, about 1012.49, and the ring keeps the truncated
        // 1012.
        const float vbw = static_cast<float>((1.0 - cv) * raw2[k] + cv * raw1[k]);
        EXPECT_FLOAT_EQ(v().vbwRssi[k], vbw);
        EXPECT_EQ(rf()[k], static_cast<uint16_t>(vbw));
        // The low-pass works on the unrounded output of the video filter, not on the ring's
        // integer: axis 0 moves from 1000 to about 1000.008.
        EXPECT_DOUBLE_EQ(v().rssi[k], cl * raw1[k] + (1.0 - cl) * vbw);
        // The field has a low-pass of its own, applied after conversion. The table is indexed by
        // an integer code, so the second lookup uses the truncated filter output, 1012 on axis 0.
        const double e1 = synthetic_e(k, raw1[k], 1.0);
        const double e2 = synthetic_e(k, static_cast<int>(vbw), 1.0);
        // The field is kept as a float: each step rounds once.
        EXPECT_EQ(v().efield[k], static_cast<float>(cl * e1 + (1.0 - cl) * e2));
    }
}

// A restart flag is cleared by the stage that obeys it, once for all three axes. The test sees
// this in two steps, first without a table and then with one.
TEST_F(ParserTest, RestartStartsEveryAxisFromTheNewTriple) {
    v().vbw = 1000.0;
    v().lpFrequency = 50.0;
    bring_online(0);
    feed(FifoWords().triple(1000, 2000, 3000).triple(2000, 4000, 6000));
    // The flags in use start at index 1. They are set after two triples so that the filters have a
    // history to drop.
    for (int k = 1; k <= 3; ++k) v().filterRestart[k] = 1;

    feed(FifoWords().triple(7000, 8000, 9000));
    // Had the filter gone on from its old state, axis 0 would be near 1087 instead of 7000.
    EXPECT_EQ(rf(), (Triple{7000, 8000, 9000}));
    EXPECT_DOUBLE_EQ(v().rssi[1], 8000.0);
    EXPECT_EQ(v().filterRestart[1], 0);
    EXPECT_EQ(v().filterRestart[2], 0);
    EXPECT_EQ(v().filterRestart[3], 1) << "without a table the field stage has not run";

    // The third flag has waited for a table. With one present, the next triple runs the field
    // stage, which starts at the looked-up value instead of mixing in the earlier field.
    push_newest_lut(v().corr, synthetic_lut(0, 1e8, 2000));
    feed(FifoWords().triple(7000, 8000, 9000));
    EXPECT_EQ(v().filterRestart[3], 0);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(v().efield[k], synthetic_e(k, rf()[k], 1.0));
}

// One slow-channel word and the acceleration it must give; element is the index into accel, one
// less than the channel in these rows.
struct AccelRow {
    int channel;
    int value;
    int element;
    double g;
    friend void PrintTo(const AccelRow& r, std::ostream* os) {
        *os << "channel " << r.channel << " value " << r.value;
    }
};

class Acceleration : public ParserTest, public ::testing::WithParamInterface<AccelRow> {};

// Values above 2048 have 4096 subtracted before the division by 84: 2049 becomes -2047 and 4095
// becomes -1. The value 2048 itself stays positive.
TEST_P(Acceleration, TwelveBitTwosComplementIn84thsOfG) {
    const AccelRow& row = GetParam();
    bring_online(0);
    feed(FifoWords().lf(row.channel, row.value));
    EXPECT_DOUBLE_EQ(v().accel[row.element], row.g);

    // The coefficient is written directly to get an easy number. It weighs the old value, so a
    // following zero leaves a quarter of the first result: 1 g becomes 0.25 g.
    v().accelLpFrequency = 1.0;
    v().accelCoeff = 0.25;
    feed(FifoWords().lf(row.channel, 0));
    EXPECT_DOUBLE_EQ(v().accel[row.element], 0.25 * row.g);
}

INSTANTIATE_TEST_SUITE_P(Values, Acceleration,
                         ::testing::Values(AccelRow{1, 84, 0, 1.0},
                                           AccelRow{2, 2048, 1, 2048 / 84.0},
                                           AccelRow{3, 2049, 2, -2047 / 84.0},
                                           AccelRow{1, 4095, 0, -1 / 84.0}));

// The serial word closes a slot and moves the write position on. The one in bring_online() has
// completed slot 0, so the words up to the next serial word belong to slot 1.
TEST_F(ParserTest, SlowChannelsFillOneSlotPerFrame) {
    bring_online(0);  // slot 0
    FifoWords words;
    // The first triple comes while slot 1 is still being filled and must name slot 0; the second
    // comes after the serial word and names slot 1.
    words.lf(ferrant::test::kLfTimer, 0x123).lf(ferrant::test::kLfVoltage, 2460).triple(1, 2, 3);
    words.lf(ferrant::test::kLfAccelX, 42).serial(77).triple(4, 5, 6);
    feed(words);
    EXPECT_EQ(v().lfFifoWpos, 2);
    EXPECT_EQ(v().lfFifo[ferrant::test::kLfTimer][1], 0x123);
    EXPECT_EQ(v().lfFifo[ferrant::test::kLfVoltage][1], 2460);
    EXPECT_EQ(v().lfFifo[ferrant::test::kLfAccelX][1], 42);
    EXPECT_EQ(v().lfFifo[ferrant::test::kLfSerial][1], 77);
    EXPECT_EQ(v().probeTimer, 0x123);
    EXPECT_EQ(v().probeVoltage, 2460);
    // Each triple names the slot that was completed last.
    EXPECT_EQ(v().rfFifoLfIdx[0], 0);
    EXPECT_EQ(v().rfFifoLfIdx[1], 1);
}

// bring_online() is not used because its serial word would complete a slot. With the write
// position still at 0, the slot before it wraps to the last index, 0x7FFFF.
TEST_F(ParserTest, TriplesBeforeTheFirstFrameNameTheLastSlotOfTheRing) {
    set(regdef::MOD, 0);
    feed(FifoWords().mode(0).temperature(2000).triple(1, 2, 3));
    EXPECT_EQ(v().rfFifoLfIdx[0], 0x7FFFF);
}

// 1030 triples overrun the ring by six. Triple 1023 is in the last entry, triple 1024 has replaced
// triple 0 in the first, and the write position is 6. The trigger's sample count does not wrap.
TEST_F(ParserTest, RfRingWrapsAtItsMask) {
    bring_online(0);
    // The numbers below hold only for this size, so another size ends the test here.
    ASSERT_EQ(v().rfFifoSize, 1024);
    FifoWords words;
    for (int i = 0; i < 1030; ++i) words.triple(i, i + 1, i + 2);
    feed(words);
    EXPECT_EQ(v().rfFifoWpos, 1030 & 1023);
    EXPECT_EQ(rf(1), (Triple{1029, 1030, 1031}));
    EXPECT_EQ(v().rfFifo[0][1023], 1023);
    EXPECT_EQ(v().rfFifo[0][0], 1024);
    EXPECT_EQ(v().trigSampleCount, 1030u);
}

// Two separate passes show that the stream goes on where the previous pass stopped. Collecting is
// switched on first, so that the empty histogram is due to the absent table and not to idle
// statistics.
TEST_F(ParserTest, EveryProcessedTripleFeedsTheStream) {
    collect();
    bring_online(0);
    ASSERT_TRUE(streamStart(v()));
    feed(FifoWords().triple(1, 2, 3));
    feed(FifoWords().triple(4, 5, 6));
    const stream_t& s = v().stream;
    ASSERT_EQ(s.wpos, 2);
    EXPECT_EQ((Triple{s.rssi[0][0], s.rssi[1][0], s.rssi[2][0]}), (Triple{1, 2, 3}));
    EXPECT_EQ((Triple{s.rssi[0][1], s.rssi[1][1], s.rssi[2][1]}), (Triple{4, 5, 6}));
    EXPECT_EQ(v().stat.histAcc.size, 0u) << "no statistics without a valid table";
}

// Each data word fills Y and leaves X and Z at zero, whatever its second argument, so two words
// advance the ring by two entries.
TEST_F(ParserTest, YOnlyModesMakeATripleOfEveryWord) {
    bring_online(8);
    feed(FifoWords().data(1234).data(4321, true));
    EXPECT_EQ(v().rfFifoWpos, 2);
    EXPECT_EQ(rf(2), (Triple{0, 1234, 0}));
    EXPECT_EQ(rf(1), (Triple{0, 4321, 0}));
}

struct CombinedRow {
    int mode;
    double frequency;
    int subMode;
    int used;  // triples of a 10-triple frame that count
    friend void PrintTo(const CombinedRow& r, std::ostream* os) {
        *os << "mode " << r.mode << " at " << r.frequency << " Hz, sub-mode " << r.subMode;
    }
};

class CombinedMode : public ParserTest, public ::testing::WithParamInterface<CombinedRow> {};

// The same frame is sent twice: the first brings the probe on-line and supplies the word count,
// the second is cut by it. Words 4 to 26 are 23 words, which hold seven whole triples.
TEST_P(CombinedMode, KeepsTheMiddleOfTheMatchingSubMode) {
    const CombinedRow& row = GetParam();
    v().frequency = row.frequency;
    set(regdef::MOD, row.mode);
    const ProbeFrame frame{.mode = row.mode, .subMode = row.subMode, .triples = 10};
    feed(FifoWords().frame(frame));
    ASSERT_EQ(v().fpSerial.load(), 77);
    EXPECT_EQ(v().rfFifoWpos, 0) << "the first frame has no expected length";

    // 30 data words in the previous frame: words 4 to 26 are the middle.
    feed(FifoWords().frame(frame));
    EXPECT_EQ(v().rfFifoWpos, row.used);
}

// For mode 9 the sub-mode changes at 3e7 Hz: 1 counts from there upwards, 2 below. The row with
// 29999999.5 shows that the frequency is not rounded up before the comparison.
INSTANTIATE_TEST_SUITE_P(SubModes, CombinedMode,
                         ::testing::Values(CombinedRow{9, 3e7, 1, 7}, CombinedRow{9, 3e7, 2, 0},
                                           CombinedRow{9, 29999999, 2, 7},
                                           CombinedRow{9, 29999999.5, 2, 7},
                                           CombinedRow{9, 29999999, 1, 0},
                                           CombinedRow{1, 1e8, 1, 7}, CombinedRow{5, 1e6, 2, 7},
                                           CombinedRow{5, 1e6, 1, 0}));

struct TableRow {
    const char* name;
    int state;
    int valid;
    bool converts;
    friend void PrintTo(const TableRow& r, std::ostream* os) { *os << r.name; }
};

class Conversion : public ParserTest, public ::testing::WithParamInterface<TableRow> {};

// The two tables differ in their last argument, so a value taken from the older one would not
// match the expectation.
TEST_P(Conversion, UsesTheNewestTableOnlyWhenValid) {
    const TableRow& row = GetParam();
    collect();
    bring_online(0);
    push_newest_lut(v().corr, synthetic_lut(0, 1e8, 2000, 1.0));
    lut_t& newest = push_newest_lut(v().corr, synthetic_lut(0, 1e8, 2000, 2.0));
    v().corr.state = row.state;
    newest.valid = row.valid;
    // The marker tells a field that was left alone from one that was written.
    v().efield[0] = -1.0;
    feed(FifoWords().triple(100, 200, 300));
    if (!row.converts) {
        EXPECT_DOUBLE_EQ(v().efield[0], -1.0) << "the field stays as it was";
        EXPECT_EQ(v().stat.histAcc.size, 0u);
        EXPECT_EQ(rf(), (Triple{100, 200, 300})) << "the RSSI path goes on";
        return;
    }
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(v().efield[k], synthetic_e(k, 100 * (k + 1), 2.0));
    // One sample per channel, filed at the newest table's bins; the magnitude by its square.
    const hist_t& h = v().stat.histAcc;
    double squared = 0;
    for (int k = 0; k < 3; ++k) {
        // Table bins are absolute while the histogram begins at h.first, hence the subtraction.
        // The assertion comes first because a negative difference would turn into a huge unsigned
        // index.
        const int bin = newest.dBBin[k][100 * (k + 1)];
        ASSERT_GE(bin, h.first);
        EXPECT_EQ(h.at(static_cast<uint32_t>(bin - h.first))[k], 1u) << k;
        squared += std::pow(newest.E[k][100 * (k + 1)], 2);
    }
    // The sum over all bins shows that nothing was filed a second time in some other bin.
    for (int ch = 0; ch < kHistChannels; ++ch) EXPECT_EQ(filed(ch), 1u) << ch;
    // The magnitude's bin is looked up from the sum of the three squared fields, so no square root
    // is taken. It is channel 3 of the histogram.
    const int mag = findOffsetSqr(v().stat, squared);
    EXPECT_EQ(h.at(static_cast<uint32_t>(mag - h.first))[3], 1u);
}

INSTANTIATE_TEST_SUITE_P(Tables, Conversion,
                         ::testing::Values(TableRow{"Usable", 1, 1, true},
                                           TableRow{"NoCalibration", 0, 1, false},
                                           TableRow{"NotLookedUp", -1, 1, false},
                                           TableRow{"TableIncomplete", 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A state of 1 is not enough for a conversion: there must also be a table in the list.
TEST_F(ParserTest, NoTableLeavesTheFieldAlone) {
    v().corr.state = 1;
    bring_online(0);
    v().efield[1] = 3.5;
    feed(FifoWords().triple(100, 200, 300));
    EXPECT_DOUBLE_EQ(v().efield[1], 3.5);
}

// The first ten triples fill entries 0 to 9, so the old table's last sample is entry 9. Another
// 1023 end at entry 8 and keep the table; one more overwrites entry 9 and drops it.
TEST_F(ParserTest, OldestTableGoesWhenItsLastSampleIsOverwritten) {
    bring_online(0);
    lut_t& old = push_newest_lut(v().corr, synthetic_lut(0, 1e8, 2000));
    feed(FifoWords().triples(10, 1, 2, 3));
    push_newest_lut(v().corr, synthetic_lut(0, 2e8, 2000));
    old.position = static_cast<uint32_t>(v().rfFifoWpos - 1);  // as the correction update marks it

    feed(FifoWords().triples(1023, 1, 2, 3));
    EXPECT_EQ(v().corr.lutCount(), 2u) << "its last sample is still in the ring";
    feed(FifoWords().triple(1, 2, 3));
    ASSERT_EQ(v().corr.lutCount(), 1u);
    // The newer table has moved up to index 0. The reference old must not be used from here on, as
    // its table has left the list.
    EXPECT_DOUBLE_EQ(v().corr.lutS[0]->frequency, 2e8);
}

}  // namespace
}  // namespace parser_test

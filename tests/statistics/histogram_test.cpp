// The histogram core in-process: growth, the bin searches, re-binning, the statistics
// and their reuse, and the density histogram of several units.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "server/calibration/amplitude_table.h"
#include "server/calibration/lut.h"
#include "server/calibration/statistics.h"
#include "server/link/vexa.h"
#include "server/scpi/selection.h"

namespace {

// Checks the histogram from single samples up to finished statistics, on a fresh unit with its own
// lookup table for each test. Samples are filed by bin number on the fine 0.005 dB scale, and the
// channels of one histogram share its range of bins. Copying then merges fine bins into the wider
// display bins and works out the figures, with the complete flag telling it that the data is new.
// Expected values are calculated by hand or by a slower, simpler route through the same table.
struct HistogramTest : ::testing::Test {
    void SetUp() override {
        initLutE2(list);
        unit = std::make_unique<vexa_t>();
        statisticsAttach(unit->stat, list);
    }
    // Files `count` samples of field strength 10^(bin * 0.005 / 20) into every channel.
    void file(hist_t& h, int bin, uint64_t count) {
        for (int ch = 0; ch < kHistChannels; ++ch) addPointToHist(*unit, ch, h, bin, count);
    }
    // Declared before the unit, so it is destroyed after the unit whose statistics are attached to
    // it.
    vexa_list_t list;
    std::unique_ptr<vexa_t> unit;
};

// Bin 5 opens the range, 3 extends it downwards and 7 upwards, giving 7 - 3 + 1 = 5 rows. Row j
// stands for bin first + j, so channel 2's four samples in bin 3 are in row 0, where channel 1
// still has 0.
TEST_F(HistogramTest, GrowsBothWaysWithZeroBinsBetween) {
    hist_t h;
    histInit(h, kDbBinWidth);
    addPointToHist(*unit, 0, h, 5, 1);
    addPointToHist(*unit, 0, h, 3, 1);
    addPointToHist(*unit, 0, h, 7, 2);
    addPointToHist(*unit, 2, h, 3, 4);
    EXPECT_EQ(h.first, 3);
    EXPECT_EQ(h.last, 7);
    EXPECT_EQ(h.size, 5u);
    const uint64_t x[] = {1, 0, 1, 0, 2};
    for (uint32_t j = 0; j < 5; ++j) EXPECT_EQ(h.at(j)[0], x[j]) << j;
    EXPECT_EQ(h.at(0)[2], 4u);
    EXPECT_EQ(h.at(0)[1], 0u);

    // A long walk downwards keeps every count in place.
    for (int b = 2; b > -3000; --b) addPointToHist(*unit, 1, h, b, 1);
    // The range is now -2999 to 7, which is 3007 rows. Bin 7 has moved to the last row, 3006, and
    // bin 3 to row 3002, with their counts unchanged.
    EXPECT_EQ(h.first, -2999);
    EXPECT_EQ(h.size, 3007u);
    EXPECT_EQ(h.at(3007 - 1)[0], 2u);
    EXPECT_EQ(h.at(3007 - 5)[2], 4u);
    EXPECT_EQ(h.at(0)[1], 1u);
}

// Agrees with floor(x / width + 0.5): -2.5 becomes floor(-2.0) = -2, and -2.6 becomes floor(-2.1)
// = -3. Rounding halves away from zero would give -3 for both.
TEST_F(HistogramTest, FindOffsetRoundsHalvesUp) {
    EXPECT_EQ(findOffset(2.5, 1), 3);
    EXPECT_EQ(findOffset(-2.5, 1), -2);
    EXPECT_EQ(findOffset(-2.6, 1), -3);
    EXPECT_EQ(findOffset(0.995, 1), 1);
}

TEST_F(HistogramTest, FindOffsetSqrEndsOnAnOddBin) {
    EXPECT_EQ(list.lutE2.size(), 32768u);
    EXPECT_DOUBLE_EQ(list.lutE2[12384], 1.0);
    // Index 12384 holds 1.0 and is bin 0, an even index. The search ends on odd indices, so an
    // exact match still lands one bin to either side.
    const int one = findOffsetSqr(unit->stat, 1.0);
    EXPECT_TRUE(one == 1 || one == -1) << one;
    // Zero goes down at every step and ends at index 1, bin 1 - 12384 = -12383. NaN compares as
    // not less than any entry, so it goes up every time and ends at index 32767, bin 20383, just
    // as a value above the table does.
    EXPECT_EQ(findOffsetSqr(unit->stat, 0.0), -12383);
    EXPECT_EQ(findOffsetSqr(unit->stat, std::numeric_limits<double>::quiet_NaN()), 20383);
    EXPECT_EQ(findOffsetSqr(unit->stat, 1e300), 20383);
    // 10 V/m is 20 dB, bin 4000, within one bin.
    EXPECT_NEAR(findOffsetSqr(unit->stat, 100.0), 4000, 1);
}

// The search as a chain of 14 halving steps without a final comparison.
int halving_search(const std::vector<double>& lut, double x) {
    int index = kLutE2Start;
    // The last step is 1 and the larger ones are even, so the index ends up odd. It stays within 1
    // to 32767, and no bounds check is needed.
    for (int step = kLutE2Step; step != 0; step /= 2) index += x < lut[index] ? -step : step;
    return index - kLutE2Zero;
}

TEST_F(HistogramTest, FindOffsetSqrMatchesTheHalvingSearch) {
    std::vector<double> values = {-1.0, -0.0, 1e-300, 1e-7,
                                  6e-7, 2e10, 1e20,   std::numeric_limits<double>::infinity()};
    // Each table entry is tried together with the nearest doubles below and above it, because a
    // search that used <= instead of <, or stopped one step early, would differ just there.
    for (size_t k = 0; k < list.lutE2.size(); ++k) {
        const double e = list.lutE2[k];
        values.insert(values.end(), {e, std::nextafter(e, 0.0), std::nextafter(e, 1e300)});
    }
    uint64_t x = 1;
    for (int i = 0; i < 100000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The shift leaves 53 bits, which divided by 2^53 give a number from 0 to below 1. The
        // exponent then runs from -7 to just under 11, spreading the values evenly over the
        // decades. The fixed seed repeats the same values in each run.
        values.push_back(std::pow(10.0, static_cast<double>(x >> 11) / (1ull << 53) * 18 - 7));
    }
    for (double v : values)
        ASSERT_EQ(findOffsetSqr(unit->stat, v), halving_search(list.lutE2, v)) << v;
}

// Bins 199 and 201 are 0.995 and 1.005 dB, and both round to bin 1 at a width of 1 dB, so one row
// holds 1 + 3 = 4 samples with a density of 1. Minimum, maximum, mean and rms still come from the
// fine bins; taken from the merged bin they would all be the same value.
TEST_F(HistogramTest, RebinsToTheDisplayWidth) {
    hist_t last, copy;
    histInit(last, kDbBinWidth);
    file(last, 199, 1);
    file(last, 201, 3);
    last.complete = 1;
    stats_t stats;
    histCopy(*unit, last, copy, stats, false, 1.0);
    EXPECT_EQ(copy.first, 1);
    EXPECT_EQ(copy.size, 1u);
    EXPECT_EQ(copy.at(0)[3], 4u);
    EXPECT_EQ(stats.count, 4u);
    EXPECT_DOUBLE_EQ(stats.binsPoints[0], std::pow(10.0, 1.0 / 20));
    EXPECT_DOUBLE_EQ(stats.pdf[0][0], 1.0);
    EXPECT_DOUBLE_EQ(stats.min[0], std::pow(10.0, 199 * 0.005 / 20));
    EXPECT_DOUBLE_EQ(stats.max[0], std::pow(10.0, 201 * 0.005 / 20));
    const double e1 = std::pow(10.0, 199 * 0.005 / 20), e2 = std::pow(10.0, 201 * 0.005 / 20);
    EXPECT_NEAR(stats.mean[1], (e1 + 3 * e2) / 4, 1e-12);
    EXPECT_NEAR(stats.rms[2], std::sqrt((e1 * e1 + 3 * e2 * e2) / 4), 1e-12);

    // The plain copy is exact and marks its data as new.
    hist_t plain;
    // With the flag true the rows are copied at the fine width, so the given 1.0 does not merge
    // them: bins 199 to 201 remain, the empty 200 included.
    histCopy(*unit, last, plain, stats, true, 1.0);
    EXPECT_EQ(plain.first, 199);
    EXPECT_EQ(plain.size, 3u);
    EXPECT_EQ(plain.complete, 1);
}

TEST_F(HistogramTest, StatisticsAreComputedOncePerDataAndWidth) {
    hist_t last, copy;
    histInit(last, kDbBinWidth);
    file(last, 400, 10);  // a constant field of 2 dB
    last.complete = 1;
    stats_t stats;
    histCopy(*unit, last, copy, stats, false, 1.0);
    EXPECT_EQ(stats.sd[0], 0.0);
    EXPECT_NEAR(stats.mean[3], std::pow(10.0, 0.1), 1e-12);

    // Without new data a second query at the same width leaves the statistics alone,
    // a new width refreshes only positions and densities.
    stats.mean[0] = -1;
    histCopy(*unit, last, copy, stats, false, 1.0);
    EXPECT_EQ(stats.mean[0], -1);
    histCopy(*unit, last, copy, stats, false, 0.5);
    EXPECT_EQ(stats.mean[0], -1);
    // 2 dB at a width of 0.5 dB is bin 4, and its position 4 * 0.5 = 2 dB is again 10^0.1.
    EXPECT_EQ(copy.first, 4);
    EXPECT_DOUBLE_EQ(stats.binsPoints[0], std::pow(10.0, 0.1));

    // New data computes everything again.
    file(last, 400, 1);
    last.complete = 1;
    histCopy(*unit, last, copy, stats, false, 0.5);
    EXPECT_EQ(stats.count, 11u);
    EXPECT_NEAR(stats.mean[0], std::pow(10.0, 0.1), 1e-12);
}

// Channel 0 alone gets a sample, so the count is 1 while the other channels have nothing to divide
// by; their figures must be 0.
TEST_F(HistogramTest, EmptyAndSingleSampleChannels) {
    hist_t last, copy;
    histInit(last, kDbBinWidth);
    addPointToHist(*unit, 0, last, 100, 1);
    last.complete = 1;
    stats_t stats;
    histCopy(*unit, last, copy, stats, false, 1.0);
    EXPECT_EQ(stats.count, 1u);
    EXPECT_EQ(stats.sd[0], 0.0);  // one sample: no deviation, not 0 / 0
    for (int ch = 1; ch < kHistChannels; ++ch) {
        EXPECT_EQ(stats.min[ch], 0.0);
        EXPECT_EQ(stats.max[ch], 0.0);
        EXPECT_EQ(stats.mean[ch], 0.0);
        EXPECT_EQ(stats.rms[ch], 0.0);
    }

    // Nothing filed at all: every figure 0, no NaN.
    hist_t none, noneCopy;
    histInit(none, kDbBinWidth);
    none.complete = 1;
    stats_t empty;
    histCopy(*unit, none, noneCopy, empty, false, 1.0);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.mean[0], 0.0);
    EXPECT_EQ(empty.rms[3], 0.0);
    EXPECT_EQ(empty.sd[3], 0.0);
}

TEST_F(HistogramTest, DensityOfSeveralUnitsIsRebinnedFromTheFirstAdd) {
    hist_t a, b;
    histInit(a, kDbBinWidth);
    histInit(b, kDbBinWidth);
    file(a, 199, 1);
    file(a, 201, 1);
    file(b, 600, 2);
    hist_pdf_t pdf;
    pdf.binWidth = 1.0;
    // The total of 4 covers the samples of both units, so their densities add up to 1. Unit a puts
    // 2 / 4 into bin 1, and unit b's bin 600 is 3 dB and puts 2 / 4 into bin 3. Bin 2 between them
    // is created with 0.
    addHist_toPDFHist(*unit, a, 4, pdf);
    addHist_toPDFHist(*unit, b, 4, pdf);
    EXPECT_EQ(pdf.first, 1);
    EXPECT_EQ(pdf.last, 3);
    EXPECT_DOUBLE_EQ(pdf.at(0)[0], 0.5);
    EXPECT_DOUBLE_EQ(pdf.at(1)[0], 0.0);
    EXPECT_DOUBLE_EQ(pdf.at(2)[3], 0.5);

    // A total of 0 adds 0, never 0 / 0.
    hist_pdf_t zero;
    zero.binWidth = 1.0;
    addHist_toPDFHist(*unit, a, 0, zero);
    EXPECT_EQ(zero.at(0)[0], 0.0);
}

TEST_F(HistogramTest, SnapshotCopyUsesTheUnitsResolution) {
    statistics_t& s = unit->stat;
    std::lock_guard stat(unit->statLock);
    EXPECT_FALSE(testSnapAndCopyData(*unit, s.histLast, s.histLastCopy, s.statsLast))
        << "nothing collected";
    file(s.histLast, 400, 2);
    file(s.histLast, 500, 2);
    s.histLast.complete = 1;
    s.statResolution = 0.5;
    // The width is taken from statResolution: bins 400 and 500 are 2 and 2.5 dB, which at 0.5 dB
    // become bins 4 and 5.
    ASSERT_TRUE(testSnapAndCopyData(*unit, s.histLast, s.histLastCopy, s.statsLast));
    EXPECT_EQ(s.histLastCopy.binWidth, 0.5);
    EXPECT_EQ(s.histLastCopy.first, 4);
    EXPECT_EQ(s.histLastCopy.size, 2u);
    EXPECT_EQ(s.statsLast.count, 4u);
}

// A filed triple lands, channel by channel, where adding each bin on its own puts it: in
// the bins there are and while the histogram grows either way, up to the magnitude's
// extremes of a zero and a NaN field.
TEST_F(HistogramTest, FilingATripleAddsEachChannelsBin) {
    auto lut = std::make_unique<lut_t>();
    for (int k = 0; k < kLutAxes; ++k) {
        for (int code = 0; code < kLutCodes; ++code) {
            // Bin n stands for 10^(n / 4000), so field strength and bin number agree for each
            // code: code 2000 on the first axis is bin -4000, or -20 dB, and 0.1.
            lut->E[k][code] = static_cast<float>(std::pow(10.0, (code - 6000) * (k + 1) / 4000.0));
            lut->dBBin[k][code] = (code - 6000) * (k + 1);
        }
    }
    // Code 1 on all three axes gives a squared sum of 0, and code 2 on the second axis makes the
    // sum NaN. These are the two ends of the magnitude's search.
    lut->E[0][1] = 0;
    lut->E[1][1] = 0;
    lut->E[2][1] = 0;
    lut->E[1][2] = std::numeric_limits<float>::quiet_NaN();
    std::lock_guard stat(unit->statLock);
    statisticsSignal(*unit, 1);
    hist_t expected;
    histInit(expected, kDbBinWidth);
    uint64_t x = 7;
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // Mostly a narrow band, now and then anywhere in the table.
        const int spread = i % 50 == 0 ? kLutCodes : 64;
        const int centre = i % 50 == 0 ? 0 : 6000;
        uint16_t codes[3];
        for (int k = 0; k < 3; ++k)
            codes[k] = static_cast<uint16_t>((centre + (x >> (20 + 10 * k)) % spread) % kLutCodes);
        // Chance would hardly ever pick code 1 on three axes at once, so both extremes are forced,
        // in rounds that otherwise use the narrow band.
        if (i == 777) codes[0] = codes[1] = codes[2] = 1;
        if (i == 778) codes[1] = 2;
        statisticsAddTriple(*unit, *lut, codes);
        double squared = 0;
        for (int k = 0; k < 3; ++k) {
            addPointToHist(*unit, k, expected, lut->dBBin[k][codes[k]], 1);
            const double e = lut->E[k][codes[k]];
            squared += e * e;
        }
        // The magnitude has no table of its own: its bin is searched from the sum of the squares,
        // while the axes take theirs straight from dBBin.
        addPointToHist(*unit, 3, expected, findOffsetSqr(unit->stat, squared), 1);
    }
    const hist_t& filed = unit->stat.histAcc;
    ASSERT_EQ(filed.first, expected.first);
    ASSERT_EQ(filed.size, expected.size);
    for (const double extreme : {0.0, static_cast<double>(NAN)}) {
        const int bin = findOffsetSqr(unit->stat, extreme);
        EXPECT_GE(filed.at(static_cast<uint32_t>(bin - filed.first))[3], 1u) << bin;
    }
    for (uint32_t j = 0; j < filed.size; ++j) ASSERT_EQ(filed.at(j), expected.at(j)) << j;
}

}  // namespace

// The text queries of a finished record: field rows and means with the Y-only modes,
// RSSI codes and frame parities, the frequency and temperature of each sample's table,
// the slow channels, and the block statistics with the requests they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "server/link/CI_Polling.h"
#include "tests/support/scpi_client.h"
#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace {

using ferrant::test::DoneRecord;
using ferrant::test::synthetic_e;

// Each test describes a finished record, applies it to the unit, sends text queries and compares
// the replies. Expected field values are recomputed with the synthetic table function, so the
// tests follow the codes through the correction and into the printed text. Applying another record
// replaces the earlier one, which lets a test go on to the case without slow entries. Ramp records
// make sample index and code equal, so statistics can be checked by hand.
class Waveform : public trigger_test::TriggerTest {
  protected:
    // The same code `i` on every axis.
    static DoneRecord ramp_record(int length) {
        return std::move(DoneRecord(length).rssi([](int64_t i) {
            const auto c = static_cast<uint16_t>(i);
            return std::array<uint16_t, 3>{c, c, c};
        }));
    }
};

// The values as floats ("%g") or doubles ("%.9lg") are written, joined by ",".
enum class As { Float, Double };
// Calls value(i) once for each i from 0 to n - 1; no comma leads or trails, and n = 0 gives an
// empty string.
template <class Value>
std::string joined(int n, As as, Value value) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char text[64];
        if (as == As::Float)
            std::snprintf(text, sizeof text, "%g", static_cast<double>(value(i)));
        else
            std::snprintf(text, sizeof text, "%.9lg", static_cast<double>(value(i)));
        out += (i > 0 ? "," : "") + std::string(text);
    }
    return out;
}

TEST_F(Waveform, FieldRowsAndMeans) {
    ramp_record(4).apply(v());
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis uses another spelling of the query, so the short, the WAV and the WAV:E forms
        // are all covered.
        const char* query[] = {":TRIG:X?", ":TRIG:WAV:Y?", ":TRIG:WAV:E:Z?"};
        EXPECT_EQ(run(query[axis]), joined(4, As::Float, [axis](int i) {
                      return static_cast<double>(synthetic_e(axis, i, 1));
                  }));
    }
    // Works in float throughout; the result is widened only for printing.
    auto mag = [](int i) {
        const float x = synthetic_e(0, i, 1), y = synthetic_e(1, i, 1), z = synthetic_e(2, i, 1);
        return std::sqrt(x * x + y * y + z * z);
    };
    EXPECT_EQ(run(":TRIG:MAG?"), joined(4, As::Float, [&](int i) { return double{mag(i)}; }));
    // Slots 0 to 2 sum the axes and slot 3 the magnitudes: the fourth mean is the mean of the
    // magnitudes, not the magnitude of the mean vector.
    double sums[4] = {};
    for (int i = 0; i < 4; ++i) {
        for (int a = 0; a < 3; ++a) sums[a] += synthetic_e(a, i, 1);
        sums[3] += mag(i);
    }
    const std::vector<double> means = ferrant::test::reply_numbers(run(":TRIG:ALL?"));
    ASSERT_EQ(means.size(), 4u);
    for (int a = 0; a < 4; ++a) EXPECT_NEAR(means[a], sums[a] / 4, 1e-7 * means[a]) << "axis " << a;
    // Modes 8 and above measure Y alone.
    v().actMode = 9;
    EXPECT_EQ(run(":TRIG:X?;:TRIG:Z?;:TRIG:MAG?"),
              "NAN,NAN,NAN,NAN;NAN,NAN,NAN,NAN;NAN,NAN,NAN,NAN");
    const std::string yOnly = run(":TRIG:ALL?");
    ASSERT_EQ(yOnly.substr(0, 4), "NAN,");
    // Position 4 is just past "NAN,"; stod stops at the comma that ends the Y mean, and the next
    // check starts at that same comma.
    EXPECT_NEAR(std::stod(yOnly.substr(4)), sums[1] / 4, 1e-9);
    EXPECT_EQ(yOnly.substr(yOnly.find(',', 4)), ",NAN,NAN");
    EXPECT_EQ(run(":TRIG:Y?"), joined(4, As::Float, [](int i) {
                  return static_cast<double>(synthetic_e(1, i, 1));
              }));
}

// The codes and parities need no table; the field rows do, and so does each sample.
TEST_F(Waveform, CodesWithoutACorrection) {
    // Sample 0 has a table, samples 1 and 2 have none. No codes are given, so the record's
    // defaults apply: 100 on X and 300 on Z.
    DoneRecord(3)
        .frames([](int64_t i) { return static_cast<int>(i % 2); })
        .segment({.lastIndex = 0})
        .segment({.lastIndex = 2, .valid = false})
        .apply(v());
    // A sample without a table gives NAN in its own place, so the row keeps its length.
    EXPECT_EQ(run(":TRIG:X?"), joined(1, As::Float, [](int) {
                                   return static_cast<double>(synthetic_e(0, 100, 1));
                               }) + ",NAN,NAN");
    EXPECT_EQ(run(":TRIG:FR?"), "0,1,0");
    {
        std::lock_guard value(v().valueLock);
        // With the first table invalid, the queries below except the RS ones answer a single NAN,
        // not one per sample.
        v().corr.lutS.front()->valid = 0;
    }
    EXPECT_EQ(run(":TRIG:RS:X?;:TRIG:RS:Z?"), "100,100,100;300,300,300");
    EXPECT_EQ(run(":TRIG:X?;:TRIG:FR?;:TRIG:ALL?"), "NAN;NAN;NAN");
    ASSERT_EQ(run(":TRIG:CLEAR"), "");
    EXPECT_EQ(run(":TRIG:RS:X?"), "NAN") << "not DONE";
}

// :TRIG:TEM? and its long form reach the table temperature, only :TRIG:TEMP? the slow
// channel.
TEST_F(Waveform, TableOfEachSample) {
    // lastIndex is inclusive: the first segment covers samples 0 and 1, the second 2 and 3.
    DoneRecord(4)
        .segment({.lastIndex = 1, .frequency = 1e8, .adcTemp = 1000.25})
        .segment({.lastIndex = 3, .frequency = 2.5e9, .adcTemp = 2000.5})
        .lf({0, 0, 0, 0, 2056, 0, 1815, 0})
        .apply(v());
    // Nine significant digits: 1e8 still fits as a plain number, while 2.5e9 needs ten digits and
    // switches to the exponent form.
    EXPECT_EQ(run(":TRIG:FREQ?"), "100000000,100000000,2.5e+09,2.5e+09");
    EXPECT_EQ(run(":TRIG:TEM?"), "1000.25,1000.25,2000.5,2000.5");
    EXPECT_EQ(run(":TRIG:WAV:TEMPERATURE?"), "1000.25,1000.25,2000.5,2000.5");
    EXPECT_EQ(run(":TRIG:TEMP?"), "22");
}

TEST_F(Waveform, SlowChannels) {
    DoneRecord(10)
        .lf({1, 4012, 168, 84, 2040, 0, 1815, 0})
        .lf({2, 0, 2048, 4096 - 168, 2072, 0, 1815 + 1000, 0})
        .apply(v());
    // 84 codes make 1 g. X reads the third entry of a slow row: 168 / 84 = 2, and 2048 stays
    // positive, 2048 / 84 = 24.38.
    EXPECT_EQ(run(":TRIG:ACC:X?"), "2,24.3809524");
    // Y reads the second entry with its sign turned: 4012 - 4096 = -84, which gives 1. Code 0 must
    // print as 0 and not as -0.
    EXPECT_EQ(run(":TRIG:ACC:Y?"), "1,0");
    // Codes above 2048 are negative: 3928 - 4096 = -168, so -2.
    EXPECT_EQ(run(":TRIG:ACC:Z?"), "1,-2");
    // 16 codes per degree: 2040 gives 21, and 2072 is 32 codes more, so 23.
    EXPECT_EQ(run(":TRIG:TEMP?"), "21,23");
    // 1000 codes add 0.31 to the 2 that code 1815 stands for.
    EXPECT_EQ(run(":TRIG:VOLT?"), "2,2.31");
    DoneRecord(10).apply(v());
    EXPECT_EQ(run(":TRIG:ACC:X?;:TRIG:TEMP?;:TRIG:VOLT?"), "NAN;NAN;NAN") << "no slow entries";
}

// Block 0 of MAVErage? 1000,100 spans samples 100 to 899.
TEST_F(Waveform, BlockStatistics) {
    ramp_record(10000)
        .lf({5, 84, 168, 252, 2040, 3, 1815, 7})
        .lf({7, 84, 168, 252, 2040, 3, 1815, 9})
        .apply(v());
    const std::vector<double> blocks = ferrant::test::reply_numbers(run(":TRIG:MAVE? 1000,100"));
    // Ten blocks of 1000 samples, each with 44 numbers: 11 channels (three axes, then eight slow
    // ones) times mean, mean absolute deviation, minimum and maximum.
    ASSERT_EQ(blocks.size(), 10u * 44);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(blocks[4 * a], 499.5);
        // Codes 100 to 899 lie 0.5 to 399.5 away from their mean 499.5, on average 200. A standard
        // deviation would be about 231.
        EXPECT_EQ(blocks[4 * a + 1], 200);
        EXPECT_EQ(blocks[4 * a + 2], 100);
        EXPECT_EQ(blocks[4 * a + 3], 899);
    }
    EXPECT_EQ(blocks[44 + 2], 1100) << "block 1 starts at 1100";
    // Slow channels over all entries: timer raw, accelerations in g, serial raw.
    const std::vector<double> slow(blocks.begin() + 12, blocks.begin() + 44);
    EXPECT_EQ(std::vector<double>(slow.begin(), slow.begin() + 4),
              (std::vector<double>{6, 1, 5, 7}));
    // Raw channel order and sign: code 84 in the second entry gives 1, without the sign change of
    // :TRIG:ACC:Y?.
    EXPECT_EQ(slow[4], 1.0);
    EXPECT_EQ(slow[12], 3.0);
    EXPECT_EQ(std::vector<double>(slow.begin() + 28, slow.end()),
              (std::vector<double>{8, 1, 7, 9}));
    // The end is exclusive: 0,10000 covers samples 0 to 9999.
    const std::vector<double> whole = ferrant::test::reply_numbers(run(":TRIG:LAVE? 0,10000"));
    ASSERT_EQ(whole.size(), 44u);
    EXPECT_EQ(whole[0], 4999.5);
    EXPECT_EQ(whole[3], 9999);
}

class BlockRequests : public Waveform, public ::testing::WithParamInterface<const char*> {};

TEST_P(BlockRequests, AnswerNan) {
    // The slow entry is there so that NAN can only come from the request.
    ramp_record(100).lf({0, 0, 0, 0, 0, 0, 0, 0}).apply(v());
    EXPECT_EQ(run(GetParam()), "NAN");
}

// The record has 100 samples, so 101 is one too many for either query. MAVE? 10,5 trims 5 samples
// from both ends of a block of 10 and leaves none.
INSTANTIATE_TEST_SUITE_P(OutsideTheRecordOrEmpty, BlockRequests,
                         ::testing::Values(":TRIG:MAVE? 0,0", ":TRIG:MAVE? -10,0",
                                           ":TRIG:MAVE? 101,0", ":TRIG:MAVE? 10,-1",
                                           ":TRIG:MAVE? 10,5", ":TRIG:MAVE? NAN,0",
                                           ":TRIG:LAVE? -1,10", ":TRIG:LAVE? 10,10",
                                           ":TRIG:LAVE? 20,10", ":TRIG:LAVE? 0,101",
                                           ":TRIG:LAVE? 0,1e30"));

TEST_F(Waveform, BlockStatisticsNeedADoneRecordWithSlowEntries) {
    ramp_record(100).apply(v());
    EXPECT_EQ(run(":TRIG:MAVE? 10,0"), "NAN") << "no slow entries";
    ramp_record(100).lf({0, 0, 0, 0, 0, 0, 0, 0}).apply(v());
    // Trimming 4 at both ends leaves 2 samples per block, which is enough: 10 blocks times 44
    // numbers.
    EXPECT_EQ(ferrant::test::reply_numbers(run(":TRIG:MAVE? 10,4")).size(), 440u);
    ASSERT_EQ(run(":TRIG:CLEAR"), "");
    EXPECT_EQ(run(":TRIG:LAVE? 0,10"), "NAN");
}

}  // namespace

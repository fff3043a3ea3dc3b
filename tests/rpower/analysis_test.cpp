// The RPower settings and text queries: ranges of the setters, the three threshold
// methods, the moving average with samples that do not convert, pulse detection with
// trimming, minimum length and frame segments, and the snapshot's reuse and its samples
// without a field.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "server/link/debug_flags.h"
#include "server/link/regdefs.h"
#include "tests/rpower/rpower_fixture.h"

namespace {

using ferrant::test::DoneRecord;
using rpower_test::coded;
using rpower_test::kBase;
using rpower_test::kPulse;
using rpower_test::power_g;
using rpower_test::power_g9;
using rpower_test::x_code;

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Rpower : public rpower_test::RpowerTest {
  protected:
    // The moving average of X over the whole record, at every sample.
    std::vector<double> averaged(int window) {
        trig_record_t record = *readDoneRecord(v());
        const uint64_t n = record.samples;
        rp_moving_average_t average;
        EXPECT_TRUE(rpower_moving_average_init(average, window, n));
        std::vector<double> out;
        for (uint64_t i = 0; i < n; ++i)
            out.push_back(compute_rpower_moving_average(record, 0, 0, i, average));
        return out;
    }
};

TEST_F(Rpower, SettingsAndTheirRanges) {
    EXPECT_EQ(run(":RP:MINS?"), "1");
    v().actMode = 9;
    EXPECT_EQ(run(":RP:MINS?"), "4");
    v().actMode = 2;
    ASSERT_EQ(run(":RP:MINS 8"), "");
    EXPECT_EQ(run(":RP:MINT?;:RP:MINS?"), "1.6e-05;8");
    v().actMode = 9;
    EXPECT_EQ(run(":RP:MINS?"), "32");
    v().actMode = 2;
    struct Case {
        const char* command;
        const char* query;
        const char* reply;
    };
    const Case cases[] = {
        {":RP:MINT 1e-6", ":RP:MINT?", "1.6e-05"},
        {":RP:DIST 0", ":RP:DIST?", "1"},
        {":RP:DIST 2.5", ":RP:DIST?", "2.5"},
        {":RP:RTH -3", ":RP:RTH?", "1"},
        {":RP:ATH -30", ":RP:ATH?", "-30"},
        {":RP:CLEAR 6.9", ":RP:CLEAR?", "6"},
        {":RP:CLEAR 0.5", ":RP:CLEAR?", "6"},
        {":RP:CLEAR 3e9", ":RP:CLEAR?", "6"},
        {":RP:MAVG 4.7", ":RP:MAVG?", "4"},
        {":RP:MAVG 0.9", ":RP:MAVG?", "4"},
        {":RP:MAVG 2147483648", ":RP:MAVG?", "4"},
        {":RP:MAVG 2147483647", ":RP:MAVG?", "2147483647"},
        {":RP:THM HIST", ":RP:THM?", "HIST"},
        // Durations beyond INT32_MAX samples saturate.
        {":RP:MINT 1e300", ":RP:MINS?", "2147483647"},
        {":RP:MINS 1e12", ":RP:MINS?", "2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.command), "") << c.command;
        EXPECT_EQ(run(c.query), c.reply) << c.command;
    }
}

TEST_F(Rpower, TrimNeedsAReadyProbe) {
    ASSERT_EQ(run(":RP:TRIM 1"), "");
    EXPECT_EQ(run(":RP:TRIM?"), "0") << "no correction yet";
    coded(10, [](int64_t) { return kBase; }).apply(v());
    ASSERT_EQ(run(":RP:TRIM 1"), "");
    EXPECT_EQ(run(":RP:TRIM?"), "1");
    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    ASSERT_EQ(run(":RP:TRIM 0"), "");
    EXPECT_EQ(run(":RP:TRIM?"), "1") << "probe off";
}

TEST_F(Rpower, PulsesAboveAnAbsoluteThreshold) {
    EXPECT_NEAR(rpower_of(1, 1), 15.2288, 1e-4);
    EXPECT_NEAR(rpower_field(1, 15.23), 1.0, 1e-3);
    threshold_one();
    const DoneRecord record =
        coded(1000, [](int64_t i) { return i >= 500 && i < 600 ? kPulse : kBase; });
    record.apply(v());
    ASSERT_EQ(run(":TRIG:CLEAR"), "");
    EXPECT_EQ(run(":RP:TH:Y?;:RP:COUN:Y?"), "15.2288;NAN") << "ABS needs no record";
    record.apply(v());
    EXPECT_EQ(run(":RP:TH:X?;:RP:COUN:X?;:RP:COUN?;:RP:COUN:Z?"), "15.2288;1;1;1");
    EXPECT_EQ(run(":RP:PUL:X?"), "0.001,0.0002," + power_g9(1.5));
    EXPECT_EQ(run(":RP:PUL:STA:X?;:RP:PUL:LEN?;:RP:PUL:P:Z?"), "500;100;" + power_g9(4.5));
    EXPECT_EQ(run(":RP:APOW:X?;:RP?;:RP:MPOW:Z?;:RP:DUTY:X?"),
              power_g(1.5) + ";" + power_g(3.0) + ";" + power_g(4.5) + ";0.1");
    // Everything below the threshold.
    ASSERT_EQ(run(":RP:ATH 40"), "");
    EXPECT_EQ(run(":RP:COUN:X?;:RP:APOW:X?;:RP:DUTY:X?;:RP:PUL:X?"), "0;NAN;NAN;NAN");
    // The same field measured from 10 times the distance is 20 dB stronger.
    ASSERT_EQ(run(":RP:ATH 35.2288;:RP:DIST 10"), "");
    EXPECT_EQ(run(":RP:COUN:X?;:RP:PUL:P:X?"), "1;" + power_g9(15));
}

// Modes 8 and above measure Y alone: X and Z answer "NAN" while the probe is in such a
// mode, and are not analysed in a record made in one.
TEST_F(Rpower, YOnlyModes) {
    v().actMode = 9;
    coded(1000, [](int64_t i) { return i >= 500 && i < 600 ? kPulse : kBase; })
        .segment({.lastIndex = 999, .mode = 9})
        .apply(v());
    threshold_one();
    EXPECT_EQ(run(":RP:COUN:X?;:RP:COUN:Y?;:RP:APOW:Z?;:RP:TH:X?;:RP:WP:Z?"), "NAN;1;NAN;NAN;NAN");
    EXPECT_EQ(run(":RP:PUL?"), "0.00025,5e-05," + power_g9(3.0)) << "2000000 samples/s";
    v().actMode = 2;
    EXPECT_EQ(run(":RP:COUN:X?;:RP:COUN:Y?;:RP:APOW:X?;:RP:WP:X?"), "0;1;NAN;NAN");
}

TEST_F(Rpower, MovingAverageOfAStep) {
    DoneRecord(200)
        .rssi([](int64_t) {
            return std::array<uint16_t, 3>{9999, 9999, 9999};
        })
        .segment({.lastIndex = 99, .frequency = 2e8, .scale = 0})  // 0 V/m, then 10 V/m on X
        .segment({.lastIndex = 199})
        .apply(v());
    const std::vector<double> four = averaged(4);
    EXPECT_EQ(four[99], 0);
    EXPECT_EQ(std::vector<double>(four.begin() + 100, four.begin() + 104),
              (std::vector<double>{2.5, 5, 7.5, 10}));
    EXPECT_EQ(four[199], 10);
    ASSERT_EQ(run(":RP:MAVG 4"), "");
    const std::vector<std::string> waveform = split(run(":RP:WP:X?"));
    ASSERT_EQ(waveform.size(), 200u);
    EXPECT_EQ(waveform[99], "NAN") << "no power of 0 V/m";
    EXPECT_EQ(std::vector<std::string>(waveform.begin() + 100, waveform.begin() + 104),
              (std::vector<std::string>{power_g9(2.5), power_g9(5), power_g9(7.5), power_g9(10)}));
}

// A sample that does not convert keeps the average NaN while it is in the window, also
// as the first sample, whose copies fill the window; the average resumes after it. As a
// sample it ends a pulse.
TEST_F(Rpower, MovingAverageAcrossSamplesThatDoNotConvert) {
    coded(20, [](int64_t) { return kPulse; })
        .segment({.lastIndex = 0, .valid = false})
        .segment({.lastIndex = 9})
        .segment({.lastIndex = 10, .valid = false})
        .segment({.lastIndex = 19})
        .apply(v());
    const std::vector<double> four = averaged(4);
    for (int i = 0; i < 20; ++i) {
        if (i < 4 || (i >= 10 && i < 14))
            EXPECT_TRUE(std::isnan(four[i])) << i;
        else
            EXPECT_EQ(four[i], 1.5) << i;
    }
    threshold_one();
    EXPECT_EQ(run(":RP:PUL:STA:X?;:RP:PUL:LEN:X?"), "1,11;9,9");
    ASSERT_EQ(run(":RP:MAVG 4"), "");
    EXPECT_EQ(run(":RP:PUL:STA:X?;:RP:PUL:LEN:X?"), "4,14;6,6");
}

// Pulses of 3 samples at the start, 2 and 1 inside, 5 inside and 3 at the end (record
// A); of 1 sample at the start, inside and at the end (record B).
TEST_F(Rpower, TrimmingAndMinimumLength) {
    const uint16_t two = x_code(2.0);
    const std::vector<uint16_t> a = [&] {
        std::vector<uint16_t> codes(40, kBase);
        const std::pair<int, uint16_t> high[] = {
            {0, two},     {1, two},     {2, kPulse}, {5, kPulse}, {6, two},
            {10, kPulse}, {15, kPulse}, {16, two},   {17, two},   {18, two},
            {19, kPulse}, {37, kPulse}, {38, two},   {39, two}};
        for (auto [i, c] : high) codes[static_cast<size_t>(i)] = c;
        return codes;
    }();
    std::vector<uint16_t> b(40, kBase);
    b[0] = b[20] = b[39] = kPulse;
    struct Case {
        const std::vector<uint16_t>* codes;
        const char* settings;
        std::string reply;  // starts; lengths; powers
    };
    const std::string p2 = power_g9(2.0);
    const std::string p15 = power_g9(1.5);
    const Case cases[] = {
        {&a, ":RP:TRIM 0",
         "0,5,10,15,37;3,2,1,5,3;" + power_g9(5.5 / 3) + "," + power_g9(1.75) + "," + p15 + "," +
             power_g9(9.0 / 5) + "," + power_g9(5.5 / 3)},
        {&a, ":RP:TRIM 1",
         "0,5,10,15,37;2,1,1,3,2;" + p2 + "," + p2 + "," + p15 + "," + p2 + "," + p2},
        {&a, ":RP:TRIM 0;:RP:MINS 3",
         "0,15,37;3,5,3;" + power_g9(5.5 / 3) + "," + power_g9(9.0 / 5) + "," + power_g9(5.5 / 3)},
        {&a, ":RP:TRIM 1;:RP:MINS 3", "15;3;" + p2},
        {&b, ":RP:TRIM 0", "0,20,39;1,1,1;" + p15 + "," + p15 + "," + p15},
        {&b, ":RP:TRIM 1", "20;1;" + p15},
    };
    threshold_one();
    for (const Case& c : cases) {
        const std::vector<uint16_t>& codes = *c.codes;
        coded(40, [&](int64_t i) { return codes[static_cast<size_t>(i)]; }).apply(v());
        ASSERT_EQ(run(":RP:MINS 1;" + std::string(c.settings)), "");
        EXPECT_EQ(run(":RP:PUL:STA:X?;:RP:PUL:LEN:X?;:RP:PUL:P:X?"), c.reply)
            << c.settings << (c.codes == &a ? " A" : " B");
    }
}

// In modes 4 to 7 no pulse spans a change of the frame parity, however short the frames.
TEST_F(Rpower, FrameSegments) {
    threshold_one();
    struct Case {
        int mode;
        int frame;  // samples per frame
        const char* trim;
        const char* reply;
    };
    const Case cases[] = {
        {5, 3, ":RP:TRIM 0", "0,3,6,9;3,3,3,3"},
        {5, 3, ":RP:TRIM 1", "0,3,6,9;2,2,2,2"},
        {5, 1, ":RP:TRIM 0", "0,1,2,3,4,5,6,7,8,9,10,11;1,1,1,1,1,1,1,1,1,1,1,1"},
        {5, 1, ":RP:TRIM 1", "NAN;NAN"},
        {2, 1, ":RP:TRIM 0", "0;12"},
    };
    for (const Case& c : cases) {
        v().actMode = c.mode;
        const int frame = c.frame;
        coded(12, [](int64_t) {
            return kPulse;
        }).frames([frame](int64_t i) {
              return static_cast<int>(i / frame % 2);
          }).apply(v());
        ASSERT_EQ(run(":RP:MINS 1;" + std::string(c.trim)), "");
        EXPECT_EQ(run(":RP:PUL:STA:X?;:RP:PUL:LEN:X?"), c.reply)
            << "mode " << c.mode << ", frames of " << c.frame << ", " << c.trim;
    }
}

// Samples of 0 V/m and samples that do not convert have no dB bin; the duty still
// divides by all samples of the record. The snapshot is built once per record.
TEST_F(Rpower, SnapshotOfARecordWithoutFieldInParts) {
    coded(1000, [](int64_t i) { return i >= 600 && i < 700 ? kPulse : kBase; })
        .segment({.lastIndex = 249, .frequency = 2e8, .scale = 0})
        .segment({.lastIndex = 499, .valid = false})
        .segment({.lastIndex = 999})
        .apply(v());
    list.debugFlags = DBG_RP;
    const std::string built = "creating new trigger snapshot";
    threshold_one();
    ferrant::test::CommandOutput out = run_logged(":RP:DUTY:X?;:RP:COUN:X?");
    EXPECT_EQ(out.reply, "0.1;1");
    EXPECT_EQ(occurrences(out.log, built), 1u);
    // REL from the largest X bin: 1.5 V/m is 3.52 dB, binned at 4 dB.
    out = run_logged(":RP:THM REL;:RP:RTH 3;:RP:TH:X?;:RP:COUN:X?");
    EXPECT_EQ(out.reply, "16.2288;1");
    EXPECT_EQ(occurrences(out.log, built), 0u);
    coded(1000, [](int64_t) { return kBase; }).apply(v());
    out = run_logged(":RP:PUL:LEN:X?");
    EXPECT_EQ(out.reply, "1000") << "one level, all of it within 3 dB of the largest";
    EXPECT_EQ(occurrences(out.log, built), 1u);
    list.debugFlags = 0;
    // No sample with a field: no snapshot, and only ABS has a threshold.
    coded(100, [](int64_t) { return kPulse; })
        .segment({.lastIndex = 99, .valid = false})
        .apply(v());
    EXPECT_EQ(run(":RP:TH:Y?;:RP:COUN:Y?;:RP:WP:Y?"), "NAN;NAN;NAN");
    ASSERT_EQ(run(":RP:THM ABS"), "");
    EXPECT_EQ(run(":RP:TH:Y?"), "15.2288");
}

TEST_F(Rpower, HistogramThreshold) {
    ASSERT_EQ(run(":RP:THM HIST"), "");
    coded(1000, [](int64_t) { return kBase; }).apply(v());
    EXPECT_EQ(run(":RP:TH:X?;:RP:COUN:X?"), "NAN;0") << "a single peak has no valley";
    {
        trig_record_t record = *readDoneRecord(v());
        std::vector<rpulse_t> pulses;
        float threshold = 0;
        EXPECT_EQ(compute_rpulses(record, pulses, 0, threshold), 0);
        EXPECT_EQ(threshold, -INFINITY);
    }
    // 0.1 V/m with pulses of 10 V/m: the valley lies halfway, at 0 dB of 1 V/m.
    coded(1000, [](int64_t i) { return i % 10 == 0 ? x_code(10) : kBase; }).apply(v());
    EXPECT_EQ(run(":RP:TH:X?;:RP:COUN:X?"), "15.2288;100");
    // A clearance beyond the histogram leaves no room for side peaks.
    ASSERT_EQ(run(":RP:CLEAR 2147483647"), "");
    EXPECT_EQ(run(":RP:TH:X?;:RP:COUN:X?"), "NAN;0");
}

}  // namespace

// The combined statistics of the MProbe family in-process: units with a table and
// histograms the test files directly, queried through the server's command table.
// Bin b of the 0.005-dB grid stands for 10^(b / 4000) V/m.
#include "server/calibration/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/measure/measure_fixture.h"
#include "tests/support/record_reader.h"

namespace {

using ferrant::test::RecordReader;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Bin 0 is 1 V/m, and the bins used most below are 4000 for 10 V/m and 8000 for 100 V/m. Negative
// bins lie below 1 V/m.
double field(int bin) {
    return std::pow(10.0, bin * 0.005 / 20.0);
}

// The reply's values, "NAN" as NaN.
std::vector<double> values(const std::string& reply) {
    // An empty reply gives an empty list. An item that is neither "NAN" nor a number makes
    // std::stod throw, which fails the test.
    std::vector<double> out;
    std::stringstream in(reply);
    for (std::string item; std::getline(in, item, ',');) {
        out.push_back(item == "NAN" ? NaN : std::stod(item));
    }
    return out;
}

// The ASSERT on the length leaves only this helper, so the calling test goes on after a failure.
// NaN compares unequal even to itself and therefore has its own branch. The absolute part of the
// tolerance matters where 0 is wanted, since the relative part is then 0.
void expect_values(const std::string& reply, const std::vector<double>& want) {
    const std::vector<double> got = values(reply);
    ASSERT_EQ(got.size(), want.size()) << reply;
    for (size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "value " << i << " of " << reply;
        } else {
            EXPECT_NEAR(got[i], want[i], 1e-6 * std::fabs(want[i]) + 1e-12)
                << "value " << i << " of " << reply;
        }
    }
}

class Combined : public measure_test::MeasureTest {
  protected:
    // A unit whose probe is ready with a table in `mode`.
    vexa_t& probe(int serial, int mode = 0) {
        vexa_t& u = add_unit(serial);
        measure_test::calibrate(u, mode);
        return u;
    }
    // Files `count` samples into bin `bin` of channel `ch` of the last (or the snapshot)
    // histogram, as new data.
    static void file(vexa_t& u, int ch, int bin, uint64_t count, bool snapshot = false) {
        // The bin and the complete flag change under one hold of statLock. The lock is released on
        // return, so file_all takes none itself and lets each call lock again.
        std::lock_guard stat(u.statLock);
        hist_t& h = snapshot ? u.stat.histSnap : u.stat.histLast;
        addPointToHist(u, ch, h, bin, count);
        h.complete = 1;
    }
    static void file_all(vexa_t& u, int bin, uint64_t count, bool snapshot = false) {
        for (int ch = 0; ch < kHistChannels; ++ch) file(u, ch, bin, count, snapshot);
    }
    // A unit with densities over bins 0, 1, 2 of X 0.2, 0.3, 0.5 (reaching 0.5 in its
    // second bin), Y 0.1, 0, 0 (a tenth of the samples only: it never reaches 0.5),
    // Z 0.5, 0, 0.5 and magnitude 0, 0, 1.
    vexa_t& three_bins() {
        // The counts are chosen for a total of 10 samples: X has 2 + 3 + 5. Y has a single sample
        // and its density is still 0.1, because the divisor is those 10 samples and not the
        // channel's own count.
        vexa_t& u = probe(1);
        for (auto [bin, count] : {std::pair{0, 2}, {1, 3}, {2, 5}}) file(u, 0, bin, count);
        file(u, 1, 0, 1);
        file(u, 2, 0, 5);
        file(u, 2, 2, 5);
        file(u, 3, 2, 10);
        return u;
    }
    std::string logged(const std::string& command) {
        return ferrant::test::run_command(scpi_context_terminal, command).log;
    }
    std::string raw(const std::string& command) {
        // The two bytes that end a reply are cut without a look at their values, since a binary
        // record may hold any byte. A shorter reply is returned as it is.
        std::string r = ferrant::test::run_command(scpi_context_terminal, command).reply;
        if (r.size() >= 2) r.resize(r.size() - 2);
        return r;
    }
};

TEST_F(Combined, TPStatCombinesThePerUnitStatistics) {
    // The first unit's minimum lies below 1e-6 and gives way to the second's.
    vexa_t& a = probe(1);
    file_all(a, -25206, 1);
    file_all(a, 4000, 1);
    vexa_t& b = probe(2);
    file_all(b, 1908, 3);
    file_all(b, 8000, 1);
    // The expected values pass through float as the per-unit statistics do. The minimum here is
    // about 5e-7.
    const double aMin = static_cast<float>(field(-25206));
    ASSERT_LT(aMin, 1e-6);
    const double bMin = static_cast<float>(field(1908));
    EXPECT_EQ(run(":MP:TPS:X? MIN,MIN,0,0"), run(":MP:TPS:Y? MIN,MIN,0,0"));
    expect_values(run(":MP:TPS:X? MIN,MIN,0,0"), {bMin});
    expect_values(run(":MP:TPS:ALL? MAX,MAX,0,0"), {100, 100, 100, 100, 100});
    // The first word picks the statistic of each unit and the second combines the units. The
    // minima are about 5e-7 and 3, and their maximum is bMin; the other order would take the
    // smaller of the maxima 10 and 100 and answer 10.
    expect_values(run(":MP:TPS:MAG? MIN,MAX,0,0"), {bMin});
    // E3 averages all 3n values like each axis its n.
    const double meanOfMeans =
        (static_cast<float>((aMin + 10) / 2) + static_cast<float>((3 * bMin + 100) / 4)) / 2;
    // Each unit's mean is taken first and the units then weigh the same, although they hold 2 and
    // 4 samples: about 5 and 27.25 give 16.12.
    expect_values(run(":MP:TPS:E3? MEAN,MEAN,0,0"), {meanOfMeans});
    expect_values(run(":MP:TPS:ALL? MEAN,MEAN,0,0"),
                  {meanOfMeans, meanOfMeans, meanOfMeans, meanOfMeans, meanOfMeans});

    // A set as the set number; missing parameters answer "NAN" and queue nothing.
    EXPECT_EQ(run(":MP:SETCi 1,2"), "");
    expect_values(run(":MP:TPS:X? MIN,MAX,0,1"), {bMin});
    // The last two queries are complete, but name a set that was not defined and a negative one.
    // They get the same answer as a missing parameter.
    for (const char* q : {":MP:TPS:X? MIN,MAX,0", ":MP:TPS:X? MIN,MAX", ":MP:TPS:X? MIN",
                          ":MP:TPS:X?", ":MP:TPS:X? MIN,MAX,0,2", ":MP:TPS:X? MIN,MAX,0,-1"}) {
        EXPECT_EQ(run(q), "NAN") << q;
    }
    EXPECT_EQ(errors(), 0u);

    // A unit in a mode that measures Y only.
    b.actMode = 9;
    // The first unit still measures all axes, yet one unit without an axis is enough to empty that
    // axis for the whole selection. E3 needs all three axes and goes with them, while Y keeps the
    // larger of 10 and 100.
    const std::vector<double> all = values(run(":MP:TPS:ALL? MAX,MAX,0,0"));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1], 100);
    for (size_t i : {0, 2, 3, 4}) EXPECT_TRUE(std::isnan(all[i])) << i;
    EXPECT_EQ(run(":MP:TPS:E3? MAX,MAX,0,0"), "NAN");
}

TEST_F(Combined, AUnitWithoutDataOrProbeSpoilsTheWholeReply) {
    vexa_t& a = probe(1);
    file_all(a, 0, 1);
    vexa_t& b = probe(2);
    // Each query up to its snapshot flag, which the selection of all units follows.
    const std::vector<std::string> queries = {
        ":MP:TPS:ALL? MAX,MAX,", ":MP:RATIO:ALL? ",      ":MP:PDF:X? ", ":MP:Efield? ",
        ":MP:CDF:ALL? 0.5,",     ":MP:CDF:WAVEFORM:X? ", ":MP:AMAG? ",  ":MP:MAXS? "};
    // Only the second unit lacks data at this point, so the first unit's histogram must not be
    // answered on its own.
    for (const std::string& q : queries) EXPECT_EQ(run(q + "0,0"), "NAN") << "no histogram: " << q;
    file_all(b, 0, 1);
    for (const std::string& q : queries) EXPECT_NE(run(q + "0,0"), "NAN") << q;
    for (const std::string& q : queries) EXPECT_EQ(run(q + "1,0"), "NAN") << "no snapshot: " << q;
    // The histograms stay filled here; switching the probe off is enough to lose the reply.
    Vexa_setRegisterValue(b, regdef::TOEN, 0);
    for (const std::string& q : queries) EXPECT_EQ(run(q + "0,0"), "NAN") << "probe off: " << q;
    // The binary form cannot say "NAN". It answers with its four-byte length field alone, set to
    // 0.
    EXPECT_EQ(raw(":MP:CDF:bin? 0.5,0,0"), std::string(4, '\0'));
    EXPECT_EQ(errors(), 0u);
}

TEST_F(Combined, CdfAtAndWaveform) {
    vexa_t& u = three_bins();
    // The answer is the first bin whose cumulative density reaches p, and equality counts: X
    // accumulates 0.2, 0.5, 1.0, so 0.5 is met in bin 1 and 0.2 in bin 0.
    expect_values(run(":MP:CDF:X? 0.5"), {field(1)});
    expect_values(run(":MP:CDF:AT:X? 0.2"), {field(0)});
    EXPECT_EQ(run(":MP:CDF:Y? 0.5"), "NAN");
    EXPECT_NE(logged(":MP:CDF:Y? 0.5")
                  .find("Error with MProbe CDF, please investigate: max cdf val: 0.100000.\n"),
              std::string::npos);
    // E3: (0.2 + 0.1 + 0.5) / 3, then + 0.1, then + 1 / 3.
    // Y misses p: "NAN" with a console line, and ALL goes on.
    expect_values(run(":MP:CDF:ALL? 0.5"), {field(1), NaN, field(0), field(2), field(2)});
    // The averaged curve is 0.267, 0.367, 0.7, so 0.3 is first passed in bin 1.
    expect_values(run(":MP:CDF:E3? 0.3"), {field(1)});
    // p must lie strictly between 0 and 1; both ends are refused like values outside.
    for (const char* p : {"0", "1", "-0.5", "1.5", "NAN"}) {
        EXPECT_EQ(run(std::string(":MP:CDF:X? ") + p), "NAN") << p;
    }
    EXPECT_EQ(run(":MP:CDF:X?"), "NAN");

    expect_values(run(":MP:CDF:WAVEFORM:X?"), {0.2, 0.5, 1.0});
    expect_values(run(":MP:CDF:WAVEFORM:E3?"), {0.8 / 3, 1.1 / 3, 2.1 / 3});
    expect_values(run(":MP:CDF:WAVEFORM:ALL?"), {0.2, 0.5, 1.0, 0.1, 0.1, 0.1, 0.5, 0.5, 1.0, 0, 0,
                                                 1.0, 0.8 / 3, 1.1 / 3, 2.1 / 3});
    u.actMode = 9;
    expect_values(run(":MP:CDF:ALL? 0.05"), {NaN, field(0), NaN, NaN, NaN});
    // In text an unmeasured curve shrinks to a single NaN instead of one per bin, so the reply has
    // 7 values and not 15. A reader cannot split it by a fixed stride.
    expect_values(run(":MP:CDF:WAVEFORM:ALL?"), {NaN, 0.1, 0.1, 0.1, NaN, NaN, NaN});
}

TEST_F(Combined, CdfRecord) {
    vexa_t& u = three_bins();
    const std::string r = raw(":MP:CDF:bin? 0.5");
    // After the length come the bin count and five fields, 24 bytes together. Each bin then adds
    // 24 more: one float for its field and one for each of the five curves. With three bins that
    // is 96 bytes, and the length does not count its own four.
    ASSERT_EQ(r.size(), 4u + 24 * 3 + 24);
    RecordReader rec(r);
    EXPECT_EQ(rec.u32(), 24u * 3 + 24);
    EXPECT_EQ(rec.u32(), 3u);
    EXPECT_EQ(rec.f32(), static_cast<float>(field(1)));
    EXPECT_TRUE(std::isnan(rec.f32())) << "Y never reaches p";
    EXPECT_EQ(rec.f32(), static_cast<float>(field(0)));
    EXPECT_EQ(rec.f32(), static_cast<float>(field(2)));
    EXPECT_EQ(rec.f32(), static_cast<float>(field(2))) << "E3";
    for (int j = 0; j < 3; ++j) EXPECT_EQ(rec.f32(), static_cast<float>(field(j))) << j;
    const std::vector<std::vector<double>> cumulative = {
        {0.2, 0.5, 1}, {0.1, 0.1, 0.1}, {0.5, 0.5, 1}, {0, 0, 1}, {0.8 / 3, 1.1 / 3, 2.1 / 3}};
    for (const auto& curve : cumulative) {
        for (double want : curve) EXPECT_FLOAT_EQ(rec.f32(), static_cast<float>(want));
    }
    EXPECT_EQ(rec.left(), 0u);

    for (const char* p : {"1", "0", "", "2"}) {
        EXPECT_EQ(raw(std::string(":MP:CDF:bin? ") + p), std::string(4, '\0')) << p;
    }
    EXPECT_EQ(raw(":MP:CDF:bin? 0.5,0,3"), std::string(4, '\0')) << "no such set";

    // Only Y is measured: every other field and curve is NaN.
    u.actMode = 9;
    const std::string y = raw(":MP:CDF:bin? 0.05");
    ASSERT_EQ(y.size(), 4u + 24 * 3 + 24);
    for (size_t i = 0; i < 5; ++i) {
        // The bits are compared because isnan would accept any NaN pattern. Offset 8 skips the
        // length and the bin count.
        const uint32_t bits = RecordReader(y, 8 + 4 * i).u32();
        if (i == 1) {
            EXPECT_EQ(RecordReader(y, 8 + 4 * i).f32(), static_cast<float>(field(0)));
        } else {
            EXPECT_EQ(bits, 0x7FC00000u) << i;
        }
    }
    for (size_t curve = 0; curve < 5; ++curve) {
        for (size_t j = 0; j < 3; ++j) {
            // The curves start at byte 40: 28 bytes up to the end of the five fields, then 12 for
            // the three bin fields. Unlike the text form, an unmeasured curve keeps its full
            // length here.
            RecordReader at(y, 28 + 12 + 12 * curve + 4 * j);
            if (curve == 1) {
                EXPECT_FLOAT_EQ(at.f32(), 0.1f);
            } else {
                EXPECT_EQ(at.u32(), 0x7FC00000u) << curve << " " << j;
            }
        }
    }
}

// The density is built from the 0.005-dB source bins whatever resolution the units'
// statistics use, and averaged over the units.
TEST_F(Combined, CombinedDensityKeepsTheSourceBins) {
    vexa_t& a = probe(1);
    file_all(a, 0, 1);
    file_all(a, 1, 1);
    vexa_t& b = probe(2);
    file_all(b, 1, 2);
    for (vexa_t* u : {&a, &b}) {
        std::lock_guard stat(u->statLock);
        u->stat.statResolution = 1.0;
    }
    // Without parameters only the caller's unit answers, with one sample in each of two bins. Both
    // bins must stay apart despite the coarse resolution set above.
    expect_values(run(":MP:PDF:X?"), {0.5, 0.5});
    // The units' densities are 0.5, 0.5 and 0, 1, and their average is 0.25, 0.75.
    expect_values(run(":MP:PDF:MAG? 0,0"), {0.25, 0.75});
    expect_values(run(":MP:PDF:E3? 0,0"), {0.25, 0.75});
    expect_values(run(":MP:Efield? 0,0"), {field(0), field(1)});
    EXPECT_EQ(run(":MP:PDF:Y? 0,2"), "NAN");

    // The snapshot flag picks the other histogram.
    file_all(b, -400, 4, true);
    file_all(a, -400, 1, true);
    // The sample counts 4 and 1 do not matter, as each unit's density is 1 in its only bin. The
    // bins of the last histogram must not appear either.
    expect_values(run(":MP:PDF:Z? 1,0"), {1.0});
    expect_values(run(":MP:Efield? 1,0"), {field(-400)});

    a.actMode = 9;
    EXPECT_EQ(run(":MP:PDF:E3? 0,0"), "NAN");
    EXPECT_EQ(run(":MP:PDF:X? 0,0"), "NAN");
    expect_values(run(":MP:PDF:Y? 0,0"), {0.25, 0.75});
}

TEST_F(Combined, RatioOfMaximaToMeans) {
    vexa_t& a = probe(1);
    file_all(a, 0, 1);
    file_all(a, 4000, 1);
    vexa_t& b = probe(2);
    file_all(b, 4000, 1);
    // Maxima 10 and 10, means 5.5 and 10.
    expect_values(run(":MP:RATIO:X? 0,0"), {20 / 15.5});
    expect_values(run(":MP:RATIO:ALL? 0,0"),
                  {20 / 15.5, 20 / 15.5, 20 / 15.5, 20 / 15.5, 20 / 15.5});
    expect_values(run(":MP:RATIO:E3? 0,0"), {20 / 15.5});
    expect_values(run(":MP:RATIO:Z?"), {10 / 5.5});  // the caller's unit
}

TEST_F(Combined, AMagnitudeSplitsOffTheLastUnits) {
    const int bins[] = {0, 4000, 8000, 2000};
    for (int i = 0; i < 4; ++i) file_all(probe(i + 1), bins[i], 1);
    const double m[] = {field(0), field(4000), field(8000), field(2000)};
    // The third parameter says how many units at the end are listed one by one after the average
    // of the rest. Here 1, 10 and 100 average to 37, and the last unit's 3.16 follows.
    expect_values(run(":MP:AMAG? 0,0,1"), {(m[0] + m[1] + m[2]) / 3, m[3]});
    expect_values(run(":MP:AMAG? 0,0,3"), {m[0], m[1], m[2], m[3]});
    // At least one unit must be left for the average, so splitting off all four is refused, as is
    // a count too large for any integer type.
    EXPECT_EQ(run(":MP:AMAG? 0,0,4"), "NAN");
    EXPECT_EQ(run(":MP:AMAG? 0,0,1e300"), "NAN");
    const double all = (m[0] + m[1] + m[2] + m[3]) / 4;
    for (const char* c : {"", ",0", ",-2", ",0.5"}) {
        expect_values(run(std::string(":MP:AMAG? 0,0") + c), {all});
    }
    EXPECT_EQ(run(":MP:SETCi 2,3,1"), "");
    // The split follows the order of the set, not that of the unit list: unit 3 is averaged and
    // unit 1 is split off.
    expect_values(run(":MP:AMAG? 0,2,1"), {m[2], m[0]});
    EXPECT_EQ(run(":MP:AMAG? 0"), "NAN");
    EXPECT_EQ(run(":MP:AMAG?"), "NAN");
    list.dev[1]->actMode = 8;
    EXPECT_EQ(run(":MP:AMAG? 0,0"), "NAN");
}

TEST_F(Combined, MaxStatisticsSpreadOfTheMaxima) {
    vexa_t& a = probe(1);
    file(a, 0, 4000, 1);  // X 10
    file(a, 1, 8000, 1);  // Y 100
    file(a, 2, 0, 1);     // Z 1
    file(a, 3, 8000, 1);
    const double mE3 = 111.0 / 3;
    const double sE3 = std::sqrt(
        ((10 - mE3) * (10 - mE3) + (100 - mE3) * (100 - mE3) + (1 - mE3) * (1 - mE3)) / 2);
    const double dbE3 = 20 * std::log10((mE3 + sE3) / mE3);
    // The reply holds three groups of four, each in the order X, Y, Z, E3: means of the maxima,
    // standard deviations, and the spread in dB. A lone unit gives one value per axis and a
    // deviation of 0, while E3 already has three values, 10, 100 and 1, with mean 37 and deviation
    // 54.7. The magnitude's 100 is not among them.
    expect_values(run(":MP:MAXS? 0,0"), {10, 100, 1, mE3, 0, 0, 0, sE3, 0, 0, 0, dbE3});

    vexa_t& b = probe(2);
    file(b, 0, 8000, 1);  // X 100
    file(b, 1, 8000, 1);
    file(b, 2, 0, 1);
    file(b, 3, 8000, 1);
    // The X maxima 10 and 100 lie 45 either side of their mean 55. Dividing by n - 1 = 1 gives
    // 63.6, which is 6.68 dB.
    const double sx = std::sqrt(2 * 45.0 * 45.0);
    const std::vector<double> two = values(run(":MP:MAXS? 0,0"));
    ASSERT_EQ(two.size(), 12u);
    EXPECT_NEAR(two[0], 55, 1e-6);
    EXPECT_NEAR(two[4], sx, 1e-6);
    EXPECT_EQ(two[5], 0) << "equal maxima";
    EXPECT_NEAR(two[8], 20 * std::log10((55 + sx) / 55), 1e-6);

    b.actMode = 11;
    const std::vector<double> y = values(run(":MP:MAXS? 0,0"));
    ASSERT_EQ(y.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        // Index modulo 4 is the axis within each group, so only Y keeps its mean, deviation and
        // spread.
        EXPECT_EQ(std::isnan(y[i]), i % 4 != 1) << i;
    }
    EXPECT_EQ(run(":MP:MAXS? 0"), "NAN");
}

}  // namespace

// The STATistics commands in-process on virtual units without acquisition threads: the
// settings and their register fields, the snapshot histogram from finished trigger
// records (with the values that have no bin), the text results on histograms of known
// densities and in a Y-only mode, and the binary record with its full and short chunks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "server/calibration/statistics.h"
#include "tests/support/record_reader.h"
#include "tests/support/scpi_client.h"
#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace {

using ferrant::test::DoneRecord;
using ferrant::test::RecordReader;
using ferrant::test::reply_numbers;
using ferrant::test::synthetic_e;
using trigger_test::kUnit;

constexpr uint32_t kShortChunk = 12;

double db(double ratio) {
    return 20 * std::log10(ratio);
}

class Statistics : public trigger_test::TriggerTest {
  protected:
    int field(vexa_t& unit, int slot) { return Vexa_getRegisterValue(unit, slot); }
    void make_usable(vexa_t& unit) {
        std::lock_guard value(unit.valueLock);
        ferrant::test::push_newest_lut(unit.corr, ferrant::test::synthetic_lut(0, 1e8, 0));
    }
    // The snapshot histogram with `counts` in bins 0, 200, 400 (0, 1 and 2 dB) of every
    // channel, as new data.
    void snapshot_of(const std::vector<uint64_t>& counts) {
        std::lock_guard stat(v().statLock);
        histInit(v().stat.histSnap, kDbBinWidth);
        for (size_t k = 0; k < counts.size(); ++k) {
            for (int ch = 0; ch < kHistChannels; ++ch)
                addPointToHist(v(), ch, v().stat.histSnap, 200 * static_cast<int>(k), counts[k]);
        }
        v().stat.histSnap.complete = 1;
    }
    void set_mode(int mode) {
        std::lock_guard value(v().valueLock);
        v().actMode = mode;
    }
    // The raw reply of a binary query without its line end.
    std::string raw(const std::string& command) {
        std::string r = ferrant::test::run_command(scpi_context_terminal, command).reply;
        if (r.size() >= 2) r.resize(r.size() - 2);
        return r;
    }
};

TEST_F(Statistics, SettingsAndTheirGates) {
    EXPECT_EQ(run(":STAT:MA 1;:STAT:MA?"), "1");
    EXPECT_EQ(field(v(), regdef::STAT_MA), 1);
    EXPECT_EQ(run(":STAT:MA 0;:STAT:MA?"), "0");

    // Only finite resolutions of at least 0.005 dB are taken.
    EXPECT_EQ(run(":STAT:RES?"), "1");
    EXPECT_EQ(run(":STAT:RES 0.001;:STAT:RES?"), "1");
    EXPECT_EQ(run(":STAT:RES 0.005;:STAT:RES?"), "0.005");
    EXPECT_EQ(run(":STAT:RES INF;:STAT:RES?"), "0.005");
    EXPECT_EQ(run(":STAT:RES NAN;:STAT:RES?"), "0.005");
    EXPECT_EQ(run(":STAT:RES 0.5;:STAT:RES?"), "0.5");

    EXPECT_EQ(run(":STAT:EN?;:STAT:COU?"), "0;0");
    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    EXPECT_EQ(run(":STAT:EN?;:STAT:COU?;:STAT:MA?"), "NAN;NAN;0");
    // A selected unit that is gone, and a selector that names nothing.
    list.selected = 4;
    EXPECT_EQ(run(":STAT:MA?;:STAT:RES?;:STAT:MEAN:ALL?"), "NAN;NAN;NAN");
    list.selected = 0;
    EXPECT_EQ(run(":STAT:RES? 7"), "NAN");
}

// The enable and the probe's snapshot reach the unit and every virtual unit still
// running, but only from a unit whose correction is usable.
TEST_F(Statistics, EnableAndSnapshotReachTheRunningVirtualUnits) {
    vexa_t& second = add_unit(502);
    vexa_t& stopped = add_unit(503);
    stopped.stop = 1;
    EXPECT_EQ(run(":STAT:EN 1;:STAT:SNAP"), "");
    EXPECT_EQ(field(v(), regdef::STAT_MA_EN), 0) << "no correction yet";
    EXPECT_EQ(field(v(), regdef::STAT_SNAP), 0);

    make_usable(v());
    EXPECT_EQ(run(":STAT:EN 1;:STAT:SNAP"), "");
    for (vexa_t* unit : {&v(), &second}) {
        EXPECT_EQ(field(*unit, regdef::STAT_MA_EN), 1) << unit->ciSerial;
        EXPECT_EQ(field(*unit, regdef::STAT_SNAP), 1) << unit->ciSerial;
    }
    EXPECT_EQ(field(stopped, regdef::STAT_MA_EN), 0);
    EXPECT_EQ(field(stopped, regdef::STAT_SNAP), 0);
    EXPECT_EQ(run(":STAT:EN 0"), "");
    EXPECT_EQ(field(second, regdef::STAT_MA_EN), 0);
}

TEST_F(Statistics, SnapshotOfADoneRecord) {
    EXPECT_EQ(run(":STAT:SAM? 1"), "NAN") << "no snapshot yet";
    DoneRecord(500, 2).apply(v());
    EXPECT_EQ(run(":STAT:SNAP 1"), "");
    EXPECT_EQ(run(":STAT:SAM? 1"), "1000");
    EXPECT_EQ(run(":STAT:SAM?"), "NAN") << "the probe's histogram is apart";

    // A constant field: the mean within half a bin, no deviation.
    const std::vector<double> mean = reply_numbers(run(":STAT:MEAN:ALL? 1"));
    ASSERT_EQ(mean.size(), 4u);
    const float x = synthetic_e(0, 100, 1), y = synthetic_e(1, 200, 1), z = synthetic_e(2, 300, 1);
    const double expected[] = {x, y, z, std::sqrt(x * x + y * y + z * z)};
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(db(mean[ch] / expected[ch]), 0, 0.0025) << ch;
    EXPECT_EQ(run(":STAT:SDEV:ALL? 1;:STAT:SDEV:X? 1"), "0,0,0,0;0");
    EXPECT_EQ(run(":STAT:MIN:X? 1"), run(":STAT:MAX:X? 1"));

    // A record that is not DONE leaves the snapshot as it was.
    {
        std::lock_guard trig(v().trigLock);
        v().trigLength = 7;
        v().trigPoints = 1;
        v().trigState = kTrigArmed;
    }
    EXPECT_EQ(run(":STAT:SNAP 1;:STAT:SAM? 1"), "1000");
    {
        std::lock_guard trig(v().trigLock);
        v().trigState = kTrigDone;
    }
    EXPECT_EQ(run(":STAT:SNAP 1;:STAT:SAM? 1"), "7");
}

// Per channel, a value that is not finite or not above 0 has no bin: X of code 50 is 0
// and -1 on the other two axes of code 60; the last samples' table is invalid.
TEST_F(Statistics, SnapshotSkipsValuesWithoutABin) {
    DoneRecord record(10);
    record.rssi([](int64_t i) -> std::array<uint16_t, 3> {
        if (i >= 4 && i < 6) return {50, 200, 300};
        if (i == 6) return {100, 60, 60};
        return {100, 200, 300};
    });
    record.segment({.lastIndex = 6}).segment({.lastIndex = 9, .valid = false});
    record.apply(v());
    {
        std::lock_guard trig(v().trigLock);
        auto table = std::make_shared<lut_t>(*v().trigLutList.front().lut);
        table->E[0][50] = 0;
        table->E[1][60] = -1;
        table->E[2][60] = -1;
        v().trigLutList.front().lut = table;
    }
    EXPECT_EQ(run(":STAT:SNAP 1"), "");
    auto total = [&](const char* query) {
        const std::vector<double> counts = reply_numbers(run(query));
        return std::accumulate(counts.begin(), counts.end(), 0.0);
    };
    EXPECT_EQ(total(":STAT:HIST:X? 1"), 5);
    EXPECT_EQ(total(":STAT:HIST:Y? 1"), 6);
    EXPECT_EQ(total(":STAT:HIST:Z? 1"), 6);
    EXPECT_EQ(total(":STAT:HIST:MAG? 1"), 7);
    EXPECT_EQ(run(":STAT:SAM? 1"), "5");
    std::lock_guard stat(v().statLock);
    EXPECT_LT(v().stat.histSnap.size, 20000u) << "no bin far below the samples";
}

TEST_F(Statistics, DistributionsOfKnownDensities) {
    make_usable(v());
    snapshot_of({2, 5, 3});
    EXPECT_EQ(run(":STAT:HIST:OFF? 1;:STAT:HIST:SIZ? 1;:STAT:SAM? 1"), "0;3;10");
    EXPECT_EQ(run(":STAT:HIST:Y? 1"), "2,5,3");
    EXPECT_EQ(run(":STAT:PDF:Y? 1"), "0.2,0.5,0.3");
    EXPECT_EQ(run(":STAT:CDF:Y? 1"), "0.2,0.7,1");
    EXPECT_EQ(run(":STAT:CCDF:Y? 1"), "1,0.8,0.3");
    EXPECT_EQ(run(":STAT:E? 1"), "1,1.12201845,1.25892541");
    // The same again from the kept display copy, then at another resolution.
    EXPECT_EQ(run(":STAT:CCDF:MAG? 1"), "1,0.8,0.3");
    EXPECT_EQ(run(":STAT:RES 2;:STAT:HIST:X? 1;:STAT:HIST:OFF? 1"), "2,8;0");

    // Mode 9 measures Y alone.
    EXPECT_EQ(run(":STAT:RES 1"), "");
    set_mode(9);
    const std::string mean = run(":STAT:MEAN:ALL? 1");
    EXPECT_EQ(mean.substr(0, 4), "NAN,");
    EXPECT_EQ(mean.substr(mean.find(',', 4)), ",NAN,NAN");
    EXPECT_EQ(run(":STAT:MIN:X? 1;:STAT:RMS:Z? 1;:STAT:SDEV:MAG? 1"), "NAN;NAN;NAN");
    EXPECT_EQ(run(":STAT:HIST:X? 1;:STAT:PDF:Z? 1;:STAT:CDF:MAG? 1;:STAT:CCDF:X? 1"),
              "0,0,0;0,0,0;0,0,0;1,0,0");
    EXPECT_EQ(run(":STAT:HIST:Y? 1;:STAT:CCDF:Y? 1"), "2,5,3;1,0.8,0.3");
}

// The chunk of a unit with a snapshot, of one whose probe is not ready, of a selected
// unit that is gone, and no chunk when nothing is addressed.
TEST_F(Statistics, BinaryRecordChunks) {
    vexa_t& second = add_unit(502);
    DoneRecord(3)
        .rssi([](int64_t i) {
            const auto c = static_cast<uint16_t>(100 + 100 * i);
            return std::array<uint16_t, 3>{c, c, c};
        })
        .apply(v());
    v().fpSerial = 31;
    EXPECT_EQ(run(":STAT:RES 0.5;:STAT:SNAP 1"), "");
    const uint32_t n = static_cast<uint32_t>(std::stoul(run(":STAT:HIST:SIZ? 1")));
    const int first = std::stoi(run(":STAT:HIST:OFF? 1"));
    ASSERT_GT(n, 3u);

    Vexa_setRegisterValue(second, regdef::TOEN, 0);
    const std::string record = raw(":STAT:BIN? 1,0");
    RecordReader r(record);
    ASSERT_EQ(r.u32(), 108 + 84 * n + kShortChunk);
    EXPECT_EQ(r.i32(), kUnit);
    EXPECT_EQ(r.i32(), 31);
    EXPECT_EQ(r.u32(), n);
    EXPECT_EQ(r.i32(), first);
    EXPECT_EQ(r.u64(), 3u);
    EXPECT_EQ(r.f32(), 0.5f);
    for (const char* figure : {"MIN", "MAX", "MEAN", "RMS", "SDEV"}) {
        const std::vector<double> values =
            reply_numbers(run(std::string(":STAT:") + figure + ":ALL? 1"));
        ASSERT_EQ(values.size(), 4u);
        for (double f : values) EXPECT_FLOAT_EQ(r.f32(), f) << figure;
    }
    for (double e : reply_numbers(run(":STAT:E? 1"))) EXPECT_FLOAT_EQ(r.f32(), e);
    for (const char* row : {"HIST", "PDF", "CDF", "CCDF"}) {
        for (const char* axis : {"X", "Y", "Z", "MAG"}) {
            const std::vector<double> values =
                reply_numbers(run(std::string(":STAT:") + row + ":" + axis + "? 1"));
            ASSERT_EQ(values.size(), n);
            for (double value : values) {
                if (row == std::string("HIST"))
                    EXPECT_EQ(r.u64(), value) << axis;
                else
                    EXPECT_FLOAT_EQ(r.f32(), value) << row << axis;
            }
        }
    }
    EXPECT_EQ(r.u32(), 502u);
    EXPECT_EQ(r.u32(), 0u) << "probe not ready";
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.left(), 0u);

    // The probe's histogram holds nothing: serial, probe serial, 0.
    const std::string probes = raw(":STAT:BIN?");
    RecordReader last(probes);
    EXPECT_EQ(last.u32(), kShortChunk);
    EXPECT_EQ(last.u32(), static_cast<uint32_t>(kUnit));
    EXPECT_EQ(last.u32(), 31u);
    EXPECT_EQ(last.u32(), 0u);

    set_mode(8);
    const std::string yOnlyRecord = raw(":STAT:BIN? 1");
    RecordReader yOnly(yOnlyRecord);
    yOnly.skip(4 + 28);
    for (int group = 0; group < 5; ++group) {
        EXPECT_TRUE(std::isnan(yOnly.f32()));
        EXPECT_FALSE(std::isnan(yOnly.f32()));
        EXPECT_TRUE(std::isnan(yOnly.f32()));
        EXPECT_TRUE(std::isnan(yOnly.f32()));
    }
    yOnly.skip(4 * n);
    for (uint32_t u = 0; u < n; ++u) EXPECT_EQ(yOnly.u64(), 0u) << "X counts";
    yOnly.skip(8 * 3 * n);
    // Unlike the text CCDF, the record's rows of X, Z and magnitude hold no leading 1.
    for (const char* row : {"PDF", "CDF", "CCDF"}) {
        for (int ch = 0; ch < 4; ++ch) {
            for (uint32_t u = 0; u < n; ++u) {
                const float p = yOnly.f32();
                if (ch != 1) {
                    EXPECT_EQ(p, 0.0f) << row << " channel " << ch << " bin " << u;
                }
            }
        }
    }
    EXPECT_EQ(yOnly.left(), 0u);

    list.selected = 5;
    EXPECT_EQ(raw(":STAT:BIN?"), std::string("\x0c\0\0\0", 4) + std::string(12, '\0'));
    list.selected = 0;
    EXPECT_EQ(raw(":STAT:BIN? 0,3"), std::string(4, '\0'));
}

}  // namespace

// The pulse-power binary record: the full chunk with its pulse arrays and waveforms, the
// 22-word chunk of a unit without a usable snapshot (with the waveforms of a DONE record
// when asked for), a record of a Y-only mode, and the empty reply.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/rpower/rpower_fixture.h"
#include "tests/support/record_reader.h"
#include "tests/support/synthetic_lut.h"

namespace {

using ferrant::test::RecordReader;
using rpower_test::coded;
using rpower_test::kBase;
using rpower_test::kPulse;

float power(double e) {
    return static_cast<float>(rpower_of(1, e));
}

class RpowerRecord : public rpower_test::RpowerTest {
  protected:
    // The raw reply, without the line end after it.
    std::string binary(const std::string& command) {
        std::string r = ferrant::test::run_command(scpi_context_terminal, command).reply;
        EXPECT_GE(r.size(), 2u);
        if (r.size() >= 2) r.resize(r.size() - 2);
        return r;
    }
    void pulse_record() {
        coded(1000, [](int64_t i) { return i >= 500 && i < 600 ? kPulse : kBase; }).apply(v());
    }
    // Words 6 to 20 of a unit without a usable snapshot.
    static void expect_no_results(RecordReader& r) {
        for (int k = 6; k < 18; ++k) EXPECT_TRUE(std::isnan(r.f32())) << "word " << k;
        for (int k = 18; k < 21; ++k) EXPECT_EQ(r.i32(), 0) << "word " << k;
    }
};

TEST_F(RpowerRecord, TwoUnitsTheSecondWithoutARecord) {
    add_unit(502);
    v().fpSerial = 77;
    pulse_record();
    threshold_one();
    const std::string reply = binary(":RP:BIN? 1,0");
    ASSERT_EQ(reply.size(), 4u + 88 + 3 * 12 + 12 * 1000 + 88);
    RecordReader r(reply);
    EXPECT_EQ(r.u32(), reply.size() - 4);
    EXPECT_EQ(r.u32(), 501u);
    EXPECT_EQ(r.u32(), 77u);
    EXPECT_EQ(r.u32(), 1000u);
    EXPECT_EQ(r.f32(), 1.0f);
    EXPECT_EQ(r.i32(), 1) << "Nmin";
    EXPECT_EQ(r.i32(), 1) << "MAVG";
    for (int a = 0; a < 3; ++a) EXPECT_EQ(r.f32(), 15.2288f) << "threshold " << a;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(r.f32(), power(1.5 * (a + 1))) << "average " << a;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(r.f32(), power(1.5 * (a + 1))) << "maximum " << a;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(r.f32(), 0.1f) << "duty " << a;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(r.i32(), 1) << "count " << a;
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(r.i32(), 500);
        EXPECT_EQ(r.i32(), 100);
        EXPECT_EQ(r.f32(), power(1.5 * (a + 1)));
    }
    EXPECT_EQ(r.u32(), 1000u) << "waveform length";
    for (int a = 0; a < 3; ++a) {
        for (int i = 0; i < 1000; ++i) {
            const float e = ferrant::test::synthetic_e(a, i >= 500 && i < 600 ? kPulse : kBase, 1);
            ASSERT_EQ(r.f32(), power(e)) << "axis " << a << " sample " << i;
        }
    }
    EXPECT_EQ(r.u32(), 502u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u32(), 0u) << "n";
    EXPECT_EQ(r.f32(), 1.0f);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    expect_no_results(r);
    EXPECT_EQ(r.u32(), 0u) << "waveform length";
    EXPECT_EQ(r.left(), 0u);

    // Without waveforms; without the boolean, the byte count 0 alone.
    EXPECT_EQ(binary(":RP:BIN? 0").size(), 4u + 88 + 3 * 12);
    EXPECT_EQ(binary(":RP:BIN?"), std::string(4, '\0'));
}

// A DONE record with nothing to bin has no snapshot: the short chunk, with the sample
// count and the waveforms (all NaN) when they were asked for.
TEST_F(RpowerRecord, ShortChunkWithWaveforms) {
    coded(10, [](int64_t) { return kPulse; }).segment({.lastIndex = 9, .valid = false}).apply(v());
    const std::string reply = binary(":RP:BIN? 1");
    ASSERT_EQ(reply.size(), 4u + 88 + 12 * 10);
    RecordReader r(reply, 12);
    EXPECT_EQ(r.u32(), 10u);
    r.skip(12);
    expect_no_results(r);
    EXPECT_EQ(r.u32(), 10u);
    for (int k = 0; k < 30; ++k) EXPECT_TRUE(std::isnan(r.f32())) << k;
}

// A record made in mode 9: X and Z are not analysed; with the HIST method and a single
// level, Y has no threshold either (negative infinity in dBm).
TEST_F(RpowerRecord, YOnlyRecord) {
    v().actMode = 9;
    coded(1000, [](int64_t i) { return i >= 500 && i < 600 ? kPulse : kBase; })
        .segment({.lastIndex = 999, .mode = 9})
        .apply(v());
    threshold_one();
    std::string reply = binary(":RP:BIN? 1");
    ASSERT_EQ(reply.size(), 4u + 88 + 12 + 12 * 1000);
    RecordReader r(reply, 4 + 16);
    EXPECT_EQ(r.i32(), 4) << "Nmin at 2000000 samples/s";
    r.skip(4);
    const float x[] = {r.f32(), r.f32(), r.f32()};
    EXPECT_TRUE(std::isnan(x[0]) && std::isnan(x[2]));
    EXPECT_EQ(x[1], 15.2288f);
    for (int row = 0; row < 3; ++row) {
        EXPECT_TRUE(std::isnan(r.f32())) << row;
        EXPECT_FALSE(std::isnan(r.f32())) << row;
        EXPECT_TRUE(std::isnan(r.f32())) << row;
    }
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 500);
    EXPECT_EQ(r.i32(), 100);
    EXPECT_EQ(r.f32(), power(3.0));
    EXPECT_EQ(r.u32(), 1000u);
    for (int a = 0; a < 3; ++a) {
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(std::isnan(r.f32()), a != 1) << a << " " << i;
    }

    coded(1000, [](int64_t) { return kBase; }).segment({.lastIndex = 999, .mode = 9}).apply(v());
    ASSERT_EQ(run(":RP:THM HIST"), "");
    reply = binary(":RP:BIN? 0");
    RecordReader y(reply, 4 + 28);
    EXPECT_EQ(y.f32(), -INFINITY);
}

}  // namespace

// The radar binary record: the 60-byte header and the per-axis arrays against the text
// queries of the same record, the header alone of units that fail the gate or are gone,
// the Y-only modes, the count alone when nothing is addressed, and out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/radar/radar_fixture.h"
#include "tests/support/record_reader.h"

namespace radar_test {
namespace {

using ferrant::test::RecordReader;
using ferrant::test::reply_numbers;

constexpr int L = kLow;

// The header of a chunk whose unit has no results.
void expect_header_alone(RecordReader& r, uint32_t unit, uint32_t probe) {
    EXPECT_EQ(r.u32(), unit);
    EXPECT_EQ(r.u32(), probe);
    EXPECT_EQ(r.u32(), 0u) << "n";
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isnan(r.f32())) << "threshold or mean " << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.i32(), 0) << "count " << k;
}

TEST_F(RadarTest, BinaryRecordMatchesTheTextQueries) {
    v().fpSerial = 1234;
    record({L, 700, 700, L, L, 500, L, 600}, {L, L, L, 900, L, L, L, L}).apply(v());
    ASSERT_EQ(run(":RAD:TRIM 1"), "");
    const std::string reply = raw(":RAD:BIN?");
    RecordReader r(reply);
    const std::vector<double> counts = reply_numbers(run(":RAD:COU:ALL?"));
    ASSERT_EQ(counts.size(), 4u);
    const double total = counts[0] + counts[1] + counts[2] + counts[3];
    ASSERT_EQ(reply.size(), 4 + 60 + 12 * total);
    EXPECT_EQ(r.u32(), 60 + 12 * total);
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(trigger_test::kUnit));
    EXPECT_EQ(r.u32(), 1234u);
    EXPECT_EQ(r.u32(), 8u);
    const std::vector<double> thresholds = reply_numbers(run(":RAD:TH:ALL?"));
    ASSERT_EQ(thresholds.size(), 4u);
    for (double t : thresholds) EXPECT_FLOAT_EQ(r.f32(), static_cast<float>(t));
    const std::vector<std::string> means = split(run(":RAD:ALL?"));
    ASSERT_EQ(means.size(), 4u);
    for (const std::string& mean : means) {
        const float got = r.f32();
        if (mean == "NAN") {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_FLOAT_EQ(got, static_cast<float>(std::stod(mean)));
        }
    }
    for (double c : counts) EXPECT_EQ(r.i32(), static_cast<int32_t>(c));
    const char* axes[] = {"X", "Y", "Z", "MAG"};
    for (int a = 0; a < 4; ++a) {
        const std::vector<Impulse> want = impulses(axes[a]);
        ASSERT_EQ(want.size(), counts[a]);
        for (const Impulse& i : want) EXPECT_EQ(r.i32(), i.start) << axes[a];
        for (const Impulse& i : want) EXPECT_EQ(r.i32(), i.length) << axes[a];
        for (const Impulse& i : want) EXPECT_FLOAT_EQ(r.f32(), static_cast<float>(i.value));
    }
    EXPECT_EQ(r.left(), 0u);
    // Trimmed: X keeps one sample of its run of two and its single one inside, and loses
    // the single one at the record's end.
    EXPECT_EQ(run(":RAD:STA:X?;:RAD:LEN:X?"), "1,5;1,1");
}

TEST_F(RadarTest, BinaryRecordOfTheYOnlyModes) {
    record({L, 700, L}, {L, L, 700}).apply(v());
    v().actMode = 8;
    const std::string reply = raw(":RAD:BIN?");
    ASSERT_EQ(reply.size(), 4u + 60 + 12);
    RecordReader r(reply, 16);
    EXPECT_TRUE(std::isnan(r.f32()));
    EXPECT_FALSE(std::isnan(r.f32()));
    EXPECT_TRUE(std::isnan(r.f32()));
    EXPECT_TRUE(std::isnan(r.f32()));
    r.skip(16);
    for (int32_t want : {0, 1, 0, 0}) EXPECT_EQ(r.i32(), want);
    for (int32_t want : {2, 1}) EXPECT_EQ(r.i32(), want);
}

// Each selected unit has a chunk; one without a finished record has its header alone,
// and nothing addressed gives the byte count 0 alone.
TEST_F(RadarTest, BinaryRecordOfSeveralUnits) {
    record({L, 700, L}).apply(v());
    vexa_t& second = add_unit(trigger_test::kUnit + 1);
    second.fpSerial = -3;
    const std::string reply = raw(":RAD:BIN? 0");
    ASSERT_EQ(reply.size(), 4u + 60 + 24 + 60);
    RecordReader r(reply);
    EXPECT_EQ(r.u32(), 60u + 24 + 60);
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(trigger_test::kUnit));
    r.skip(56 + 24);
    expect_header_alone(r, trigger_test::kUnit + 1, 0);
    EXPECT_EQ(r.left(), 0u);
    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    const std::string off = raw(":RAD:BIN?");
    ASSERT_EQ(off.size(), 4u + 60);
    RecordReader h(off, 4);
    expect_header_alone(h, trigger_test::kUnit, 0);
    EXPECT_EQ(raw(":RAD:BIN? 3"), std::string(4, '\0'));
    EXPECT_EQ(run(":SYST:ERR?"), "0,\"No error\"");
}

TEST_F(RadarTest, BinaryRecordOutOfMemory) {
    alternating_record(1000).apply(v());
    ferrant::test::CommandOutput out = run_short_of_memory(":RAD:BIN?");
    EXPECT_EQ(out.reply, "NAN");
    EXPECT_EQ(run(":SYST:ERR?"), "-200,\"Execution error\"");
    EXPECT_EQ(raw(":RAD:BIN?").size(), 4u + 60 + 12 * 1000) << "X and magnitude";
}

}  // namespace
}  // namespace radar_test

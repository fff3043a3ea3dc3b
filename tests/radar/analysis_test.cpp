// The impulse detection through the RADar text queries: runs and their trimming at
// edges and segment boundaries, the threshold rules and settings, frame segments in
// modes 4 to 7 (short frames included), the Y-only modes, samples that do not convert,
// the record gate, and a detection that runs out of memory.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/radar/radar_fixture.h"

namespace radar_test {
namespace {

constexpr int L = kLow;

struct RunCase {
    const char* name;
    std::vector<int> x;
    bool trim;
    std::vector<Impulse> want;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// Impulse at `start` keeping the X codes `kept`.
Impulse kept(int64_t start, const std::vector<int>& codes) {
    return {start, static_cast<int64_t>(codes.size()), mean_ex(codes)};
}

class Runs : public RadarTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(Runs, ImpulsesOfTheRecord) {
    const RunCase& c = GetParam();
    record(c.x).apply(v());
    ASSERT_EQ(run(c.trim ? ":RAD:TRIM 1" : ":RAD:TRIM 0"), "");
    expect_impulses(impulses("X"), c.want, c.name);
    const std::vector<double> count = ferrant::test::reply_numbers(run(":RAD:COU:X?"));
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0], static_cast<double>(c.want.size()));
}

// The automatic threshold lies halfway between code L and the highest code.
INSTANTIATE_TEST_SUITE_P(
    Trimming, Runs,
    ::testing::Values(
        RunCase{"run of 5 inside",
                {L, L, L, 500, 600, 700, 600, 500, L, L},
                false,
                {kept(3, {500, 600, 700, 600, 500})}},
        RunCase{"run of 5 inside, trimmed",
                {L, L, L, 500, 600, 700, 600, 500, L, L},
                true,
                {kept(3, {600, 700, 600})}},
        RunCase{"run of 2 inside, trimmed", {L, L, 600, 700, L, L}, true, {kept(2, {700})}},
        RunCase{"run of 1 inside, trimmed", {L, L, 700, L, L}, true, {kept(2, {700})}},
        RunCase{"single samples at both ends",
                {700, L, L, L, L, 700},
                false,
                {kept(0, {700}), kept(5, {700})}},
        RunCase{"single samples at both ends, trimmed", {700, L, L, L, L, 700}, true, {}},
        RunCase{"run from the first sample, trimmed",
                {500, 600, 700, L, L, L},
                true,
                {kept(0, {500, 600})}},
        RunCase{"run to the last sample, trimmed",
                {L, L, L, 500, 600, 700},
                true,
                {kept(3, {600, 700})}},
        RunCase{
            "two runs", {L, 700, 700, L, L, 600, L}, false, {kept(1, {700, 700}), kept(5, {600})}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(RadarTest, RecordAboveAFixedThreshold) {
    record({100, 200, 300, 400}).apply(v());
    ASSERT_EQ(run(":RAD:TH:AUTO 0;:RAD:TH 0.05"), "");
    expect_impulses(impulses("X"), {kept(0, {100, 200, 300, 400})}, "whole record");
    ASSERT_EQ(run(":RAD:TRIM 1"), "");
    expect_impulses(impulses("X"), {kept(0, {200, 300, 400})}, "first sample dropped");
}

TEST_F(RadarTest, ThresholdRules) {
    record({L, 700, L, 400, L}).apply(v());
    const std::string automatic = middle_text(ex(L), ex(700));
    EXPECT_EQ(run(":RAD:TH:X?"), automatic);
    EXPECT_EQ(run(":RAD:TH:X? 3"), "3");
    // An explicit threshold counts for its query alone.
    EXPECT_EQ(run(":RAD:X? 0.3"), "2,1," + number(ex(700)) + ",3," + number(ex(400)));
    EXPECT_EQ(run(":RAD:COU:X?"), "1");
    // The fixed threshold changes only while the automatic one is off.
    EXPECT_EQ(run(":RAD:TH 2.5;:RAD:TH?;:RAD:TH:AUTO?"), "1;1");
    EXPECT_EQ(run(":RAD:TH:AUTO 0;:RAD:TH 2.5;:RAD:TH?;:RAD:TH:X?;:RAD:COU:X?"), "2.5;2.5;0");
    EXPECT_EQ(run(":RAD:TH 0.1;:RAD:TH?"), "0.100000001") << "kept as float";
    EXPECT_EQ(run(":RAD:TH:AUTO 1;:RAD:TH?;:RAD:TH:X?"), "0.100000001;" + automatic);
    EXPECT_EQ(run(":RAD:TH:X? 3;:RAD:X? 3"), "3;0") << "regardless of the settings";
}

TEST_F(RadarTest, AllAxesAndMagnitude) {
    record({L, 700, 700, L, L, 500, L}, {L, L, L, 900, L, L, L}).apply(v());
    const std::vector<Impulse> x = impulses("X");
    expect_impulses(x, {kept(1, {700, 700}), kept(5, {500})}, "X");
    // Z is constant: its threshold is its value and nothing lies above it.
    EXPECT_EQ(run(":RAD:COU:ALL?"), "2,1,0,1");
    EXPECT_EQ(run(":RAD:COU?;:RAD:COU:MAG?;:RAD:COU:Z?"), "2,1,0,1;1;0");
    const std::vector<double> thresholds = ferrant::test::reply_numbers(run(":RAD:TH:ALL?"));
    ASSERT_EQ(thresholds.size(), 4u);
    EXPECT_FLOAT_EQ(thresholds[2], ferrant::test::synthetic_e(2, kZ, 1));
    const std::vector<std::string> means = split(run(":RAD:ALL?"));
    ASSERT_EQ(means.size(), 4u);
    EXPECT_NEAR(std::stod(means[0]), (x[0].value + x[1].value) / 2, 1e-9);
    EXPECT_EQ(means[1], number(ferrant::test::synthetic_e(1, 900, 1)));
    EXPECT_EQ(means[2], "NAN");
    EXPECT_EQ(run(":TRIG:RAD:MAG?").substr(0, 4), "1,3,");
    EXPECT_EQ(run(":TRIG:WAV:RAD:Y?"), "1,3," + means[1]);
}

// Probe modes 8 and above measure Y alone.
TEST_F(RadarTest, YOnlyModes) {
    record({L, 700, L, L}, {L, L, 700, L}).apply(v());
    v().actMode = 9;
    EXPECT_EQ(run(":RAD:COU:ALL?"), "0,1,0,0");
    EXPECT_EQ(run(":RAD:X?;:RAD:Z?;:RAD:MAG?"), "0;0;0");
    EXPECT_EQ(run(":RAD:STA:X?;:RAD:LEN:Z?;:RAD:E:MAG?"), "NAN;NAN;NAN");
    EXPECT_EQ(run(":RAD:STA:Y?;:RAD:LEN:Y?"), "2;1");
    const std::string thresholds = run(":RAD:TH:ALL?");
    EXPECT_EQ(thresholds, "NAN," +
                              middle_text(ferrant::test::synthetic_e(1, L, 1),
                                          ferrant::test::synthetic_e(1, 700, 1)) +
                              ",NAN,NAN");
    const std::string means = run(":RAD:ALL?");
    EXPECT_EQ(means.substr(0, 4), "NAN,");
    EXPECT_EQ(means.substr(means.size() - 8), ",NAN,NAN");
}

// In modes 4 to 7 an impulse ends where the frame parity changes; in other modes frames
// do not cut.
TEST_F(RadarTest, FrameChangesCutImpulses) {
    std::vector<int> x(400, L);
    for (int i = 150; i < 250; ++i) x[static_cast<size_t>(i)] = 700;
    record(x).frames([](int64_t i) { return static_cast<int>(i / 100 % 2); }).apply(v());
    v().actMode = 0;
    EXPECT_EQ(run(":RAD:STA:X?;:RAD:LEN:X?"), "150;100");
    v().actMode = 5;
    const std::vector<double> frames = ferrant::test::reply_numbers(run(":TRIG:FR?"));
    ASSERT_EQ(frames.size(), 400u);
    EXPECT_NE(frames[199], frames[200]);
    EXPECT_EQ(run(":RAD:STA:X?;:RAD:LEN:X?"), "150,200;50,50");
    // The cut is no edge: each half loses only the sample at its real edge.
    ASSERT_EQ(run(":RAD:TRIM 1"), "");
    EXPECT_EQ(run(":RAD:STA:X?;:RAD:LEN:X?"), "150,200;49,49");
    v().actMode = 4;
    EXPECT_EQ(run(":RAD:COU:X?"), "2");
    v().actMode = 8;
    EXPECT_EQ(run(":RAD:COU:Y?"), "0") << "Y is constant";
}

// Frames of one or two samples, which virtual units do not make.
TEST_F(RadarTest, ShortFrames) {
    record({400, 500, 600, 700, 400, 500}).frames([](int64_t i) { return int(i % 2); }).apply(v());
    v().actMode = 6;
    ASSERT_EQ(run(":RAD:TH:AUTO 0;:RAD:TH 0.05"), "");
    EXPECT_EQ(run(":RAD:STA:X?;:RAD:LEN:X?"), "0,1,2,3,4,5;1,1,1,1,1,1");
    ASSERT_EQ(run(":RAD:TRIM 1"), "");
    EXPECT_EQ(run(":RAD:COU:X?;:RAD:STA:X?"), "0;NAN") << "single samples at segment ends";
    record({400, 500, 600, 700, 400, 500})
        .frames([](int64_t i) { return static_cast<int>(i / 2 % 2); })
        .apply(v());
    // A whole segment of two samples keeps its second.
    expect_impulses(impulses("X"), {kept(0, {500}), kept(2, {700}), kept(4, {500})},
                    "frames of two");
}

// A sample that does not convert is NaN: it never stands for an extreme of the record,
// and it ends a run.
TEST_F(RadarTest, SamplesThatDoNotConvert) {
    std::vector<int> x = {L, L, 700, 700, 700, 700, 700, 700, L, L};
    record(x)
        .segment({.lastIndex = 0, .valid = false})
        .segment({.lastIndex = 4})
        .segment({.lastIndex = 5, .valid = false})
        .segment({.lastIndex = 9})
        .apply(v());
    EXPECT_EQ(run(":TRIG:X?").substr(0, 4), "NAN,");
    EXPECT_EQ(run(":RAD:TH:X?"), middle_text(ex(L), ex(700)));
    expect_impulses(impulses("X"), {kept(2, {700, 700, 700}), kept(6, {700, 700})},
                    "split by the NaN sample");
    record({700, 700}).segment({.lastIndex = 1, .valid = false}).apply(v());
    EXPECT_EQ(run(":RAD:TH:X?;:RAD:COU:X?;:RAD:STA:X?"), "NAN;0;NAN");
}

TEST_F(RadarTest, RecordGate) {
    EXPECT_EQ(run(":RAD:COU:ALL?;:RAD:X?;:RAD:TH:ALL?;:RAD:ALL?;:RAD:STA:X?"),
              "NAN;NAN;NAN;NAN;NAN")
        << "no record";
    record({L, 700, L}).apply(v());
    EXPECT_EQ(run(":RAD:COU:X?"), "1");
    EXPECT_EQ(run(":RAD:COU:X? 0.3,0;:RAD:COU:X? 0.3,4"), "1;NAN") << "selectors";
    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    EXPECT_EQ(run(":RAD:COU:ALL?;:RAD:TRIM 1;:RAD:TRIM?"), "NAN;0") << "probe off";
    Vexa_setRegisterValue(v(), regdef::TOEN, 1);
    EXPECT_EQ(run(":RAD:TRIM 1;:RAD:TRIM?"), "1");
    {
        std::lock_guard value(v().valueLock);
        v().corr.lutS.front()->valid = 0;
    }
    EXPECT_EQ(run(":RAD:COU:X?;:RAD:TRIM 0;:RAD:TRIM?"), "NAN;1") << "no valid table";
}

// An impulse list that cannot grow answers "NAN", never a count, and queues -200.
TEST_F(RadarTest, OutOfMemory) {
    alternating_record(1000).apply(v());
    ferrant::test::CommandOutput out = run_short_of_memory(":RAD:COU:ALL?");
    EXPECT_EQ(out.reply, "NAN,0,0,NAN");
    EXPECT_NE(out.log.find("ERROR:501|0:SCPI_RadarImpulseValues, realloc *trigRBuffer failed"),
              std::string::npos)
        << out.log;
    EXPECT_EQ(run(":SYST:ERR?;:SYST:ERR?"), "-200,\"Execution error\";0,\"No error\"");
    out = run_short_of_memory(":RAD:X?;:RAD:STA:X?;:RAD:ALL?");
    EXPECT_EQ(out.reply, "NAN;NAN;NAN,NAN,NAN,NAN");
    EXPECT_EQ(run(":RAD:COU:X?"), "500") << "after the memory came back";
}

}  // namespace
}  // namespace radar_test

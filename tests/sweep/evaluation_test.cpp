// The sweep evaluation of a finished record in-process: a virtual unit with the model
// calibration of its probe records a ramp of known codes, and the step means, the
// corrected samples and both binary forms are checked against the model; records built
// directly carry chosen mode words for the per-sample probe modes.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "server/scpi/binary.h"
#include "tests/support/record_reader.h"
#include "tests/support/trigger_record.h"
#include "tests/sweep/sweep_record.h"

namespace {

using ferrant::test::RecordReader;
using sweep_test::kVirtualAdc;
using sweep_test::kY;
using sweep_test::kZ;
using sweep_test::split;
using sweep_test::SweepRecord;

// The ramp repeats every 100 samples, so each default window of 400 samples holds four whole ramps
// and its mean X code is 4995 wherever in the ramp the record starts.
TEST_F(SweepRecord, StepMeansAndCorrectedSamples) {
    const std::vector<int> x = record(10000);
    ASSERT_EQ(x.size(), 10000u);

    // A step's index is the middle of its window 500 to 899, halved as an integer: (500 + 899) / 2
    // = 699.
    std::string idx;
    for (int i = 0; i < 10; ++i) idx += (i > 0 ? "," : "") + std::to_string(699 + 1000 * i);
    EXPECT_EQ(run(":SW:IDX?"), idx);

    const std::vector<std::string> rssi = split(run(":SW:RS:ALL?"));
    ASSERT_EQ(rssi.size(), 30u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rssi[3 * i], std::to_string(window_mean(x, i))) << "step " << i;
        EXPECT_EQ(rssi[3 * i + 1], std::to_string(kY));
        EXPECT_EQ(rssi[3 * i + 2], std::to_string(kZ));
    }

    const std::vector<std::string> steps = split(run(":SW:ALL?"));
    ASSERT_EQ(steps.size(), 40u);
    for (int i = 0; i < 10; ++i) {
        // Samples are converted first and averaged afterwards, and the magnitude is likewise taken
        // per sample. Converting the mean code, or combining the three axis means, gives a
        // different number where the model is not linear in the code.
        double meanX = 0, meanMag = 0;
        for (int s = 1000 * i + 500; s <= 1000 * i + 899; ++s) {
            meanX += model(0, x[s]) / 400;
            meanMag += std::hypot(model(0, x[s]), model(1, kY), model(2, kZ)) / 400;
        }
        expect_model(std::stod(steps[4 * i]), meanX, "mean X of step " + std::to_string(i));
        expect_model(std::stod(steps[4 * i + 2]), model(2, kZ), "mean Z");
        expect_model(std::stod(steps[4 * i + 3]), meanMag, "mean magnitude");
    }

    const std::vector<std::string> samples = split(run(":SW:WE:ALL?"));
    ASSERT_EQ(samples.size(), 40000u);
    // A stride of 333 moves the ramp phase on by 33 each time, so the 31 samples checked all have
    // different X codes.
    for (int s = 0; s < 10000; s += 333) {
        expect_model(std::stod(samples[4 * s]), model(0, x[s]), "sample " + std::to_string(s));
        expect_model(std::stod(samples[4 * s + 1]), model(1, kY), "sample Y");
    }
    const std::vector<std::string> freqs = split(run(":SW:WF:FREQ?"));
    ASSERT_EQ(freqs.size(), 10000u);
    EXPECT_EQ(freqs.back(), "100000000");
    EXPECT_EQ(split(run(":SW:WF:TEM?")).front(), "2344");
}

// The ten steps take the two list entries in turn: even steps run at 1e8 and convert, odd steps
// run at 1e10 and do not.
TEST_F(SweepRecord, StepOutsideTheCalibrationRange) {
    run(":SW:MOD LIST;:SW:LIST:ADD 1e8;:SW:LIST:ADD 1e10");
    record(10000);
    const std::vector<std::string> steps = split(run(":SW:X?"));
    ASSERT_EQ(steps.size(), 10u);
    EXPECT_NE(steps[0], "NAN");
    EXPECT_EQ(steps[1], "NAN");
    const std::vector<std::string> samples = split(run(":SW:WE:ALL?"));
    // A sample in range gives four values, one out of range a single NAN, so positions in the
    // reply shift after the first bad step. Step 0 fills entries 0 to 3999, which makes entry 4000
    // the first sample of step 1.
    ASSERT_EQ(samples.size(), 5 * 4000u + 5 * 1000u) << "one NAN for each sample out of range";
    EXPECT_EQ(samples[4000], "NAN");

    // The binary query writes NaN where the request writes 0; the raw means stay.
    const std::string query = raw(":SW:BIN? 1");
    // Skips the length word, four header words, ten indices and ten frequencies. Seven rows of ten
    // floats follow: mean X, Y, Z and magnitude, then raw X, Y, Z. A value sits at 10 * row +
    // step, so 31 is the magnitude of step 1 and 51 its raw Y.
    RecordReader q(query, 4 + 16 + 4 * 10 + 8 * 10);
    std::vector<float> stepRows(70);
    for (float& f : stepRows) f = q.f32();
    EXPECT_FALSE(std::isnan(stepRows[0]));
    EXPECT_TRUE(std::isnan(stepRows[1])) << "mean X of step 1";
    EXPECT_TRUE(std::isnan(stepRows[31])) << "mean magnitude of step 1";
    EXPECT_EQ(stepRows[51], static_cast<float>(kY)) << "mean raw Y of step 1";

    const std::string chunk = request3();
    RecordReader r(chunk, 4 + 12 + 4 * 10 + 8 * 10);
    for (int row = 0; row < 7; ++row) {
        for (int i = 0; i < 10; ++i) {
            const float f = r.f32();
            // Only the four field rows depend on the calibration; rows 4 to 6 are raw code means
            // and stay positive in every step.
            const bool missing = row < 4 && i % 2 == 1;
            EXPECT_EQ(f > 0.0f, !missing) << "row " << row << " step " << i;
        }
    }
    // The samples are stored axis by axis, X first, so these 2000 floats are the X values of step
    // 0, which converts, and step 1, which does not.
    for (int s = 0; s < 2000; ++s) {
        const float f = r.f32();
        EXPECT_EQ(f == 0.0f, s >= 1000) << "sample " << s;
    }
}

// The window end is inclusive, so 1000 reaches one sample into the next step. Steps 0 to 8 can
// borrow that sample, but step 9 would need index 10000 of a record that ends at 9999.
TEST_F(SweepRecord, WindowReachingTheRecordsEnd) {
    const std::vector<int> x = record(10000);
    run(":SW:TEND 1000");
    const ferrant::test::CommandOutput rssi = run_logged(":SW:RS:X?");
    EXPECT_NE(rssi.log.find("SCPI_SweepRssiValues, index overflow sweep step:9; sweep index "
                            "start: 9500; sweep index stop: 10000; max index: 10000"),
              std::string::npos)
        << rssi.log;
    std::vector<std::string> steps = split(rssi.reply);
    ASSERT_EQ(steps.size(), 10u);
    EXPECT_EQ(steps[0], std::to_string(window_mean(x, 0, 500, 1000)));
    // A window that does not fit gives 0 in the raw code query but NAN in the field query below.
    EXPECT_EQ(steps[9], "0");
    const ferrant::test::CommandOutput e = run_logged(":SW:X?");
    EXPECT_NE(e.log.find("SCPI_SweepValues(), index overflow sweep step:9"), std::string::npos);
    steps = split(e.reply);
    EXPECT_NE(steps[8], "NAN");
    EXPECT_EQ(steps[9], "NAN");

    const ferrant::test::CommandOutput bin =
        ferrant::test::run_command(scpi_context_terminal, ":SW:BIN? 0");
    EXPECT_NE(bin.log.find("SCPI_SweepResultBinaryQ(), index overflow sweep step:9"),
              std::string::npos);
    RecordReader q(bin.reply, 4 + 16 + 4 * 10 + 8 * 10);
    // Step 9 is NaN in all seven rows here, the raw ones included, unlike a step that merely lies
    // outside the calibration range.
    for (int row = 0; row < 7; ++row) {
        for (int i = 0; i < 10; ++i) EXPECT_EQ(std::isnan(q.f32()), i == 9) << row << " " << i;
    }
}

TEST_F(SweepRecord, BinaryLayouts) {
    record(10000);
    const std::vector<std::string> rssi = split(run(":SW:RS:ALL?"));
    const std::vector<std::string> means = split(run(":SW:ALL?"));
    const std::string without = raw(":SW:BIN? 0");
    // The length word does not count itself: 16 header bytes + 40 of indices + 80 of frequencies +
    // 280 for seven rows of ten floats = 416.
    ASSERT_EQ(without.size(), 4u + 416);
    RecordReader q(without);
    EXPECT_EQ(q.u32(), 416u);
    EXPECT_EQ(q.u32(), static_cast<uint32_t>(trigger_test::kUnit));
    EXPECT_EQ(q.u32(), 1u) << "probe serial";
    EXPECT_EQ(q.u32(), 10u);
    EXPECT_EQ(q.u32(), 0u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(q.u32(), 699 + 1000 * i);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(q.f64(), 1e8);
    // The binary form goes row by row, the text reply step by step: row 2 of step 3 is the text
    // value 4 * 3 + 2 = 14.
    for (int row = 0; row < 3; ++row) {
        for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(q.f32(), std::stof(means[4 * i + row]));
    }
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(q.f32(), std::stof(means[4 * i + 3]));
    for (int row = 0; row < 3; ++row) {
        // Raw means are whole codes that a float holds exactly, so they are compared for equality;
        // the field values went through decimal text and need a tolerance.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(q.f32(), std::stof(rssi[3 * i + row]));
    }

    const std::string with = raw(":SW:BIN? 1");
    ASSERT_EQ(with.size(), 4u + 416 + 16 * 10000);
    EXPECT_EQ(RecordReader(with).u32(), 416u + 160000);
    const std::vector<std::string> samples = split(run(":SW:WE:X?"));
    RecordReader sx(with, 4 + 416);
    for (int s = 0; s < 10000; ++s) {
        const float f = sx.f32();
        if (s % 997 == 0) {
            EXPECT_FLOAT_EQ(f, std::stof(samples[s])) << s;
        }
    }

    const std::string chunk = request3();
    // This chunk opens with the unit count instead of a byte length, and its unit header has three
    // words, one fewer than the query's.
    ASSERT_EQ(chunk.size(), 4u + 12 + 400 + 160000);
    RecordReader r(chunk);
    EXPECT_EQ(r.u32(), 1u) << "unit count";
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(trigger_test::kUnit));
    EXPECT_EQ(r.u32(), 10u);
    EXPECT_EQ(r.u32(), 10000u);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(r.i32(), 699 + 1000 * i);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.f64(), 1e8);
    // Unlike the text query, the request converts the step's mean code instead of averaging
    // converted samples.
    for (int i = 0; i < 10; ++i)
        expect_model(r.f32(), model(0, std::stoi(rssi[3 * i])), "X of the mean code");
}

// Arming again discards the finished state, so text queries answer a single NAN and the binary
// forms shrink to their headers.
TEST_F(SweepRecord, ShortChunksAndEmptyReplies) {
    record(10000);
    run(":TRIG:ARM");
    for (const char* q : {":SW:IDX?", ":SW:RS:X?", ":SW:X?", ":SW:WE:ALL?", ":SW:WF:TEM?"})
        EXPECT_EQ(run(q), "NAN") << q;
    const std::string shortChunk = raw(":SW:BIN? 0");
    ASSERT_EQ(shortChunk.size(), 16u);
    RecordReader q(shortChunk);
    EXPECT_EQ(q.u32(), 12u);
    EXPECT_EQ(q.u32(), static_cast<uint32_t>(trigger_test::kUnit));
    EXPECT_EQ(q.u32(), 1u);
    EXPECT_EQ(q.u32(), 0u);
    EXPECT_EQ(request3().size(), 4u + 12);

    list.selected = 5;  // the caller's unit is gone
    // The explicit lengths keep the zero bytes, which would otherwise end the string early. The
    // reply still announces 12 bytes, all of them zero.
    EXPECT_EQ(raw(":SW:BIN? 0"), std::string("\x0c\0\0\0", 4) + std::string(12, '\0'));
    list.selected = 0;
    // Empties the error queue, so the one error counted below comes from the query without its
    // argument.
    run("*CLS");
    EXPECT_EQ(raw(":SW:BIN?"), std::string(4, '\0'));
    EXPECT_EQ(run(":SYST:ERR:COUN?"), "1");
}

// Built records: the probe mode of each sample from the mode words of its frame's LF
// entry, the last entry for frames without one, and the segment's mode without entries.
TEST_F(SweepRecord, SampleModesFromTheModeWords) {
    v().fpSerial = 1;
    std::array<int16_t, kLfChannels> normal{}, yOnly{};
    yOnly[5] = 0x40;  // bit 6: mode 8
    // The parity flips every 1000 samples, which makes three frames for two LF entries. The
    // segment's mode 0 alone would convert X everywhere, so a NAN in X shows that the entry's mode
    // was used.
    ferrant::test::DoneRecord(3000)
        .rssi([](int64_t) {
            return std::array<uint16_t, 3>{5500, kY, kZ};
        })
        .frames([](int64_t s) { return static_cast<int>(s / 1000) % 2; })
        .segment({2999, 1e8, kVirtualAdc, 0})
        .lf(normal)
        .lf(yOnly)
        .apply(v());
    run(":SW:TSTEP 1000");  // the list follows the record's length
    const std::vector<std::string> x = split(run(":SW:X?"));
    ASSERT_EQ(x.size(), 3u);
    EXPECT_NE(x[0], "NAN");
    EXPECT_EQ(x[1], "NAN");
    EXPECT_EQ(x[2], "NAN") << "the third frame has no entry of its own";
    EXPECT_EQ(split(run(":SW:Y?")).size(), 3u);
    EXPECT_NE(split(run(":SW:Y?"))[2], "NAN");
    const std::vector<std::string> samples = split(run(":SW:WE:ALL?"));
    // A sample whose mode lacks an axis keeps all four places, with NAN in X and magnitude but a
    // number in Y, so sample s stays at 4 * s. Only a sample without calibration collapses to one
    // NAN.
    ASSERT_EQ(samples.size(), 12000u);
    EXPECT_NE(samples[4 * 999], "NAN");
    EXPECT_EQ(samples[4 * 1000], "NAN");
    EXPECT_NE(samples[4 * 1000 + 1], "NAN");
    EXPECT_EQ(samples[4 * 1000 + 3], "NAN");

    // The request's chunk converts whatever the mode.
    const std::string chunk = request3();
    RecordReader r(chunk, 4 + 12 + 4 * 3 + 8 * 3 + 4 * 3 * 7);
    for (int s = 0; s < 3000; ++s) EXPECT_GT(r.f32(), 0.0f) << s;

    ferrant::test::DoneRecord(2000).segment({1999, 1e8, kVirtualAdc, 8}).apply(v());
    run(":SW:TSTEP 1000");
    EXPECT_EQ(run(":SW:X?"), "NAN,NAN") << "no entries: the segment's mode";
}

}  // namespace

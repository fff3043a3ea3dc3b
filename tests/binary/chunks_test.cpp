// The binary chunks in-process: the status chunk field by field at its offsets for a
// unit with its laser on and off, the unit-count framing of the selectors, the trigger
// chunk of a finished record and its short form, the radar chunk with its impulse rows
// and its short form, the sweep chunk of a unit without results, and the POSitions and
// BIN2 queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "server/link/CI_Polling.h"
#include "server/scpi/binary.h"
#include "server/scpi/command_shared.h"
#include "tests/support/record_reader.h"
#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace {

using ferrant::test::RecordReader;
using ferrant::test::synthetic_e;

// The helpers give the two ways to a chunk: the one-character request, whose bytes go to stdout,
// and the text query, whose reply ends in CR LF. Both begin with a 32-bit unit count, so offsets
// in a whole reply are 4 higher than in the chunk itself.
class Chunks : public trigger_test::TriggerTest {
  protected:
    // What the one-character request writes.
    std::string request(char r) {
        ::testing::internal::CaptureStdout();
        // The reply is written to stdout and not returned, hence the capture around the call.
        SCPI_Parse_Binary(scpi_context_terminal, r);
        return ::testing::internal::GetCapturedStdout();
    }
    // The raw reply of a query without its line end.
    std::string raw(const std::string& command) {
        std::string r = ferrant::test::run_command(scpi_context_terminal, command).reply;
        EXPECT_GE(r.size(), 2u);
        // Just the last two bytes are removed; the data before them may hold the same byte values,
        // so trimming by character would damage it.
        EXPECT_EQ(r.substr(r.size() - 2), "\r\n");
        r.resize(r.size() - 2);
        return r;
    }
    // A unit whose probe is ready, with distinct values in every block of the status chunk.
    void probe_values(vexa_t& u) {
        // TOEN is not among these slots: the fixture's unit already has its laser on, and the
        // tests switch it off where they need to.
        for (auto [slot, value] : {std::pair{regdef::MAGA, 100},
                                   {regdef::MAGB, 200},
                                   {regdef::T_COLD, 9000},
                                   {regdef::VLAS, 7407},
                                   {regdef::POWER_CTRL, 1},
                                   {regdef::MOD, 3},
                                   {regdef::TRIG_SOURCE, 2},
                                   {regdef::TRIG_SYNC2, 1},
                                   {regdef::STAT_MA_EN, 1}}) {
            Vexa_setRegisterValue(u, slot, value);
        }
        u.fpSerial = 1234;
        u.fpVersion = 3;
        {
            // The inner scope releases statLock before valueLock is taken, so the two are not held
            // together.
            std::lock_guard stat(u.statLock);
            u.stat.statCount = 7;
            u.stat.statResolution = 0.25;
        }
        u.actMode = 0;
        std::lock_guard value(u.valueLock);
        u.frequency = 2e9;
        // The chunk carries these in the axes of the unit and not of the sensor: the first value
        // sent is accel[1], the second is -accel[0], the third accel[2], so 0.5, -0.25, 1.0 arrive
        // as -0.25, -0.5, 1.0.
        u.accel[0] = 0.5;
        u.accel[1] = -0.25;
        u.accel[2] = 1.0;
        // 3, 4 and 12 give a magnitude of exactly 13, as 9 + 16 + 144 = 169, so it can be compared
        // without a tolerance.
        u.efield[0] = 3;
        u.efield[1] = 4;
        u.efield[2] = 12;
        u.rssi[0] = 11;
        u.corr.useExtCal = 0;
        u.corr.freqMin = 1e6;
        u.corr.freqMax = 6e9;
        // The correction keeps a pointer, so the time lives in the fixture and outlasts this
        // function.
        u.corr.calTimestamp = &calTime;
        ferrant::test::push_newest_lut(u.corr, ferrant::test::synthetic_lut(0, 1e8, 0));
    }
    // Larger than 2^31, so a detour through a signed 32-bit value would change it.
    uint64_t calTime = 3'700'000'000;
};

using Field = std::variant<int32_t, uint32_t, uint64_t, float, double>;
// The type of the value selects how many bytes are read and how: 424u is read as an unsigned
// 32-bit number, 2e9 as an 8-byte double, 10.0f as a 4-byte float. A literal of the wrong type
// therefore reads the wrong bytes.
struct At {
    size_t offset;
    Field value;
};

void expect_fields(const std::string& chunk, const std::vector<At>& fields) {
    for (const At& f : fields) {
        // A new reader for each field makes the checks independent of their order and lets a table
        // leave gaps.
        RecordReader r(chunk, f.offset);
        std::visit(
            [&](auto want) {
                using T = decltype(want);
                T got{};
                if constexpr (std::is_same_v<T, int32_t>) got = r.i32();
                if constexpr (std::is_same_v<T, uint32_t>) got = r.u32();
                if constexpr (std::is_same_v<T, uint64_t>) got = r.u64();
                if constexpr (std::is_same_v<T, float>) got = r.f32();
                if constexpr (std::is_same_v<T, double>) got = r.f64();
                // Floats are compared exactly, so an expected value must be computed in the same
                // precision and then narrowed as the chunk does it.
                EXPECT_EQ(got, want) << "at offset " << f.offset;
            },
            f.value);
    }
}

// Everything from `from` to `to` (excluded) is zero.
void expect_zeros(const std::string& chunk, size_t from, size_t to) {
    // In a helper, ASSERT_EQ leaves just the helper at the first differing byte; the calling test
    // goes on.
    for (size_t i = from; i < to; ++i) ASSERT_EQ(chunk[i], 0) << "byte " << i;
}

TEST_F(Chunks, StatusChunkWithTheProbeReady) {
    probe_values(v());
    {
        // The stream settings belong to trigLock, not to the two locks used in probe_values.
        std::lock_guard trig(v().trigLock);
        stream_t& st = v().stream;
        st.master = 1;
        st.length = 5000;
        st.progress = 42;
        st.skip = 2;
        st.prefix = "run1";
    }
    const float x = synthetic_e(0, kLutMaxCode, 1), y = synthetic_e(1, kLutMaxCode, 1),
                z = synthetic_e(2, kLutMaxCode, 1);
    // Built from floats throughout, in the order X, Y, Z, to match the field at offset 376 bit for
    // bit.
    const float high_magnitude = std::sqrt(x * x + y * y + z * z);
    const std::string reply = request('0');
    ASSERT_EQ(reply.size(), 4u + 428);
    EXPECT_EQ(RecordReader(reply).u32(), 1u);
    const std::string c = reply.substr(4);
    // The first word is the chunk's length without itself, 428 - 4 = 424. The layout is packed:
    // the doubles at 52 and 156 and the 64-bit time at 380 do not lie on multiples of 8, so no
    // padding may be assumed. Offsets 348 to 356 hold the field strengths of the lowest code per
    // axis, 364 to 372 those of the highest.
    expect_fields(c, {{0, 424u},
                      {4, int32_t{trigger_test::kUnit}},
                      {8, int32_t{1234}},
                      {16, int32_t{100}},
                      {20, int32_t{200}},
                      {24, static_cast<float>(adcReg2temp(9000))},
                      {32, static_cast<float>(adcReg2Voltage(7407))},
                      {36, int32_t{1}},
                      {40, int32_t{1}},  // TOEN
                      {44, int32_t{0}},  // no laser time-out
                      {48, int32_t{3}},
                      {52, 2e9},
                      {68, int32_t{2}},  // TRIG_SOURCE
                      {96, int32_t{1}},  // TRIG_SYNC2
                      {104, int32_t{-1000}},
                      {108, int32_t{10000}},
                      {112, int32_t{1}},
                      {124, 10.0f},
                      {128, int32_t{1}},  // radarAuto
                      {132, 1.0f},
                      {136, int32_t{1000}},
                      {140, int32_t{500}},
                      {144, int32_t{899}},
                      {148, int32_t{0}},
                      {156, 1e8},
                      {164, 1.1},
                      {172, int32_t{10}},
                      {180, int32_t{1}},   // STAT_MA_EN
                      {184, uint64_t{7}},  // statCount
                      {192, 0.25f},
                      {196, int32_t{1}},  // stream master
                      {200, uint64_t{5000}},
                      {208, uint64_t{42}},
                      {216, int32_t{0}},  // not recording
                      {220, int32_t{2}},  // SKIp
                      {260, int32_t{0}},
                      {264, int32_t{3}},
                      {268, int32_t{0}},
                      {272, 1e6},
                      {280, 6e9},
                      {288, -0.25f},
                      {292, -0.5f},
                      {296, 1.0f},
                      {320, 3.0f},
                      {324, 4.0f},
                      {328, 12.0f},
                      {332, 13.0f},
                      {336, 11.0f},
                      {348, synthetic_e(0, 0, 1)},
                      {356, synthetic_e(2, 0, 1)},
                      {364, synthetic_e(0, kLutMaxCode, 1)},
                      {372, synthetic_e(2, kLutMaxCode, 1)},
                      {376, high_magnitude},
                      {380, uint64_t{3'700'000'000}}});
    EXPECT_EQ(c.substr(228, 4), "run1");
    // The prefix has 32 bytes from offset 228 on; its four characters leave 28 that must be
    // cleared, or remains of a longer earlier prefix would be sent.
    expect_zeros(c, 232, 260);  // the prefix's padding
    expect_zeros(c, 388, 428);
}

// Laser off: the probe block holds its stand-ins, the unit's own values stay.
TEST_F(Chunks, StatusChunkWithoutAProbe) {
    // The probe's values are filled in first and the laser is switched off afterwards, so the test
    // shows that values still held in the unit are not sent.
    probe_values(v());
    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    const std::string c = request('0').substr(4);
    ASSERT_EQ(c.size(), 428u);
    expect_fields(c, {{0, 424u},
                      {16, int32_t{100}},
                      {40, int32_t{0}},
                      {260, int32_t{0}},
                      {264, int32_t{2}},
                      {268, int32_t{0}},
                      {272, 0.0},
                      {280, 0.0},
                      {288, -100.0f},
                      {292, -100.0f},
                      {296, -100.0f}});
    expect_zeros(c, 300, 428);
}

// Offsets 348 to 379 need a table; the rest of the probe block does not.
TEST_F(Chunks, StatusRangeBlockNeedsATable) {
    probe_values(v());
    {
        // The tables are guarded by valueLock, which must be free again before the request is
        // made.
        std::lock_guard value(v().valueLock);
        v().corr.lutS.clear();
    }
    const std::string c = request('0').substr(4);
    expect_fields(c, {{264, int32_t{3}}, {332, 13.0f}, {380, uint64_t{3'700'000'000}}});
    expect_zeros(c, 348, 380);
}

// The selector 0 and the one-character request cover all units in the list, a query without a
// parameter covers the caller's own. The count in front says how many chunks follow; where there
// is no matching unit the reply is the count 0 alone and not an error.
TEST_F(Chunks, UnitCountFramingOfTheSelectors) {
    add_unit(502);
    EXPECT_EQ(raw(":MEAS:BIN? 0").size(), 4u + 2 * 428);
    EXPECT_EQ(RecordReader(raw(":MEAS:BIN? 0")).u32(), 2u);
    EXPECT_EQ(raw(":MEAS:BIN?").size(), 4u + 428) << "the caller's unit";
    EXPECT_EQ(raw(":MEAS:BIN? 5"), std::string(4, '\0')) << "a selector of nothing";
    EXPECT_EQ(request('0').size(), 4u + 2 * 428);
    EXPECT_EQ(list.selected, 0) << "the selection is restored";
    // Each unit is cleaned up before its record is destroyed by the clear below.
    for (auto& unit : list.dev) Vexa_Cleanup(*unit);
    list.dev.clear();
    for (char r : {'0', '1', '2', '3'}) EXPECT_EQ(request(r), std::string(4, '\0')) << r;
    EXPECT_EQ(raw(":MEAS:BIN? 0"), std::string(4, '\0'));
}

// Three points of five samples: 15 samples in record order, each row as the table
// converts it, the means summed in double precision.
TEST_F(Chunks, TriggerChunkOfAFinishedRecord) {
    // The codes rise by 10 per sample and differ by 1 between the axes, so a swapped axis or a
    // shifted sample shows up as a wrong value.
    ferrant::test::DoneRecord(5, 3)
        .rssi([](int64_t i) {
            const auto c = static_cast<uint16_t>(10 * i);
            return std::array<uint16_t, 3>{c, static_cast<uint16_t>(c + 1),
                                           static_cast<uint16_t>(c + 2)};
        })
        .frames([](int64_t i) { return static_cast<int>(i % 2); })
        .apply(v());
    vexa_t& idle = add_unit(502);
    const std::string reply = request('1');
    constexpr uint32_t n = 15;
    // A full chunk has 28 bytes of head (serial, sample count, begin, four means) and 32 per
    // sample (four field values, the frame value, three raw codes). With 15 samples that is 28 +
    // 480; the idle unit adds a head alone, so the reply has 4 + 508 + 28 = 540 bytes.
    ASSERT_EQ(reply.size(), 4u + (28 + 32 * n) + 28);
    RecordReader r(reply);
    EXPECT_EQ(r.u32(), 2u);
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(trigger_test::kUnit));
    EXPECT_EQ(r.u32(), n);
    EXPECT_EQ(r.i32(), -1000);
    // Axes 0 to 2 are converted from their own code, axis 3 is the magnitude of the three,
    // computed in float like the chunk's values.
    auto e = [](int axis, uint32_t i) {
        const auto c = static_cast<int>(10 * i);
        if (axis < 3) return synthetic_e(axis, c + axis, 1);
        const float x = synthetic_e(0, c, 1), y = synthetic_e(1, c + 1, 1),
                    z = synthetic_e(2, c + 2, 1);
        return std::sqrt(x * x + y * y + z * z);
    };
    for (int axis = 0; axis < 4; ++axis) {
        // Summing in float would round at each step and could miss the expected mean in its last
        // bits.
        double sum = 0;
        for (uint32_t i = 0; i < n; ++i) sum += e(axis, i);
        EXPECT_EQ(r.f32(), static_cast<float>(sum / n)) << "mean of axis " << axis;
    }
    // The data is stored by column: all samples of X, then Y, Z and the magnitude, followed by the
    // frame values and the raw codes of each axis.
    for (int axis = 0; axis < 4; ++axis) {
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(r.f32(), e(axis, i)) << axis << " " << i;
    }
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(r.i32(), static_cast<int32_t>(i % 2));
    for (uint32_t a = 0; a < 3; ++a) {
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(r.u32(), 10 * i + a);
    }
    // The unit that is not DONE: serial, no samples, its begin, four zero means.
    EXPECT_EQ(r.u32(), 502u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.i32(), idle.trigBegin);
    // Read as integers, so the means must be zero in all their bits.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.u32(), 0u);
    // Nothing may follow the last chunk.
    EXPECT_EQ(r.left(), 0u);
}

// One condition is taken away at a time: the laser is switched on again before the table is marked
// invalid, so each short reply has a single cause. The finished record stays in place throughout.
TEST_F(Chunks, TriggerChunkNeedsTheProbeAndTheCorrection) {
    ferrant::test::DoneRecord(100).apply(v());
    ASSERT_EQ(request('1').size(), 4u + 28 + 3200);
    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    EXPECT_EQ(request('1').size(), 4u + 28);
    Vexa_setRegisterValue(v(), regdef::TOEN, 1);
    {
        std::lock_guard value(v().valueLock);
        v().corr.lutS.front()->valid = 0;
    }
    EXPECT_EQ(request('1').size(), 4u + 28);
}

// The trigger buffer grows to 8 n + 8 words for a large record and then stays.
TEST_F(Chunks, TriggerBufferGrowsForLargeRecords) {
    ferrant::test::DoneRecord(20000, 3).apply(v());
    // A reference to the vector itself, not to its storage, so it remains valid when the buffer
    // grows.
    const std::vector<uint32_t>& buf = scpi_shared(scpi_context_terminal).binary.bufBinTrigger;
    ASSERT_EQ(buf.size(), kBinTriggerWords);
    EXPECT_EQ(request('1').size(), 4u + 28 + 32 * 60000);
    // The count, 7 words of head and 8 words per sample make 8 n + 8; for 60000 samples that is
    // 480008 words.
    EXPECT_EQ(buf.size(), 8u * 60000 + 8);
    ferrant::test::DoneRecord(100).apply(v());
    // The length of the reply comes from the record, not from the buffer, which is now far larger
    // than needed.
    EXPECT_EQ(request('1').size(), 4u + 28 + 3200);
    EXPECT_EQ(buf.size(), 8u * 60000 + 8);
}

// Without a finished record the radar chunk is the unit's serial and 36 zero bytes;
// without sweep results the sweep chunk is its short form.
TEST_F(Chunks, RadarAndSweepChunksWithoutResults) {
    // The record is finished first and then cleared, so the short form results from the clear and
    // not from a unit that had no record yet.
    ferrant::test::DoneRecord(100).apply(v());
    ASSERT_EQ(run(":TRIG:CLEAR"), "");
    const std::string radar = request('2');
    ASSERT_EQ(radar.size(), 4u + 40);
    expect_fields(radar, {{0, 1u}, {4, static_cast<uint32_t>(trigger_test::kUnit)}});
    expect_zeros(radar, 8, 44);
    // A finished record by itself does not count as a sweep result: the reply has the serial and
    // two zero words.
    ferrant::test::DoneRecord(100).apply(v());
    const std::string sweep = request('3');
    ASSERT_EQ(sweep.size(), 4u + 12);
    expect_fields(sweep, {{4, static_cast<uint32_t>(trigger_test::kUnit)}, {8, 0u}, {12, 0u}});
}

// Two impulses on X (and so on the magnitude), none on the constant Y and Z: rows of
// starts and values with -1 and 0 where an axis has no impulse k.
TEST_F(Chunks, RadarChunkRows) {
    constexpr uint16_t kHigh = 700;
    // Samples 3 and 4 form one impulse, so the starts expected below are 1 and 3.
    const uint16_t x[] = {100, kHigh, 100, kHigh, kHigh, 100};
    ferrant::test::DoneRecord(6)
        .rssi([&](int64_t i) {
            return std::array<uint16_t, 3>{x[i], 200, 300};
        })
        .apply(v());
    const float high = synthetic_e(0, kHigh, 1);
    const float mag = std::sqrt(high * high + synthetic_e(1, 200, 1) * synthetic_e(1, 200, 1) +
                                synthetic_e(2, 300, 1) * synthetic_e(2, 300, 1));
    const std::string radar = request('2');
    ASSERT_EQ(radar.size(), 4u + 40 + 32 * 2);
    // The offsets include the leading count. After the serial come the impulse counts per axis (2,
    // 0, 0, 2), the four mean values and the number of rows, which is the largest of the counts. A
    // row has four start indices and then four values, 32 bytes: the first begins at 44, the
    // second at 76.
    expect_fields(radar, {{0, 1u},           {4, static_cast<uint32_t>(trigger_test::kUnit)},
                          {8, 2u},           {12, 0u},
                          {16, 0u},          {20, 2u},
                          {24, high},        {36, mag},
                          {40, 2u},          {44, int32_t{1}},
                          {48, int32_t{-1}}, {52, int32_t{-1}},
                          {56, int32_t{1}},  {60, high},
                          {64, 0.0f},        {68, 0.0f},
                          {72, mag},         {76, int32_t{3}},
                          {80, int32_t{-1}}, {88, int32_t{3}},
                          {92, high},        {96, 0.0f}});
    // The means of Y and Z, which have no impulse, are NaN. NaN is unequal to itself, so they
    // cannot go through expect_fields.
    RecordReader means(radar, 28);
    EXPECT_TRUE(std::isnan(means.f32()));
    EXPECT_TRUE(std::isnan(means.f32()));
    // A chunk of D rows needs 8 D + 12 words; the buffer grows to that and stays.
    const std::vector<uint32_t>& buf = scpi_shared(scpi_context_terminal).binary.bufBinRadar;
    // Every odd sample is high and stands alone, so 2000 samples give 1000 impulses and as many
    // rows.
    ferrant::test::DoneRecord(2000)
        .rssi([](int64_t i) {
            return std::array<uint16_t, 3>{uint16_t(i % 2 ? 700 : 100), 200, 300};
        })
        .apply(v());
    EXPECT_EQ(request('2').size(), 4u + 40 + 32 * 1000);
    EXPECT_EQ(buf.size(), 8u * 1000 + 12);
    ferrant::test::DoneRecord(6)
        .rssi([&](int64_t i) {
            return std::array<uint16_t, 3>{x[i], 200, 300};
        })
        .apply(v());
    // After the large reply the same six samples must again give two rows, without remains of the
    // earlier ones.
    EXPECT_EQ(request('2').size(), 4u + 40 + 32 * 2);
    EXPECT_EQ(buf.size(), 8u * 1000 + 12);
}

// Each subsystem has its own query but the same answer: the serial is the one named field, at
// position 0.
TEST_F(Chunks, PositionsAndBin2) {
    for (const char* q :
         {":MEAS:BIN:POS?", ":TRIG:BIN:POS?", ":TRIG:WAV:BIN:POS?", ":TRIG:WAV:E:BIN:POS?",
          ":RAD:BIN:POS?", ":TRIG:SWEEP:BIN:POS?", ":RP:BIN:POS?", ":STAT:BIN:POS?"}) {
        EXPECT_EQ(run(q), "POS_CISN,0") << q;
    }
    // Three queries in one line give one reply joined by semicolons; each leading colon restarts
    // the path at the root.
    EXPECT_EQ(run(":SW:BIN2?;:TRIG:SW:BIN2?;:STAT:BIN2?"), "NAN;NAN;NAN");
}

}  // namespace

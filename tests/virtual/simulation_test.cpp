// The simulation of a virtual unit on the fake clock: register readings of the laser
// cycle and its timing, the pacing of the fills, and the FIFO words it synthesises,
// decoded: samples with noise, pulses and lists, clamping, triggers, slow channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "server/link/usb_com.h"
#include "server/link/virtual_unit.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fifo_words.h"
#include "tests/virtual/virtual_fixture.h"

namespace virtual_test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// One millisecond in the nanoseconds of the fake clock.
constexpr int64_t kMs = 1'000'000;

class Simulation : public ::testing::Test {
  protected:
    // Members are initialised in the order of their declaration: the clock and the debug flags
    // exist before the unit that uses them, and the two references are bound last.
    Simulation() : unit_(make_unit(12, &debug_)), v(*unit_), virt(*v.virt) {}

    void set(int slot, int value) { Vexa_setRegisterValue(v, slot, value); }

    // Laser on now, then the read steps until the laser is ready.
    void bring_up(int mode) {
        set(regdef::MOD, mode);
        set(regdef::POWER_CTRL, 1);
        // Start-up is counted from lastFill, so this marks the moment at which the laser was
        // switched on.
        virt.lastFill = clock_.now_ns();
        clock_.advance_ms(2001);
        // The step that finds the laser ready queues no samples yet, hence 0 bytes. Sampling
        // starts with the next step.
        ASSERT_EQ(Vexa_ReadFifo(v), 0);
        ASSERT_EQ(field(v, regdef::TOEN), 1);
    }

    // Lists of equal length for the three axes; Y and Z hold zeros.
    void x_list(const std::vector<int16_t>& x) {
        // The axes share one length and one position, so all three vectors must be equally long.
        virt.rfield[0] = x;
        virt.rfield[1].assign(x.size(), 0);
        virt.rfield[2].assign(x.size(), 0);
        virt.listLen = static_cast<int32_t>(x.size());
    }

    // Builds exactly n samples without the pacing of Vexa_ReadFifo, and so without moving the
    // clock. buildVirtFifo is called with the link lock held; the inner block releases it before
    // the words are taken out.
    std::vector<uint16_t> fill(uint64_t n) {
        {
            std::lock_guard lock(v.linkLock);
            buildVirtFifo(v, n);
        }
        return take_words(v);
    }

    ferrant::test::FakeClock clock_;
    std::atomic<int> debug_{0};
    std::unique_ptr<vexa_t> unit_;
    vexa_t& v;
    virt_t& virt;
};

// A register slot, which is also the index into kRegdefs, and the value its mirror should hold.
struct Reading {
    int slot;
    int value;
};

void expect_readings(vexa_t& v, std::initializer_list<Reading> readings) {
    for (const Reading& r : readings) {
        EXPECT_EQ(field(v, r.slot), r.value) << kRegdefs[r.slot].name;
    }
}

TEST_F(Simulation, LaserOffGivesColdReadingsAndResetsTheProbeOnce) {
    // Cleared first, so that a 1 afterwards can only come from the reset.
    v.filterRestart[0] = v.filterRestart[1] = v.filterRestart[2] = v.filterRestart[3] = 0;
    v.fpSerial = 7;
    v.actMode = 3;
    v.actSubMode = 1;
    v.frameCount = 5;
    v.frameExpected = 9;
    v.probeTemp = 100;
    v.probeVoltage = 50;
    // Statistics are running when the laser is found off. They must end without a snapshot being
    // counted.
    v.stat.statEnabled = 1;
    EXPECT_EQ(Vexa_ReadFifo(v), 0);
    expect_readings(v, {{regdef::LOWSIG, 0},
                        {regdef::T_COLD, 0x3FFF},
                        {regdef::T_HOT, 16352},
                        {regdef::TOEN, 0},
                        {regdef::VLAS, 65437},
                        {regdef::ILAS, 65417},
                        {regdef::VPELT, 65460},
                        {regdef::IPELT, 65451},
                        {regdef::ILAS_TARGET, 0xFFFF},
                        {regdef::MAGA, 1861},
                        {regdef::MAGB, 1839},
                        {regdef::TOK, 0}});
    EXPECT_EQ(v.filterRestart[0], 1);
    EXPECT_EQ(v.filterRestart[1], 1);
    EXPECT_EQ(v.filterRestart[2], 0);  // the video-bandwidth filter keeps its state
    EXPECT_EQ(v.filterRestart[3], 1);
    EXPECT_EQ(v.fpSerial.load(), 0);
    EXPECT_EQ(v.actMode, -1);
    EXPECT_EQ(v.actSubMode, -1);
    EXPECT_EQ(v.frameCount, 0);
    EXPECT_EQ(v.frameExpected, 0);
    EXPECT_EQ(v.probeTemp, 0);
    EXPECT_EQ(v.probeVoltage, 0);
    EXPECT_EQ(v.usbFifoWpos, 0);
    EXPECT_EQ(v.stat.statEnabled, 0) << "collecting ends";
    EXPECT_EQ(v.stat.statCount, 0u) << "without a final snapshot";

    // Once written, the readings and the reset are not repeated.
    set(regdef::VLAS, 5);
    // Both values differ from what the first step wrote, so a second reset would show.
    v.actMode = 4;
    EXPECT_EQ(Vexa_ReadFifo(v), 0);
    EXPECT_EQ(field(v, regdef::VLAS), 5);
    EXPECT_EQ(v.actMode, 4);
}

TEST_F(Simulation, LaserStartUpCountsFromTheEnable) {
    set(regdef::MOD, 2);
    set(regdef::POWER_CTRL, 1);
    virt.lastFill = clock_.now_ns();
    // The limits are exclusive: at exactly 1000 ms nothing has changed, and at 1001 ms LOWSIG is
    // set.
    clock_.advance_ms(1000);
    EXPECT_EQ(Vexa_ReadFifo(v), 0);
    EXPECT_EQ(field(v, regdef::LOWSIG), 0);
    clock_.advance_ms(1);
    EXPECT_EQ(Vexa_ReadFifo(v), 0);
    EXPECT_EQ(field(v, regdef::LOWSIG), 1);
    EXPECT_EQ(field(v, regdef::TOEN), 0);
    // Now 2000 ms after the enable, again one short of the change; the laser is ready at 2001 ms.
    clock_.advance_ms(999);
    EXPECT_EQ(Vexa_ReadFifo(v), 0);
    EXPECT_EQ(field(v, regdef::TOEN), 0);
    clock_.advance_ms(1);
    EXPECT_EQ(Vexa_ReadFifo(v), 0);
    expect_readings(v, {{regdef::TOEN, 1},
                        {regdef::ACTMOD, 2},
                        {regdef::TOK, 1},
                        {regdef::T_COLD, 16400},
                        {regdef::T_HOT, 17000},
                        {regdef::VLAS, 13350},
                        {regdef::ILAS, 6425},
                        {regdef::VPELT, 4027},
                        {regdef::IPELT, 4881},
                        {regdef::ILAS_TARGET, 16448},
                        {regdef::MAGA, 1700},
                        {regdef::MAGB, 1800}});
    EXPECT_EQ(v.usbFifoWpos, 0);

    // Samples from the next read step on: 1 ms at 500000 triples/s and one frame.
    const int64_t before = clock_.now_ns();
    // Bytes, not words: 500 triples of three 2-byte words make 3000, and the eight slow words of
    // one frame add 16.
    EXPECT_EQ(Vexa_ReadFifo(v), 500 * 6 + 8 * 2);
    // No time had passed since the previous step, so the read itself waits for the whole
    // millisecond.
    EXPECT_EQ(clock_.now_ns() - before, kMs);
}

// The rest of the millisecond is waited for, not rounded away.
TEST_F(Simulation, FillsWaitUntilOneMillisecondHasPassed) {
    bring_up(0);
    // This fill sets the start of the next interval; its words are discarded so that the later
    // counts begin from an empty ring.
    Vexa_ReadFifo(v);
    take_words(v);
    // 0.4 ms of the interval is used up, so the read has 0.6 ms left to wait and then delivers one
    // full millisecond of samples.
    clock_.sleep_ns(400'000);
    const int64_t before = clock_.now_ns();
    Vexa_ReadFifo(v);
    EXPECT_EQ(clock_.now_ns() - before, 600'000);
    EXPECT_EQ(axis_codes(take_words(v), 0).size(), 500u);

    // Time that has passed already is not waited for again.
    clock_.advance_ms(3);
    // Three milliseconds have gone by, so the clock must stand still during the read, and the fill
    // makes up for all of them with 3 * 500 samples.
    const int64_t later = clock_.now_ns();
    Vexa_ReadFifo(v);
    EXPECT_EQ(clock_.now_ns(), later);
    EXPECT_EQ(axis_codes(take_words(v), 0).size(), 1500u);
}

class SampleRate : public Simulation,
                   public ::testing::WithParamInterface<std::pair<int, size_t>> {};

// Data words of one millisecond: three a sample, one in the modes that measure Y alone.
TEST_P(SampleRate, DataWordsPerMillisecond) {
    bring_up(GetParam().first);
    Vexa_ReadFifo(v);
    const std::vector<uint16_t> words = take_words(v);
    // Only data words are counted; slow and control words share the stream and would change the
    // number.
    EXPECT_EQ(static_cast<size_t>(std::count_if(words.begin(), words.end(), is_data)),
              GetParam().second);
}

// The first and last mode of each group. 1500 words are 500 triples and 1698 words are 566
// triples, while above mode 7 the 2000 words are 2000 samples of one word.
INSTANTIATE_TEST_SUITE_P(Modes, SampleRate,
                         ::testing::Values(std::pair{0, 1500u}, std::pair{3, 1500u},
                                           std::pair{4, 1698u}, std::pair{7, 1698u},
                                           std::pair{8, 2000u}, std::pair{11, 2000u}),
                         [](const auto& info) {
                             return "mode_" + std::to_string(info.param.first);
                         });

TEST_F(Simulation, BurstReadMirrorsRevisionAndProbeSerial) {
    virt.revision = 10520;
    virt.probeSerial = 321;
    // The burst read copies the unit's settings into the register mirror, where the checks below
    // find them.
    Vexa_ReadBurst(v);
    expect_readings(
        v,
        {{regdef::REVISION, 10520}, {regdef::FPVER, 1}, {regdef::RX_EN, 1}, {regdef::SERNO, 321}});
    EXPECT_EQ(v.regsFresh, 1);
    // Only the serial follows later changes.
    virt.revision = 1;
    // Both settings change before the second read, but the mirror keeps revision 10520 and takes
    // only the new serial.
    virt.probeSerial = 322;
    Vexa_ReadBurst(v);
    expect_readings(v, {{regdef::REVISION, 10520}, {regdef::SERNO, 322}});
}

TEST_F(Simulation, OneFillInTheUnitsWordFormat) {
    set(regdef::MOD, 3);
    set(regdef::FCNT, 0x5A);
    virt.cw[0] = 100;
    virt.cw[1] = 200;
    virt.cw[2] = 300;
    // Slot 0 is sent on the Y channel and slot 1 on the X channel, as the expected words show.
    virt.accelCode[0] = 4012;
    virt.accelCode[1] = 84;
    virt.accelCode[2] = 42;
    virt.probeSerial = 77;
    int queued = 0;
    {
        std::lock_guard lock(v.linkLock);
        queued = buildVirtFifo(v, 2);
    }
    using namespace ferrant::test;
    // The slow words of a frame follow its first triple, and the second triple comes after them.
    // Temperature 2344 and voltage 2460 are the values of a new unit, which this test leaves
    // alone.
    const std::vector<uint16_t> expected = FifoWords()
                                               .triple(100, 200, 300)
                                               .lf(kLfTimer, 0x5A)
                                               .lf(kLfAccelY, 4012)
                                               .lf(kLfAccelX, 84)
                                               .lf(kLfAccelZ, 42)
                                               .temperature(2344)
                                               .mode(3)
                                               .lf(kLfVoltage, 2460)
                                               .serial(77)
                                               .triple(100, 200, 300)
                                               .words();
    // The ring was empty, so the result is simply the size of these words in bytes.
    EXPECT_EQ(queued, static_cast<int>(expected.size() * 2));
    EXPECT_EQ(take_words(v), expected);
}

class NoiseAmplitude : public Simulation, public ::testing::WithParamInterface<int16_t> {};

// A negative amplitude spreads like its absolute value.
TEST_P(NoiseAmplitude, SpreadsUniformlyBelowAndAboveTheLevel) {
    virt.cw[0] = 1000;
    virt.noise[0] = GetParam();
    // The noise takes 200 different values, so 20000 samples reach both ends. The spread is
    // lopsided by one: an amplitude of 100 gives -100 to +99, hence 900 to 1099.
    const std::vector<uint16_t> words = fill(20000);
    const std::vector<int> x = axis_codes(words, 0);
    EXPECT_EQ(*std::min_element(x.begin(), x.end()), 900);
    EXPECT_EQ(*std::max_element(x.begin(), x.end()), 1099);
    const std::vector<int> y = axis_codes(words, 1);
    // Noise on X must not leak into another axis.
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](int c) { return c == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Signs, NoiseAmplitude, ::testing::Values(int16_t{100}, int16_t{-100}),
                         [](const auto& info) { return info.param < 0 ? "negative" : "positive"; });

// The four contributions to one Z sample and the lowest and highest code expected from their sum.
struct ClampRow {
    const char* name;
    uint16_t cw;
    int16_t noise;
    int16_t pulse;
    int16_t list;
    int low;
    int high;
};

class Clamping : public Simulation, public ::testing::WithParamInterface<ClampRow> {};

// Sums are formed in 32 bits and then held to 0..0x3FFF, on Z too.
TEST_P(Clamping, CodesStayInTheRange) {
    const ClampRow& row = GetParam();
    virt.cw[2] = row.cw;
    virt.noise[2] = row.noise;
    virt.pulseAmp[2] = row.pulse;
    // A pulse in every second sample, so one fill contains sums with and without the pulse
    // amplitude.
    virt.pulsePeriod = 2;
    virt.pulseOn = 1;
    // One sample is enough: the value at position 0 is added to every sum although listLen is not
    // set.
    virt.rfield[2] = {row.list};
    const std::vector<uint16_t> words = fill(4000);
    // A sum that escaped the range would change the marker bits of its word, and the word would no
    // longer count as data.
    EXPECT_EQ(std::count_if(words.begin(), words.end(), is_data), 3 * 4000);
    const std::vector<int> z = axis_codes(words, 2);
    EXPECT_EQ(*std::min_element(z.begin(), z.end()), row.low);
    EXPECT_EQ(*std::max_element(z.begin(), z.end()), row.high);
}

// In the pulse row 500 - 1000 = -500 is held at 0, and samples without the pulse stay at 500. In
// the last row 16000 + 32767 = 48767 is already beyond the top code without the pulse, and would
// turn negative in 16 signed bits.
INSTANTIATE_TEST_SUITE_P(
    Rows, Clamping,
    ::testing::Values(ClampRow{"top_with_noise", 16383, 100, 0, 0, 16283, 0x3FFF},
                      ClampRow{"bottom_with_noise", 0, 100, 0, 0, 0, 99},
                      ClampRow{"negative_pulse", 500, 0, -1000, 0, 0, 500},
                      ClampRow{"sum_beyond_16_bits", 16000, 0, 32767, 32767, 0x3FFF, 0x3FFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Simulation, PulsesOfTenSamplesEveryHundred) {
    virt.pulseAmp[0] = 1000;
    virt.pulsePeriod = 100;
    virt.pulseOn = 10;
    const std::vector<int> x = axis_codes(fill(400), 0);
    for (size_t i = 0; i < x.size(); ++i) {
        // The count starts at 0 with the pulse off, so the first pulse comes only after a full
        // period: samples 100 to 109, then 200 to 209 and 300 to 309.
        const bool inPulse = i >= 100 && i % 100 < 10;
        EXPECT_EQ(x[i], inPulse ? 1000 : 0) << i;
    }
}

TEST_F(Simulation, ListsPlayOnAcrossFills) {
    x_list({0, 1, 2});
    // Ends in the middle of the list. The second fill must go on with the 2 and then wrap round to
    // the start.
    std::vector<int> x = axis_codes(fill(2), 0);
    const std::vector<int> more = axis_codes(fill(4), 0);
    x.insert(x.end(), more.begin(), more.end());
    EXPECT_EQ(x, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

// Source 2 watches X and edge 0 means rising. The x values are played as a list against a level of
// 5000.
struct TriggerRow {
    const char* name;
    int source;
    int edge;
    std::vector<int16_t> x;
    int triggers;
};

class LevelTrigger : public Simulation, public ::testing::WithParamInterface<TriggerRow> {};

TEST_P(LevelTrigger, OneTriggerWordBeforeTheCrossingSample) {
    const TriggerRow& row = GetParam();
    set(regdef::TRIG_SOURCE, row.source);
    set(regdef::TRIG_EDGE, row.edge);
    set(regdef::TRIG_LEVEL, 5000);
    // The crossing test compares each sample with the one before it. Starting from the first value
    // keeps the step from 0 to 5010 from counting as a rising edge.
    virt.prev[0] = static_cast<uint16_t>(row.x.front());
    x_list(row.x);
    const std::vector<uint16_t> words = fill(row.x.size());
    // Reaching the level counts as crossing it, so 4990 to 5000 triggers. Staying at 5000 does not
    // trigger again.
    ASSERT_EQ(count_of(words, 0xD800), row.triggers);
    if (row.triggers == 1) {
        const auto at = std::find(words.begin(), words.end(), 0xD800);
        // The word right after the trigger is the X word of the sample that crossed.
        EXPECT_EQ(*(at + 1), 5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LevelTrigger,
                         ::testing::Values(TriggerRow{"rising", 2, 0, {4990, 5000, 5000}, 1},
                                           TriggerRow{"falling", 2, 1, {5010, 5000, 5000}, 1},
                                           TriggerRow{
                                               "rising_edge_only", 2, 0, {5010, 5000, 5000}, 0},
                                           TriggerRow{"other_axis", 3, 0, {4990, 5000, 5000}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Simulation, SoftTriggerAndSnapshotComeFirstAndOnce) {
    set(regdef::TRIG_SOFT, 1);
    set(regdef::STAT_SNAP, 1);
    const std::vector<uint16_t> words = fill(1);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0], 0xD800);
    EXPECT_EQ(words[1], 0xD802);
    // The fill clears both request registers once their words are sent, so the next fill contains
    // no control word.
    EXPECT_EQ(field(v, regdef::TRIG_SOFT), 0);
    EXPECT_EQ(field(v, regdef::STAT_SNAP), 0);
    const std::vector<uint16_t> next = fill(1);
    EXPECT_EQ(std::count_if(next.begin(), next.end(), is_control), 0);
}

TEST_F(Simulation, StatisticsEnableStartsAndStopsCollecting) {
    set(regdef::TRIG_SOFT, 1);
    set(regdef::STAT_MA_EN, 1);
    set(regdef::STAT_SNAP, 1);
    std::vector<uint16_t> words = fill(1);
    ASSERT_GE(words.size(), 3u);
    // With all three requested at once the order is fixed: trigger, start of statistics, snapshot.
    EXPECT_EQ((std::vector<uint16_t>(words.begin(), words.begin() + 3)),
              (std::vector<uint16_t>{0xD800, 0xD801, 0xD802}));
    // Once collecting, the enable alone sends nothing more; clearing it stops.
    v.stat.statEnabled = 1;
    // Nothing parses the words in this test, so statEnabled is set by hand. The fill sends a start
    // or stop word only while the enable register and this flag disagree.
    words = fill(1);
    EXPECT_EQ(std::count_if(words.begin(), words.end(), is_control), 0);
    set(regdef::STAT_MA_EN, 0);
    words = fill(1);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], 0xD803);
    // Again in place of a parser that has seen the stop word; register and flag now agree, and
    // nothing more is sent.
    v.stat.statEnabled = 0;
    words = fill(1);
    EXPECT_EQ(std::count_if(words.begin(), words.end(), is_control), 0);
}

// The parameter is a mode and the sub-mode expected in each of three frames.
class ModeWord : public Simulation,
                 public ::testing::WithParamInterface<std::pair<int, std::vector<int>>> {};

// Three frames; combined modes alternate their sub-modes from frame to frame.
TEST_P(ModeWord, OnePerFrameWithItsSubMode) {
    const int mode = GetParam().first;
    set(regdef::MOD, mode);
    ferrant::test::FifoWords expected;
    for (int subMode : GetParam().second) expected.mode(mode, subMode);
    // Only the values of the mode channel are compared, so samples and other slow words do not
    // matter.
    EXPECT_EQ(lf_values(fill(1025), ferrant::test::kLfMode),
              lf_values(expected.words(), ferrant::test::kLfMode));
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeWord,
                         ::testing::Values(std::pair{4, std::vector<int>{0, 0, 0}},
                                           std::pair{5, std::vector<int>{1, 2, 1}},
                                           std::pair{9, std::vector<int>{1, 2, 1}},
                                           std::pair{10, std::vector<int>{0, 0, 0}}),
                         [](const auto& info) {
                             return "mode_" + std::to_string(info.param.first);
                         });

// Above mode 7 each sample is one Y word, marked as the end of its triple, so that the
// parser takes every one as Y; X noise and an X trigger have no word to act on.
TEST_F(Simulation, ModesAboveSevenSendYAlone) {
    for (int mode : {8, 9}) {
        SCOPED_TRACE(mode);
        set(regdef::MOD, mode);
        set(regdef::TRIG_SOURCE, 2);  // X crosses the level at once, but is not measured
        set(regdef::TRIG_LEVEL, 50);
        virt.noise[0] = 20;
        // A different level for each axis, so a word from X or Z would be recognised by its value.
        for (int k = 0; k < 3; ++k) virt.cw[k] = static_cast<uint16_t>(100 * (k + 1));
        std::vector<uint16_t> data;
        for (uint16_t w : fill(600)) {
            // Trigger words are kept along with the data, so one sent for X would break the
            // comparison below.
            if (is_data(w) || w == 0xD800) data.push_back(w);
        }
        // Level 200 of Y with the end mark 0x4000 added, and neither noise nor a trigger in
        // between.
        EXPECT_EQ(data, std::vector<uint16_t>(600, 200 + 0x4000));
    }
}

// The words as they stand for mode 9: version 2, mode bit 3 in bit 6.
TEST_F(Simulation, ModeWordAboveSeven) {
    set(regdef::MOD, 9);
    // Adding 9 to the low bits 0x38 carries into bit 6 and leaves 0x41: bit 6 is bit 3 of the mode
    // and the low three bits are 1. The 16 is sub-mode 1, which mode 9 has in its first frame.
    // Together this is 0xD251.
    EXPECT_EQ(count_of(fill(1), 0xD238 + 9 + 16), 1);
}

// A slow value beyond 12 bits is held at the end of the range instead of spilling into
// the channel number.
TEST_F(Simulation, SlowValuesKeepTheirChannel) {
    // 5000 and 0x1234 (4660) both exceed 0xFFF and are held there, while -5 is held at 0.
    virt.tempCode = 5000;
    virt.accelCode[0] = -5;
    virt.probeSerial = 0x1234;
    const std::vector<uint16_t> words = fill(1);
    // Each of the eight channels must occur exactly once; a value that spilled over would leave
    // one channel empty and another with two.
    for (int channel = 0; channel < 8; ++channel)
        EXPECT_EQ(lf_values(words, channel).size(), 1u) << channel;
    EXPECT_EQ(lf_values(words, 4).front(), 0xFFF);
    EXPECT_EQ(lf_values(words, 1).front(), 0);
    EXPECT_EQ(lf_values(words, 7).front(), 0xFFF);
}

// What does not fit the ring is dropped with a line, and unread words stay intact.
TEST_F(Simulation, FillIsCappedToTheRingsFreeSpace) {
    // The writer starts 4000 bytes behind the reader, so the unread data runs from 4000 to the end
    // of the ring and the fill may use only the space before it.
    v.usbFifoWpos = 0;
    v.usbFifoRpos = 4000;
    uint8_t* unread = v.usbFifo.get() + 4000;
    // A pattern in the first unread bytes shows whether the fill ran into them.
    std::memset(unread, 0xAA, 1000);
    CaptureStderr();
    int queued = 0;
    {
        std::lock_guard lock(v.linkLock);
        queued = buildVirtFifo(v, 1000);
    }
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING:12|0:buildVirtFifo, receive ring full, 505 of 1000 samples dropped.\n");
    // The write position must stay short of the read position, since equal positions alone could
    // not tell a full ring from an empty one.
    EXPECT_LT(v.usbFifoWpos, 4000);
    // The result is everything unread, not just what this fill added: the bytes from 4000 to the
    // end, plus those written at the start.
    EXPECT_EQ(queued, static_cast<int>(kUsbFifoSize) - 4000 + v.usbFifoWpos);
    EXPECT_TRUE(std::all_of(unread, unread + 1000, [](uint8_t b) { return b == 0xAA; }));
}

TEST(VirtualNoise, GeneratorSteps) {
    // A new unit always starts from the same state, so the sequence is fixed and exact values can
    // be compared. This also makes the noise tests repeatable.
    virt_t virt;
    EXPECT_EQ(getRandom(virt), 351855);
    EXPECT_EQ(getRandom(virt), -1262584725);
    // A state with all bits set, which is negative as a signed number, must step correctly too.
    virt.lfsr = -1;
    EXPECT_EQ(getRandom(virt), 1262693539);
    // The returned number is itself the new state from which the next step starts.
    EXPECT_EQ(virt.lfsr, 1262693539);
}

}  // namespace
}  // namespace virtual_test

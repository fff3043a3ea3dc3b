// Faults the parser must not have: stale axes after a skipped triple, look-up tables
// that lose their ring positions when the RF ring is resized, codes beyond the tables,
// words torn apart by the FIFO reads or the ring's end; and a pass seen from another
// thread only as a whole.
#include <ostream>
#include <string>
#include <thread>

#include "tests/parser/parser_fixture.h"

namespace parser_test {
namespace {

using ferrant::test::synthetic_lut;

// Every RF ring entry up to the write position holds a triple (x, x + 1000, x + 2000).
void expect_whole_triples(vexa_t& v) {
    // An empty ring would pass the loop without a check, hence the ASSERT. The loop starts at
    // entry 0 and fits only a ring that has not wrapped.
    ASSERT_GT(v.rfFifoWpos, 0);
    for (int i = 0; i < v.rfFifoWpos; ++i) {
        EXPECT_EQ(v.rfFifo[1][i], v.rfFifo[0][i] + 1000) << "entry " << i;
        EXPECT_EQ(v.rfFifo[2][i], v.rfFifo[0][i] + 2000) << "entry " << i;
    }
}

// The same object is returned so that calls can be chained; it must outlive the feed.
FifoWords& marked_triples(FifoWords& words, int count) {
    for (int i = 0; i < count; ++i) words.triple(i, i + 1000, i + 2000);
    return words;
}

TEST_F(ParserTest, TripleSkippedWhileWaitingForTemperatureLeavesNoStaleAxis) {
    set(regdef::MOD, 0);
    FifoWords words;
    // The triple 1, 2, 3 arrives before any temperature and breaks the 1000 spacing on purpose. If
    // one of its axes were kept, the later entries would mix it with marked values. A write
    // position of 3 shows that only the marked triples were stored.
    words.mode(0).triple(1, 2, 3).temperature(2000).serial(77);
    feed(marked_triples(words, 3));
    EXPECT_EQ(v().rfFifoWpos, 3);
    expect_whole_triples(v());
}

TEST_F(ParserTest, TripleSkippedBeforeTheModeIsKnownLeavesNoStaleAxis) {
    set(regdef::MOD, 0);
    FifoWords words;
    words.temperature(2000).triple(1, 2, 3).mode(0).serial(77);
    feed(marked_triples(words, 3));
    EXPECT_EQ(v().rfFifoWpos, 3);
    expect_whole_triples(v());
}

TEST_F(ParserTest, TriplesOfTheOtherSubModeLeaveNoStaleAxis) {
    v().frequency = 1e8;
    set(regdef::MOD, 1);
    feed(FifoWords().frame({.mode = 1, .subMode = 1, .triples = 10}));
    feed(FifoWords().frame({.mode = 1, .subMode = 2, .triples = 10}));
    EXPECT_EQ(v().rfFifoWpos, 0);
    FifoWords words;
    words.mode(1, 1).temperature(2000);
    feed(marked_triples(words, 10).serial(77));
    // Seven of the ten marked triples are stored. The skipped ones must advance all three axes
    // alike, or the spacing check fails.
    EXPECT_EQ(v().rfFifoWpos, 7);
    expect_whole_triples(v());
}

class RingResize : public ParserTest {
  protected:
    // Fills the ring with numbered triples until the write position is `wpos` after
    // `laps` wraps; entry i holds the number of the triple written there.
    void fill(int laps, int wpos) {
        bring_online(0);
        FifoWords words;
        // Each full lap ends at entry 0 again, so `wpos` must be below the ring size. The numbers
        // are cut to 14 bits, which leaves the counts used here, at most 1500, unchanged.
        const int count = laps * v().rfFifoSize + wpos;
        for (int i = 0; i < count; ++i) words.triple(i & 0x3FFF, 0, 0);
        feed(words);
        ASSERT_EQ(v().rfFifoWpos, wpos);
    }
    // An older table whose last sample sits at ring entry `position`.
    lut_t& older(double frequency, uint32_t position) {
        // Tables run from the newest at the front to the oldest at the back, so call this from
        // newer to older and call newest() last. The list holds pointers, so the returned
        // reference stays valid until that table is dropped.
        v().corr.lutS.push_back(synthetic_lut(0, frequency, 2000));
        v().corr.lutS.back()->position = position;
        v().corr.state = 1;
        return *v().corr.lutS.back();
    }
    lut_t& newest() {
        return ferrant::test::push_newest_lut(v().corr, synthetic_lut(0, 9e8, 2000));
    }
};

TEST_F(RingResize, GrowingMovesTablePositionsWithTheirSamples) {
    // Entries 0 to 99 now hold the second lap and entries 100 to 1023 still the first. Growing has
    // to open the gap between them, so the older part moves up by 1024: entry 1000 becomes 2024,
    // while entry 50 stays.
    fill(1, 100);  // ring of 1024, wrapped once
    lut_t& newer = older(2e8, 50);
    lut_t& oldest = older(1e8, 1000);
    newest();
    const uint16_t marked = v().rfFifo[0][1000];

    ASSERT_EQ(reallocRFFifoBuffers(v(), -2000, 10000, 1), 0);
    ASSERT_EQ(v().rfFifoSize, 2048);
    ASSERT_EQ(v().corr.lutCount(), 3u);
    EXPECT_EQ(newer.position, 50u) << "entries not wrapped keep their place";
    ASSERT_EQ(oldest.position, 2024u);
    EXPECT_EQ(v().rfFifo[0][2024], marked);

    // The oldest table goes exactly when its last sample is overwritten.
    feed(FifoWords().triples(2024 - 100, 1, 2, 3));
    EXPECT_EQ(v().corr.lutCount(), 3u);
    feed(FifoWords().triple(1, 2, 3));
    EXPECT_EQ(v().corr.lutCount(), 2u);
    EXPECT_DOUBLE_EQ(v().corr.lutS.back()->frequency, 2e8);
}

TEST_F(RingResize, ShrinkingDropsTablesWhoseSamplesLeftTheRing) {
    ASSERT_EQ(reallocRFFifoBuffers(v(), -2000, 10000, 1), 0);
    // The smaller ring keeps the newest 1024 triples, numbers 476 to 1499. The sample at 1400
    // survives at entry 1400 - 1024 = 376, and the one at 200 is lost with its table.
    fill(0, 1500);  // ring of 2048
    older(2e8, 1400);
    older(1e8, 200);
    newest();
    const uint16_t marked = v().rfFifo[0][1400];

    ASSERT_EQ(reallocRFFifoBuffers(v(), -1000, 10000, 1), 0);
    ASSERT_EQ(v().rfFifoSize, 1024);
    ASSERT_EQ(v().corr.lutCount(), 2u);
    EXPECT_DOUBLE_EQ(v().corr.lutS[1]->frequency, 2e8);
    ASSERT_EQ(v().corr.lutS[1]->position, 1400u & 1023u);
    EXPECT_EQ(v().rfFifo[0][1400 & 1023], marked);
}

TEST_F(RingResize, TheNewestTableAlwaysStays) {
    ASSERT_EQ(reallocRFFifoBuffers(v(), -2000, 10000, 1), 0);
    fill(0, 1500);
    older(2e8, 1400);
    newest();
    // Only two entries remain, so the sample at 1400 is gone and its table with it. The newest
    // table is exempt from this rule.
    ASSERT_EQ(reallocRFFifoBuffers(v(), -1, 10000, 1), 0);
    ASSERT_EQ(v().rfFifoSize, 2);
    ASSERT_EQ(v().corr.lutCount(), 1u);
    EXPECT_DOUBLE_EQ(v().corr.lutS[0]->frequency, 9e8);
}

struct ClampRow {
    int first;
    int second;
    uint16_t code;
    friend void PrintTo(const ClampRow& r, std::ostream* os) {
        *os << "from " << r.first << " to " << r.second;
    }
};

class BandwidthCode : public ParserTest, public ::testing::WithParamInterface<ClampRow> {};

TEST_P(BandwidthCode, OutsideTheCodeRangeIsLoggedAndClamped) {
    // A negative bandwidth gives a coefficient above 1: the filter overshoots.
    v().vbw = -1e5;
    bring_online(0);
    push_newest_lut(v().corr, synthetic_lut(0, 1e8, 2000));
    // The first triple sets the filter's state and the second makes the step. With a weight above
    // 1 on the old value, the output moves away from the new code: from 16383 to 0 it rises past
    // the top and is held at 0x3FFF, and from 0 to 16383 it falls below 0.
    const int a = GetParam().first;
    const int b = GetParam().second;
    CaptureStdout();
    feed(FifoWords().triple(a, a, a).triple(b, b, b));
    const std::string out = GetCapturedStdout();
    const uint16_t c = GetParam().code;
    EXPECT_EQ(rf(), (Triple{c, c, c}));
    // The field must be computed from the clamped code, not from the filter's raw output.
    EXPECT_DOUBLE_EQ(v().efield[2], ferrant::test::synthetic_e(2, c, 1.0));
    EXPECT_THAT(out, HasSubstr("\nERROR 4711: vbwRSSI of axis 2 : "));
}

INSTANTIATE_TEST_SUITE_P(Directions, BandwidthCode,
                         ::testing::Values(ClampRow{16383, 0, 0x3FFF}, ClampRow{0, 16383, 0}));

TEST_F(ParserTest, WordSplitAcrossTwoReadsWaitsForItsSecondByte) {
    bring_online(0);
    const std::vector<uint8_t> bytes = FifoWords().triple(11, 22, 33).bytes();
    // Words are two bytes long, so three bytes are one word and a half.
    ferrant::test::push_fifo(v(), std::span(bytes).first(3));
    Vexa_ProcessFifo(v());
    EXPECT_EQ(v().rfFifoWpos, 0);
    const int rpos = v().usbFifoRpos;

    const int64_t before = clock_.now_ns();
    // Nothing is added here, and the lone byte must not count as input: the pass waits its full
    // 100 ms on the test clock and leaves the read position alone.
    ferrant::test::push_fifo(v(), std::span(bytes).subspan(3, 0));
    Vexa_ProcessFifo(v());
    EXPECT_EQ(clock_.now_ns() - before, 100'000'000) << "half a word is no data";
    EXPECT_EQ(v().usbFifoRpos, rpos);

    ferrant::test::push_fifo(v(), std::span(bytes).subspan(3));
    Vexa_ProcessFifo(v());
    EXPECT_EQ(v().rfFifoWpos, 1);
    EXPECT_EQ(rf(), (Triple{11, 22, 33}));
    EXPECT_EQ(v().usbFifoRpos, v().usbFifoWpos);
}

TEST_F(ParserTest, WordsCrossTheEndOfTheReceiveRing) {
    bring_online(0);
    // Equal positions mean an empty ring. A triple takes six bytes, so two words fit in the last
    // four and the third wraps to the start, leaving the read position at 2.
    v().usbFifoRpos = v().usbFifoWpos = v().usbFifoSize - 4;
    feed(FifoWords().triple(11, 22, 33));
    EXPECT_EQ(v().usbFifoRpos, 2);
    EXPECT_EQ(rf(), (Triple{11, 22, 33}));
}

TEST_F(ParserTest, SawtoothCheckReportsEveryBrokenStep) {
    bring_online(0);
    FifoWords words;
    // The axes step by 1, 3 and 5. Z starts at 16368 and wraps from 16383 to 4 at the fifth
    // triple, which must not be reported as a broken step.
    for (int i = 0; i < 8; ++i) words.triple(i, (3 * i) & 0x3FFF, (5 * i + 0x3FF0) & 0x3FFF);
    feed(words);
    CaptureStderr();
    Vexa_CheckSawtooth(v());
    EXPECT_EQ(GetCapturedStderr(), "");

    // The value was 12. One wrong entry breaks two steps: 9 to 100 is 91, and 100 to 15 is -85,
    // reported modulo 16384 as 16299.
    v().rfFifo[1][4] = 100;
    CaptureStderr();
    Vexa_CheckSawtooth(v());
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("ERROR:471177:Error: RF 1 91, 3 4 5, 9 100 15\n"));
    EXPECT_THAT(err, HasSubstr("ERROR:471177:Error: RF 1 16299, 4 5 6, 100 15 18\n"));
}

TEST_F(ParserTest, CommandsSeeOnlyWholePasses) {
    push_newest_lut(v().corr, synthetic_lut(0, 1e8, 2000));
    bring_online(0);
    std::atomic<bool> done{false};
    std::thread acquisition([&] {
        for (int pass = 0; pass < 200; ++pass) {
            const int c = pass % 1000;
            // Each pass carries one code on all axes, so a reader that got in midway could see
            // axes that differ.
            feed(FifoWords().triples(50, c, c, c).temperature(2000 + pass % 20).serial(77));
        }
        done = true;
    });
    int seen = 0;
    while (!done.load()) {
        // Both locks are held across the comparisons, as the ring and the filtered values must
        // come from the same pass. The checks are EXPECT because an early return would destroy a
        // thread not yet joined and end the program.
        std::lock_guard trig(v().trigLock);
        std::lock_guard value(v().valueLock);
        // After a whole pass all three axes hold the same code.
        EXPECT_EQ(v().rfFifo[0][(v().rfFifoWpos - 1) & v().rfFifoMask],
                  v().rfFifo[2][(v().rfFifoWpos - 1) & v().rfFifoMask]);
        EXPECT_DOUBLE_EQ(v().rssi[0], v().rssi[2]);
        seen += v().fpSerial.load() == 77 ? 1 : 0;
    }
    acquisition.join();
    // Shows that the loop did observe the ring after serial 77 had arrived; otherwise the
    // comparisons could have passed on an idle unit.
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace parser_test

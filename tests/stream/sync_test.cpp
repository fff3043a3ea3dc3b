// Synchronised recordings, fed as FIFO words with frame triggers (control code 4 on the
// BNC input), which virtual units never send: frames one sample long or short, samples
// deleted or inserted at frame boundaries, diverging frames, missing triggers, and the
// start time that the units of one start share.
#include <gmock/gmock.h>

#include <ostream>

#include "server/link/save_file_name.h"
#include "tests/stream/stream_fixture.h"

namespace stream_test {
namespace {

using ::testing::HasSubstr;

// X codes of the fed triples count up from here, inside the calibration powers.
constexpr int kBase = 4500;

class SyncTest : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        online();
        ASSERT_EQ(run(":STR:SYNC EXT;:STR:EN 1"), "");
    }
    // A frame trigger, then each frame of `sizes` followed by a trigger; the log.
    std::string frames(vexa_t& unit, const std::vector<int>& sizes) {
        FifoWords words;
        words.control(4);
        for (int n : sizes) {
            for (int i = 0; i < n; ++i, ++next_) words.triple(kBase + next_ % kRamp, kBase, kBase);
            words.control(4);
        }
        const std::vector<uint8_t> bytes = words.bytes();
        ::testing::internal::CaptureStderr();
        ferrant::test::push_fifo(unit, bytes);
        Vexa_ProcessFifo(unit);
        return ::testing::internal::GetCapturedStderr();
    }
    std::string frames(const std::vector<int>& sizes) { return frames(v(), sizes); }
    int adjusts() {
        std::lock_guard trig(v().trigLock);
        return v().stream.adjustCount;
    }
    int next_ = 0;
};

struct FrameRow {
    std::vector<int> sizes;
    int adjusts;
    size_t written;
    int lastX;  // X of the last sample written, relative to kBase
    friend void PrintTo(const FrameRow& r, std::ostream* os) {
        for (int n : r.sizes) *os << n << " ";
    }
};

class Frames : public SyncTest, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(Frames, AreWrittenWith256SamplesEach) {
    const FrameRow& row = GetParam();
    frames(row.sizes);
    EXPECT_EQ(adjusts(), row.adjusts);
    const ferrant::test::StreamFiles f = files();
    ASSERT_EQ(f.samples.size(), row.written);
    EXPECT_TRUE(ferrant::test::tables_match_model(f, calSet, 0));
    EXPECT_EQ(f.samples.back().code[0], kBase + row.lastX);
    EXPECT_TRUE(ferrant::test::continues_ramp(f, kRamp + kBase, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Frames,
    ::testing::Values(
        // Long and short frames that make up for each other are left alone.
        FrameRow{{256, 257, 255, 256}, 0, 768, 767},
        // A second long frame: the last sample of the first long one is dropped.
        FrameRow{{256, 257, 257}, 1, 512, 511}));

// A second short frame: a sample is inserted after the first short one; its code is that
// of the mean of its neighbours' field strength, so one of theirs.
TEST_F(SyncTest, InsertedSampleTakesTheCodeOfTheMeanField) {
    frames({256, 255, 255});
    EXPECT_EQ(adjusts(), 1);
    const ferrant::test::StreamFiles f = files();
    ASSERT_EQ(f.samples.size(), 512u);
    // Frame 2 holds 510 - 256 + 1 fed samples and the inserted one after X 510.
    EXPECT_EQ(f.samples[510].code[0], kBase + 510);
    EXPECT_THAT(f.samples[511].code[0], ::testing::AnyOf(kBase + 510, kBase + 511));
    EXPECT_EQ(f.samples[511].code[1], kBase);
}

// A table change after the boundary: the inserted sample is coded with the table before
// the change, and the change moves on with the samples behind it.
TEST_F(SyncTest, InsertionBeforeATableChangeUsesTheEarlierTable) {
    FifoWords start;
    start.control(4);
    for (int n : {256, 255}) {
        for (int i = 0; i < n; ++i, ++next_) start.triple(kBase + next_, kBase, kBase);
        start.control(4);
    }
    for (int i = 0; i < 100; ++i, ++next_) start.triple(kBase + next_, kBase, kBase);
    feed(start);
    ASSERT_EQ(run(":SYST:FREQ 3e9"), "");
    // Frame 3 ends short as well; frame 4 closes it with a second insertion after it.
    FifoWords rest;
    for (int n : {155, 256}) {
        for (int i = 0; i < n; ++i, ++next_) rest.triple(kBase + next_, kBase, kBase);
        rest.control(4);
    }
    feed(rest);
    EXPECT_EQ(adjusts(), 2);
    const ferrant::test::StreamFiles f = files();
    ASSERT_EQ(f.samples.size(), 768u);
    EXPECT_THAT(f.samples[511].code[0], ::testing::AnyOf(kBase + 510, kBase + 511));
    EXPECT_EQ(f.samples[511].code[1], kBase) << "coded at 100 MHz, as its neighbours";
    ASSERT_EQ(f.tables.size(), 2u);
    EXPECT_EQ(f.tables[1].frequency, 3e9);
    EXPECT_EQ(f.samples[612].code[0], kBase + 611) << "the first sample at 3 GHz";
    EXPECT_EQ(f.tables[1].position, 613u);
    EXPECT_TRUE(ferrant::test::tables_match_model(f, calSet, 0));
}

TEST_F(SyncTest, DivergingFrameIsLoggedAndLeftAlone) {
    EXPECT_THAT(frames({256, 300}),
                HasSubstr("synchronizeStreamFifo: ERROR: StreamFifos diverging, 300 values"));
    EXPECT_EQ(adjusts(), 0);
    EXPECT_EQ(run(":STR:EN?"), "1");
}

TEST_F(SyncTest, NothingIsStoredBeforeTheFirstTrigger) {
    fill(3000);
    EXPECT_EQ(run(":STR:EN?;:STR:PRO?"), "1;0");
    std::lock_guard trig(v().trigLock);
    EXPECT_EQ(v().stream.wpos, 0);
}

TEST_F(SyncTest, MissingTriggersOverrunTheRingAt1024) {
    FifoWords words;
    words.control(4).triples(1023, kBase, 7, 9);
    feed(words);
    EXPECT_EQ(run(":STR:EN?"), "1");
    ::testing::internal::CaptureStderr();
    feed(FifoWords().triple(kBase, 7, 9));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("ERROR:501|1:Vexa_ProcessFifo(): stream RF-Fifo overrun"));
    EXPECT_EQ(run(":STR:EN?"), "0");
    EXPECT_THAT(client_errors(),
                HasSubstr("-200,\"Execution error;501|1:stream RF-Fifo overrun, terminating "
                          "streaming modus.\""));
}

TEST_F(SyncTest, UnitsOfOneStartShareTheStartTime) {
    vexa_t& second = second_unit(502);
    ASSERT_EQ(run(":STR:EN 0,0;:STR:SYNC EXT,0;:STR:EN 1,0"), "");
    // A start time of the past that the first unit's files take: the second follows it.
    constexpr std::time_t kStart = 1'000'000'000;
    {
        std::lock_guard start(list.streamLock);
        list.streamStartTime = kStart;
    }
    frames(v(), {256, 256});
    next_ = 0;
    frames(second, {256, 256});
    for (int probe : {1, 2}) {
        EXPECT_TRUE(std::filesystem::exists(
            save_file_name(save_.path().string(), "stream", probe, kStart, ".bin")))
            << "probe " << probe;
    }
}

}  // namespace
}  // namespace stream_test

// Unit memory: ring sizing keeps samples in place, refused sizes change nothing, and
// removal keeps the list in order.
#include "server/link/vexa_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

// Checks in-process how a unit's sample ring and trigger buffers are resized and how units leave
// the list. The ring tests fill a fresh unit with values that state their own age, resize it, and
// read them back relative to the write position, which makes the comparison independent of the
// ring size. The list tests build small lists of bare units and check that order and stored
// indexes still agree after removals.
TEST(RfFifoSize, IsThePowerOfTwoAboveTheBegin) {
    // The size is the smallest power of two strictly above the magnitude of begin, and at least 2:
    // 1000 gives 1024, but 1024 already gives 2048. INT_MIN has magnitude 2^31 and so needs 2^32,
    // which only a 64-bit result can hold.
    const std::pair<int, int64_t> cases[] = {
        {-1000, 1024}, {-1024, 2048}, {0, 2},  {1, 2},
        {2, 4},        {1000, 1024},  {-1, 2}, {INT_MIN, int64_t{1} << 32}};
    for (auto [begin, size] : cases) EXPECT_EQ(rfFifoSizeFor(begin), size) << begin;
}

class RingSizing : public ::testing::Test {
  protected:
    void SetUp() override { Vexa_MemInit(v, &debug, false); }
    // Writes the values 1, 2, ... backwards from the write position (1 is the newest).
    void fill(int wpos) {
        v.rfFifoWpos = wpos;
        for (int i = 0; i < v.rfFifoSize; ++i) {
            // The size is a power of two, so the mask also wraps negative positions: with wpos 10
            // and i 10, -1 & 1023 is 1023.
            const int pos = (wpos - 1 - i) & v.rfFifoMask;
            v.rfFifo[0][pos] = static_cast<uint16_t>(i + 1);
            v.rfFifoLfIdx[pos] = i + 1;
        }
    }
    int age_at(int i) const { return v.rfFifo[0][(v.rfFifoWpos - 1 - i) & v.rfFifoMask]; }

    // Declared before v, which is handed its address, so it is destroyed after v.
    std::atomic<int> debug{0};
    vexa_t v;
};

TEST_F(RingSizing, DefaultsFollowTheTriggerSettings) {
    EXPECT_EQ(v.rfFifoSize, 1024);
    EXPECT_EQ(v.rfFifoMask, 1023);
    EXPECT_EQ(v.trigBufLfSize, 10000 / 100 + 100);
    EXPECT_EQ(v.usbFifoMask, 0x1FFFFFFu);
    EXPECT_EQ(v.actMode, -1);
}

TEST_F(RingSizing, GrowingKeepsEverySampleAtItsDistanceFromTheWritePosition) {
    fill(700);
    // 5000 needs 8192 slots. The write position stays at 700, so samples that had wrapped to the
    // old end must move to the new one: age 701 goes from slot 1023 to slot 8191.
    ASSERT_EQ(reallocRFFifoBuffers(v, -5000, 10000, 1), 0);
    EXPECT_EQ(v.rfFifoSize, 8192);
    EXPECT_EQ(v.rfFifoWpos, 700);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(age_at(i), i + 1) << i;
    for (int i = 1024; i < 8192; ++i) ASSERT_EQ(age_at(i), 0) << i;
    EXPECT_EQ(v.rfFifoLfIdx[(v.rfFifoWpos - 1) & v.rfFifoMask], 1);
}

TEST_F(RingSizing, ShrinkingKeepsTheNewestSamples) {
    fill(1000);
    // 100 needs 128 slots, so the write position wraps to 1000 & 127 = 104 and only the 128 newest
    // samples survive. The trigger size follows the product 500 * 2 = 1000, giving 110.
    ASSERT_EQ(reallocRFFifoBuffers(v, -100, 500, 2), 0);
    EXPECT_EQ(v.rfFifoSize, 128);
    EXPECT_EQ(v.rfFifoWpos, 1000 & 127);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(age_at(i), i + 1) << i;
    ASSERT_NE(v.trigPointTimes, nullptr);
    EXPECT_EQ(v.trigBufLfSize, 1000 / 100 + 100);
}

TEST_F(RingSizing, RefusedSizesLeaveEverythingAsItWas) {
    fill(10);
    // Comparing the raw addresses later shows that a refused call did not even replace a buffer by
    // an equal one.
    const uint16_t* ring = v.rfFifo[0].get();
    const uint16_t* trig = v.trigBufRssi[2].get();
    EXPECT_EQ(reallocRFFifoBuffers(v, INT_MIN, 10000, 1), 1);
    // The ring size asked for here is acceptable and only the trigger product is too large, so
    // both have to be checked before either is changed.
    EXPECT_EQ(reallocRFFifoBuffers(v, -1000, INT_MAX, INT_MAX), 1);
    EXPECT_EQ(reallocTrigBuffers(v, 1 << 20, 1 << 20), 1);
    EXPECT_EQ(reallocTrigBuffers(v, -5, 1), 1);
    EXPECT_EQ(v.rfFifo[0].get(), ring);
    EXPECT_EQ(v.trigBufRssi[2].get(), trig);
    EXPECT_EQ(v.rfFifoSize, 1024);
    EXPECT_EQ(v.trigBufLfSize, 200);
    EXPECT_EQ(age_at(0), 1);
}

void add_unit(vexa_list_t& list, int serial) {
    auto v = std::make_unique<vexa_t>();
    v->ciSerial = serial;
    // Read before the push, the list size is the index the unit is about to get.
    v->listIndex = static_cast<uint8_t>(list.dev.size());
    list.dev.push_back(std::move(v));
}

TEST(CloseUnits, ClosingOneRenumbersTheLaterUnits) {
    vexa_list_t list;
    for (int s : {10, 20, 30}) add_unit(list, s);
    VexaCloseSingle(list, 20);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.dev[1]->ciSerial, 30);
    EXPECT_EQ(list.dev[1]->listIndex, 1);
    VexaCloseSingle(list, 99);  // not listed: nothing happens
    EXPECT_EQ(list.count(), 2);
}

TEST(CloseUnits, AdjacentStoppedUnitsGoInOnePass) {
    vexa_list_t list;
    for (int s : {10, 20, 30, 40}) add_unit(list, s);
    list.dev[1]->stop = 1;
    list.dev[2]->stop = 1;
    std::vector<std::unique_ptr<vexa_t>> taken = VexaTakeExited(list);
    ASSERT_EQ(taken.size(), 2u);
    VexaCloseTaken(taken);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.dev[0]->ciSerial, 10);
    EXPECT_EQ(list.dev[1]->ciSerial, 40);
    EXPECT_EQ(list.dev[1]->listIndex, 1);
    VexaCloseAll(list);
    EXPECT_EQ(list.count(), 0);
}

}  // namespace

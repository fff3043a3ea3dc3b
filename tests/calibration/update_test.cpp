// The correction update of a unit: attaching and re-attaching a probe's calibration, a
// probe without calibration, the hand-over of a replaced table to the trigger record and
// the trigger level, the frequency clamp with the sweep list and the automatic video
// bandwidth.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "server/calibration/cal_store.h"
#include "server/link/correction_update.h"
#include "server/link/regdefs.h"
#include "server/link/streaming.h"
#include "server/link/trigger.h"
#include "server/link/vexa_list.h"
#include "tests/calibration/cal_fixture.h"

namespace ferrant::test {
namespace {

// Five calibration points from 1 kHz to 1 GHz serve both frequency lists, without external
// calibrations. The top point is the limit that the clamp test runs into.
CalSetSpec spec(int serial, std::vector<int> modes) {
    CalSetSpec s = default_cal_set(serial, ExtForm::None);
    s.modes = std::move(modes);
    s.tfpFreqs = {1e3, 1e5, 1e7, 1e8, 1e9};
    s.temFreqs = s.tfpFreqs;
    return s;
}

class Update : public ::testing::Test {
  protected:
    // Fills the store with three probes: 5 with modes 0 to 3 and 6, 6 with another reference
    // field, and 7 with modes 0 and 1 only. Probe 9 is left out on purpose of the tests that need
    // an unknown serial. The unit starts with probe 5 attached by serial, but no table is built
    // until a test calls update().
    void SetUp() override {
        const std::atomic<int> none{0};
        CalSetSpec doubled = spec(6, {0, 1, 2, 3});
        doubled.model.eRef = 40;
        for (const CalSetSpec& s : {spec(5, {0, 1, 2, 3, 6}), doubled, spec(7, {0, 1})}) {
            ::testing::internal::CaptureStderr();
            list_.calData.push_back(correctionLoadModes(
                s.serial, file_list(s.serial, s.modes, make_cal_set(s)), &none));
            ::testing::internal::GetCapturedStderr();
            ASSERT_EQ(list_.calData.back()->check, 1);
        }
        unit_ = std::make_unique<vexa_t>();
        unit_->ciSerial = 300;
        Vexa_MemInit(*unit_, &debug_, true);
        unit_->corrList = &list_;
        unit_->adcTemp = 2072;
        unit_->fpSerial = 5;
        // A recording lists every table change with the table before it.
        ASSERT_TRUE(streamStart(*unit_));
    }
    void TearDown() override { Vexa_Cleanup(*unit_); }

    // As every caller does: trigLock, then valueLock.
    std::string update(int mode, double f, uint8_t ext = 1) {
        ::testing::internal::CaptureStderr();
        {
            std::lock_guard trig(v().trigLock);
            std::lock_guard value(v().valueLock);
            updateCorrectionData(v(), mode, f, ext);
        }
        // Returns what the update wrote to standard error, so a test can compare the messages or
        // check that there were none.
        return ::testing::internal::GetCapturedStderr();
    }
    vexa_t& v() { return *unit_; }
    // New tables go to the front, so a replaced one is found at lutS[1]. The list must not be
    // empty here: call this only after an update that built a table.
    const lut_t& newest() { return *v().corr.lutS.front(); }
    // Frequencies of the tables before the recording's pending changes.
    std::vector<double> lut_change_freqs() {
        // Only the first lutChangeCount entries are read, as the count marks how many changes are
        // pending.
        std::vector<double> f;
        for (int k = 0; k < v().stream.lutChangeCount; ++k)
            f.push_back(v().stream.lutChange[k].frequency);
        return f;
    }

    std::atomic<int> debug_{0};
    // Declared before unit_, so it is destroyed after the unit that points to it.
    corr_list_t list_;
    std::unique_ptr<vexa_t> unit_;
};

TEST_F(Update, AttachesAndBuildsTheTable) {
    v().trigSource = kTrigSourceX;
    v().trigLevel = 0;
    EXPECT_EQ(update(0, 1e8), "");
    EXPECT_EQ(v().corr.state, 1);
    EXPECT_EQ(v().corr.rawCalData->serial, 5);
    // Compares addresses: the correction points at the time stamp inside the attached calibration
    // data.
    EXPECT_EQ(v().corr.calTimestamp, &v().corr.rawCalData->calTimestamp);
    ASSERT_EQ(actInterpolOk(v().corr), 1);
    EXPECT_EQ(newest().frequency, 1e8);
    EXPECT_EQ(v().actMode, 0);
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_LEVEL), 0) << "every code is above 0 V/m";
    EXPECT_TRUE(v().trigLutList.empty()) << "no record is running";
    // The first table has no predecessor, yet it is listed, with its own frequency.
    EXPECT_EQ(lut_change_freqs(), (std::vector<double>{1e8}));
    // The same inputs again: the table stays, the level register is not written.
    Vexa_setRegisterValue(v(), regdef::TRIG_LEVEL, 77);
    update(0, 1e8);
    EXPECT_EQ(v().corr.lutCount(), 1u);
    EXPECT_EQ(Vexa_getRegisterValue(v(), regdef::TRIG_LEVEL), 77);
}

TEST_F(Update, ReplacedTableGetsItsLastRingPosition) {
    update(0, 1e8);
    // With the write position at 10, the last sample taken with the old table is at 9. Likewise a
    // record progress of 5 puts the segment end at 4.
    v().rfFifoWpos = 10;
    v().stream.wpos = 10;
    v().trigState = kTrigTriggered;
    v().trigPtProgress = 1;
    v().trigProgress = 5;
    // Gives the running record its first segment with the current table, which the next update
    // then has to close.
    trigLutsRealloc(v(), &newest());
    update(0, 2e8);
    ASSERT_EQ(v().corr.lutCount(), 2u);
    EXPECT_EQ(v().corr.lutS[1]->position, 9u);
    EXPECT_EQ(v().corr.lutS[1]->frequency, 1e8);
    // A running record ends its segment at the last sample and goes on with the new table.
    ASSERT_EQ(v().trigLutList.size(), 2u);
    EXPECT_EQ(v().trigLutList[0].lutSegmentEnd, 4);
    EXPECT_EQ(v().trigLutList[1].lut->frequency, 2e8);
    // The first entry stems from building the first table, the second from replacing that same
    // table, hence 1e8 twice.
    EXPECT_EQ(lut_change_freqs(), (std::vector<double>{1e8, 1e8}));
    // One before position 0 wraps round to the last slot of the ring, whose index equals the mask.
    v().rfFifoWpos = 0;
    update(0, 3e8);
    EXPECT_EQ(v().corr.lutS[1]->position, static_cast<uint32_t>(v().rfFifoMask));
}

TEST_F(Update, ProbeWithoutCalibrationLogsOnce) {
    v().fpSerial = 9;
    EXPECT_EQ(update(0, 1e8), "No calibration data for field probe #9.\n");
    // Another mode and frequency do not repeat the message for the same probe, but the unit still
    // takes over both values.
    EXPECT_EQ(update(2, 2e8), "");
    EXPECT_EQ(v().corr.state, 0);
    EXPECT_EQ(v().actMode, 2);
    EXPECT_EQ(v().frequency, 2e8);
    EXPECT_EQ(v().corr.lutCount(), 0u);
}

TEST_F(Update, AnotherProbeOnTheUnitGetsItsOwnCalibration) {
    update(0, 1e8);
    // Copied as a value, since the update for the next probe puts another table at the front.
    const float before = newest().E[0][5000];
    v().fpSerial = 6;
    update(0, 1e8);
    EXPECT_EQ(v().corr.rawCalData->serial, 6);
    ASSERT_EQ(actInterpolOk(v().corr), 1);
    // Probe 6 was given a reference field of 40, and the same code must read twice the field of
    // probe 5.
    EXPECT_NEAR(newest().E[0][5000] / before, 2.0, 1e-5) << "probe 6 has twice the reference field";
    v().fpSerial = 9;
    update(0, 1e8);
    EXPECT_EQ(v().corr.state, 0);
    EXPECT_EQ(actInterpolOk(v().corr), 0)
        << "probe 9 has no calibration: nothing of probe 6 is used";
}

TEST_F(Update, StateZeroGoesOnWithALaterMode) {
    // State 0 after the failed mode must not be final: the same probe gets its table once mode 0
    // is asked for.
    v().fpSerial = 7;  // calibration modes 0 and 1 only: mode 1 lacks mode 3
    update(1, 1e8);
    EXPECT_EQ(v().corr.state, 0);
    EXPECT_EQ(actInterpolOk(v().corr), 0);
    update(0, 1e8);
    EXPECT_EQ(v().corr.state, 1);
    EXPECT_EQ(actInterpolOk(v().corr), 1);
}

TEST_F(Update, FrequencyClampedIntoTheRange) {
    const std::string log = update(0, 5e9);
    EXPECT_EQ(v().frequency, 1e9);
    EXPECT_EQ(newest().frequency, 1e9);
    // The clamped value, not the requested 5e9, fills all ten entries of the sweep list.
    EXPECT_EQ(v().sweep.swActFreqList, std::vector<double>(10, 1e9)) << "a FIXED sweep follows";
    EXPECT_NE(
        log.find(
            "FP5:Invalid frequency 5e+09 for current mode 0, reset to maximum frequency 1e+09 .\n"),
        std::string::npos)
        << log;
}

// One input pair and the video bandwidth expected from it in Hz. A vbw of 0 stands for no
// filtering, which goes with a coefficient of 1.
struct VbwRow {
    int mode;
    double f;
    double vbw;
};

std::ostream& operator<<(std::ostream& os, const VbwRow& r) {
    return os << "mode " << r.mode << " at " << r.f << " Hz";
}

class AutoVbw : public Update, public ::testing::WithParamInterface<VbwRow> {};

TEST_P(AutoVbw, FollowsTheFrequency) {
    const VbwRow& r = GetParam();
    // Neither marker equals an expected result, so rows that expect 0 also prove that the update
    // wrote both values.
    v().vbw = 1234;
    v().vbwCoeff = 0.5;
    update(r.mode, r.f);
    EXPECT_DOUBLE_EQ(v().vbw, r.vbw);
    // The coefficient depends on the sample rate, which differs for mode 6. For mode 2 at 150 kHz
    // the bandwidth is 15 kHz, and exp(-2 * pi * 15000 / 500000) is about 0.828.
    const double rate = r.mode == 6 ? 600000 : 500000;
    EXPECT_DOUBLE_EQ(v().vbwCoeff,
                     r.vbw > 0 ? std::exp(-2 * std::numbers::pi * r.vbw / rate) : 1.0);
}

// Where a bandwidth is set, it is a tenth of the frequency, such as 500 Hz at 5 kHz in mode 3. The
// same mode at 10 kHz expects 0, as does mode 0 even at 5 kHz. Every frequency lies within the 1
// kHz to 1 GHz of the calibration, so the clamp does not alter the inputs.
INSTANTIATE_TEST_SUITE_P(Modes, AutoVbw,
                         ::testing::Values(VbwRow{2, 150e3, 15e3}, VbwRow{2, 2e5, 2e4},
                                           VbwRow{2, 2e7, 0}, VbwRow{3, 5e3, 500},
                                           VbwRow{3, 1e4, 0}, VbwRow{0, 5e3, 0},
                                           VbwRow{6, 8e5, 8e4}, VbwRow{6, 2e7, 0}));

}  // namespace
}  // namespace ferrant::test

// Triggered capture as the FIFO parser drives it: the control codes against the states
// and sources, the record's samples around the trigger from the RF ring and the live
// stream, points of a multi-point record, LF entries and their growth, and the segment
// hand-over when the frequency changes inside a record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "server/link/correction_update.h"
#include "tests/support/cal_set.h"
#include "tests/support/synthetic_lut.h"
#include "tests/trigger/trigger_fixture.h"

namespace trigger_test {
namespace {

using ferrant::test::FifoWords;

// The ramp's length; the record's X codes follow it modulo this.
constexpr int kRamp = 4096;

int ramp_code(int64_t n) {
    return static_cast<int>(((n % kRamp) + kRamp) % kRamp);
}

struct CodeRow {
    int source;
    int state;
    int code;
    int after;
    friend void PrintTo(const CodeRow& r, std::ostream* os) {
        *os << "source " << r.source << " state " << r.state << " code " << r.code;
    }
};

class ControlCodes : public TriggerTest, public ::testing::WithParamInterface<CodeRow> {};

// Armed and external codes, which a virtual unit never sends, come as FIFO words.
TEST_P(ControlCodes, MoveTheStateBySource) {
    const CodeRow& row = GetParam();
    {
        std::lock_guard trig(v().trigLock);
        v().trigSource = row.source;
        v().trigState = row.state;
        v().trigProgress = 5;
        v().trigPtProgress = 1;
        v().trigLfCount = 3;
        v().rfFifoWpos = 17;
        trigLutsRealloc(v(), ferrant::test::synthetic_lut(0, 1e8, 0).get());
    }
    feed(FifoWords().control(row.code));
    std::lock_guard trig(v().trigLock);
    EXPECT_EQ(v().trigState, row.after);
    if (row.state == kTrigArmed && row.after == kTrigTriggered) {
        EXPECT_EQ(v().trigPtProgress, 1) << "a record of one point starts anew";
        EXPECT_EQ(v().trigProgress, 0);
        EXPECT_EQ(v().trigPosition, 17);
        EXPECT_TRUE(v().trigLutList.empty());
    } else if (row.state == kTrigArm && row.code == kCodeArmed) {
        EXPECT_EQ(v().trigProgress, 0);
        EXPECT_EQ(v().trigPtProgress, 0);
        EXPECT_EQ(v().trigLfCount, 0);
        EXPECT_TRUE(v().trigLutList.empty());
    } else {
        EXPECT_EQ(v().trigProgress, 5) << "an ignored code leaves the record";
        EXPECT_EQ(v().trigLfCount, 3);
        EXPECT_EQ(v().trigLutList.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ControlCodes,
                         ::testing::Values(CodeRow{kTrigSourceSoft, kTrigArmed, 0, kTrigTriggered},
                                           CodeRow{kTrigSourceSoft, kTrigArmed, 4, kTrigArmed},
                                           CodeRow{kTrigSourceSoft, kTrigArmed, 5, kTrigArmed},
                                           CodeRow{kTrigSourceX, kTrigArmed, 0, kTrigTriggered},
                                           CodeRow{kTrigSourceZ, kTrigArmed, 4, kTrigArmed},
                                           CodeRow{kTrigSourceExt, kTrigArmed, 0, kTrigTriggered},
                                           CodeRow{kTrigSourceExt, kTrigArmed, 4, kTrigTriggered},
                                           CodeRow{kTrigSourceExt, kTrigArmed, 5, kTrigArmed},
                                           CodeRow{kTrigSourceExt2, kTrigArmed, 5, kTrigTriggered},
                                           CodeRow{kTrigSourceExt2, kTrigArmed, 4, kTrigArmed},
                                           CodeRow{kTrigSourceSoft, kTrigArm, 0, kTrigArm},
                                           CodeRow{kTrigSourceExt, kTrigIdle, 4, kTrigIdle},
                                           CodeRow{kTrigSourceExt2, kTrigTriggered, 5,
                                                   kTrigTriggered},
                                           CodeRow{kTrigSourceSoft, kTrigDone, 0, kTrigDone},
                                           CodeRow{kTrigSourceSoft, kTrigArm, 6, kTrigArmed},
                                           CodeRow{kTrigSourceExt, kTrigArm, 6, kTrigArmed},
                                           CodeRow{kTrigSourceSoft, kTrigIdle, 6, kTrigIdle},
                                           CodeRow{kTrigSourceSoft, kTrigArmed, 6, kTrigArmed},
                                           CodeRow{kTrigSourceSoft, kTrigDone, 6, kTrigDone},
                                           CodeRow{kTrigSourceSoft, kTrigArmed, 1, kTrigArmed}));

// Points of an external source carry no point times: the entries stay as they were.
TEST_F(TriggerTest, ExternalPointsWriteNoPointTimes) {
    ASSERT_EQ(run(":TRIG:BEG 0;:TRIG:LEN 2;:TRIG:POIN 3;:TRIG:SOUR EXT;:TRIG:ARM"), "");
    feed(FifoWords().mode(0).temperature(2000).serial(1));
    v().trigPointTimes[0] = 777;
    v().trigPointTimes[1] = 778;
    for (int point = 0; point < 3; ++point) feed(FifoWords().control(kCodeExt).triples(2, 1, 2, 3));
    EXPECT_EQ(run(":TRIG:STAT?"), "DONE");
    EXPECT_EQ(run(":TRIG:COU?"), "3");
    EXPECT_EQ(v().trigPointTimes[0], 777u);
    EXPECT_EQ(v().trigPointTimes[1], 778u);
    EXPECT_EQ(run(":TRIG:PTT?"), "NAN");
}

class RecordWindow : public TriggerTest, public ::testing::WithParamInterface<int> {};

// The record holds the samples from `begin` triples after the trigger on, without a break
// where the ring history meets the live samples.
TEST_P(RecordWindow, StartsBeginTriplesAfterTheTrigger) {
    const int begin = GetParam();
    ramp(kRamp);
    ASSERT_EQ(run(":TRIG:BEG " + std::to_string(begin)), "");
    fill(2000);
    ASSERT_EQ(v().fpSerial.load(), 1);
    ASSERT_EQ(run(":TRIG:ARM;:TRIG:FOR"), "");
    const int trigger = next_ramp_code();
    fill(10000 + (begin > 0 ? begin : 0) + 10);
    ASSERT_EQ(run(":TRIG:STAT?"), "DONE");
    const std::vector<int> x = record_x();
    ASSERT_EQ(x.size(), 10000u);
    int breaks = 0;
    for (size_t i = 0; i < x.size(); ++i) breaks += x[i] != ramp_code(trigger + begin + int64_t(i));
    EXPECT_EQ(breaks, 0) << "first " << x[0] << ", at 999 " << x[999] << ", at 1000 " << x[1000];

    // One LF entry for the first sample and one for each change of the probe frame.
    std::lock_guard trig(v().trigLock);
    int changes = 0;
    for (size_t i = 1; i < x.size(); ++i) changes += v().trigBufFrame[i] != v().trigBufFrame[i - 1];
    EXPECT_GT(changes, 0);
    EXPECT_EQ(v().trigLfCount, changes + 1);
    for (int e = 0; e < v().trigLfCount; ++e) EXPECT_EQ(v().trigBufLf[7][e], 1) << "probe serial";
}

INSTANTIATE_TEST_SUITE_P(Begins, RecordWindow, ::testing::Values(-1000, 0, 500));

// The ring history was converted by two tables: each becomes a segment, the older one
// ending at the last sample it converted.
TEST_F(TriggerTest, HistoryKeepsTheTablesThatConvertedIt) {
    ramp(kRamp);
    fill(1);  // on-line first: the probe's first update finds no calibration data
    ferrant::test::push_newest_lut(v().corr, ferrant::test::synthetic_lut(0, 1e8, 0));
    fill(999);
    {
        // As the correction update replaces a table.
        std::lock_guard trig(v().trigLock);
        std::lock_guard value(v().valueLock);
        ferrant::test::push_newest_lut(v().corr, ferrant::test::synthetic_lut(0, 2e8, 0));
        v().corr.lutS[1]->position = static_cast<uint32_t>((v().rfFifoWpos - 1) & v().rfFifoMask);
    }
    fill(600);
    ASSERT_EQ(run(":TRIG:ARM;:TRIG:FOR"), "");
    const int trigger = next_ramp_code();
    fill(10000);
    ASSERT_EQ(state(), kTrigDone);
    const std::vector<int> x = record_x();
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], ramp_code(trigger - 1000 + int64_t(i)));
    std::lock_guard trig(v().trigLock);
    ASSERT_EQ(v().trigLutList.size(), 2u);
    EXPECT_EQ(v().trigLutList[0].lutSegmentEnd, 399);
    EXPECT_EQ(v().trigLutList[1].lutSegmentEnd, 9999);
    trig_record_t r = trigRecordView(v());
    EXPECT_EQ(getTrigFreqValue(r, 399), 1e8);
    EXPECT_EQ(getTrigFreqValue(r, 400), 2e8);
}

// A begin at or before minus the length fills the point from the ring alone; the point
// completes with the trigger triple instead of waiting for ever.
TEST_F(TriggerTest, BeginBeyondTheLengthCompletesFromTheRing) {
    ramp(kRamp);
    ASSERT_EQ(run(":TRIG:BEG -2000;:TRIG:LEN 1000"), "");
    fill(3000);
    ASSERT_EQ(run(":TRIG:ARM;:TRIG:FOR"), "");
    const int trigger = next_ramp_code();
    fill(1);
    EXPECT_EQ(run(":TRIG:STAT?;:TRIG:COU?;:TRIG:PROgress?"), "DONE;1;1000");
    const std::vector<int> x = record_x();
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], ramp_code(trigger - 2000 + int64_t(i)));
    const int entries = v().trigLfCount;
    fill(5000);
    EXPECT_EQ(v().trigLfCount, entries);
    EXPECT_EQ(state(), kTrigDone);
}

// Each forced trigger adds one point; the record indices go on where the last point ended.
TEST_F(TriggerTest, ThreeForcedPointsMakeOneRecord) {
    ramp(kRamp);
    ASSERT_EQ(run(":TRIG:BEG 0;:TRIG:LEN 100;:TRIG:POIN 3"), "");
    fill(2000);
    ASSERT_EQ(run(":TRIG:ARM"), "");
    std::vector<int> triggers;
    for (const char* expected : {"ARMED", "ARMED", "DONE"}) {
        ASSERT_EQ(run(":TRIG:FOR"), "");
        triggers.push_back(next_ramp_code());
        fill(150);
        EXPECT_EQ(run(":TRIG:STAT?"), expected);
    }
    EXPECT_EQ(run(":TRIG:COU?;:TRIG:PTProgress?;:TRIG:FLENGHT?"), "3;3;300");
    EXPECT_EQ(run(":TRIG:PTT?"), "150,300");
    const std::vector<int> x = record_x();
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 100; ++i) ASSERT_EQ(x[k * 100 + i], ramp_code(triggers[k] + i));
    }
}

// More probe frames than the LF buffers first hold: they grow and keep their entries.
TEST_F(TriggerTest, LfEntriesGrowPastTheFirstSize) {
    ASSERT_EQ(run(":TRIG:BEG 0;:TRIG:LEN 1000;:TRIG:ARM"), "");
    ASSERT_EQ(v().trigBufLfSize, 110);
    feed(FifoWords().mode(0).temperature(2000).serial(1));
    FifoWords words;
    words.control(kCodeTrigger);
    for (int frame = 0; frame < 200; ++frame) words.triples(5, 1, 2, 3).lf(6, frame).serial(1);
    feed(words);
    EXPECT_EQ(state(), kTrigDone);
    std::lock_guard trig(v().trigLock);
    EXPECT_EQ(v().trigBufLfSize, 220);
    ASSERT_EQ(v().trigLfCount, 200);
    // The first five samples belong to the frame before the first voltage word.
    for (int e = 1; e < 200; ++e) ASSERT_EQ(v().trigBufLf[6][e], e - 1) << "entry " << e;
}

double db(double ratio) {
    return 20 * std::log10(ratio);
}

// A frequency change inside a record ends the segment at the last sample recorded; the
// samples on either side convert at their own frequency, as the calibration model says.
TEST_F(CalibratedTriggerTest, FrequencyChangeSwitchesTheSegmentOnce) {
    ASSERT_EQ(run(":VIRT:CW 5000,5200,5400"), "");
    fill_logged(2000);  // on-line with a table for the current frequency
    ASSERT_EQ(run(":TRIG:ARM;:TRIG:FOR"), "");
    fill(3000);
    ASSERT_EQ(run(":TRIG:STAT?;:TRIG:PROgress?"), "TRIGGERED;4000");
    ASSERT_EQ(run(":SYST:FREQ 3e9"), "");
    fill(7000);
    ASSERT_EQ(run(":TRIG:STAT?"), "DONE");

    std::lock_guard trig(v().trigLock);
    ASSERT_EQ(v().trigLutList.size(), 2u);
    EXPECT_EQ(v().trigLutList[0].lutSegmentEnd, 3999);
    EXPECT_EQ(v().trigLutList[1].lutSegmentEnd, 9999);
    const double adc = v().adcTemp;
    trig_record_t r = trigRecordView(v());
    const std::pair<int, double> samples[] = {{0, 1e8}, {3999, 1e8}, {4000, 3e9}, {9999, 3e9}};
    for (const auto& [index, f] : samples) {
        EXPECT_EQ(getTrigFreqValue(r, index), f) << index;
        for (int a = 0; a < kAxes; ++a) {
            const int code = v().trigBufRssi[a][index];
            const double model = ferrant::test::model_field(calSet.model, a, code, f, adc);
            EXPECT_NEAR(db(getTrigEfieldValue(r, a, index) / model), 0, 6 / calSet.model.gain)
                << "sample " << index << " axis " << a;
        }
    }
    EXPECT_GT(std::fabs(db(getTrigEfieldValue(r, 0, 4000) / getTrigEfieldValue(r, 0, 3999))), 0.2)
        << "29 codes apart in the model";
}

// A probe drop-out returns a finished record to IDLE; a forced multi-point record after
// it starts new and converts with the tables of its own samples, not the old record's.
TEST_F(CalibratedTriggerTest, RecordForcedAfterADropOutStartsNew) {
    ASSERT_EQ(run(":VIRT:CW 5000,5200,5400;:TRIG:BEG 0;:TRIG:LEN 100;:TRIG:POIN 3"), "");
    fill_logged(2000);  // on-line with a table for the current frequency
    const auto record = [&] {
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(run(":TRIG:FOR"), "");
            fill(150);
        }
        ASSERT_EQ(run(":TRIG:STAT?;:TRIG:PTProgress?"), "DONE;3");
    };
    ASSERT_EQ(run(":TRIG:ARM"), "");
    record();
    ASSERT_EQ(run(":TRIG:FREQ?").substr(0, 10), "100000000,");

    Vexa_setRegisterValue(v(), regdef::TOEN, 0);
    fill(10);
    ASSERT_EQ(state(), kTrigIdle);
    ASSERT_EQ(run(":SYST:FREQ 3e9"), "");
    Vexa_setRegisterValue(v(), regdef::TOEN, 1);
    fill_logged(2000);  // on-line with a table for the current frequency
    record();
    std::string all = "3e+09";
    for (int i = 1; i < 300; ++i) all += ",3e+09";
    EXPECT_EQ(run(":TRIG:FREQ?"), all);
}

}  // namespace
}  // namespace trigger_test

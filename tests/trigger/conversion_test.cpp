// Conversions of a finished record's samples through its segments: the lookup in both
// directions, tables shared by segments that convert alike, the magnitude, and the
// samples that cannot be converted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace trigger_test {
namespace {

using ferrant::test::DoneRecord;
using ferrant::test::RecordSegment;
using ferrant::test::synthetic_e;
using ::testing::HasSubstr;

class Conversion : public TriggerTest {
  protected:
    // Codes rise with the index; three segments: 1e8 Hz, 2e8 Hz at twice the slope,
    // and 1e8 Hz again.
    void SetUp() override {
        TriggerTest::SetUp();
        DoneRecord(100, 2)
            .rssi([](int64_t i) {
                const auto c = static_cast<uint16_t>(i);
                return std::array<uint16_t, 3>{c, static_cast<uint16_t>(c + 1),
                                               static_cast<uint16_t>(c + 2)};
            })
            .segment({49, 1e8, 10})
            .segment({149, 2e8, 20, 0, 2.0})
            .segment({199, 1e8, 10})
            .apply(v());
    }
};

TEST_F(Conversion, EachSampleUsesItsSegment) {
    trig_record_t r = *readDoneRecord(v());
    struct Row {
        int index;
        double frequency;
        double scale;
    };
    // Forward, then back to the start: the lookup restarts at the first segment.
    for (const Row& row : {Row{0, 1e8, 1}, Row{49, 1e8, 1}, Row{50, 2e8, 2}, Row{149, 2e8, 2},
                           Row{150, 1e8, 1}, Row{199, 1e8, 1}, Row{10, 1e8, 1}, Row{120, 2e8, 2}}) {
        EXPECT_EQ(getTrigFreqValue(r, row.index), row.frequency) << row.index;
        EXPECT_EQ(getTrigTempValue(r, row.index), row.frequency == 1e8 ? 10 : 20) << row.index;
        for (int a = 0; a < kAxes; ++a) {
            EXPECT_EQ(getTrigEfieldValue(r, a, row.index), synthetic_e(a, row.index + a, row.scale))
                << row.index << " axis " << a;
        }
    }
    const float x = synthetic_e(0, 60, 2), y = synthetic_e(1, 61, 2), z = synthetic_e(2, 62, 2);
    EXPECT_FLOAT_EQ(getTrigEfieldValue(r, 3, 60), std::sqrt(x * x + y * y + z * z));
}

TEST_F(Conversion, SegmentsThatConvertAlikeShareOneTable) {
    std::lock_guard trig(v().trigLock);
    ASSERT_EQ(v().trigLutList.size(), 3u);
    EXPECT_EQ(v().trigLutList[0].lut, v().trigLutList[2].lut);
    EXPECT_NE(v().trigLutList[0].lut, v().trigLutList[1].lut);
    // The copy stays with the record when the correction's own table changes.
    v().corr.lutS.front()->frequency = 5e8;
    trig_record_t r = trigRecordView(v());
    EXPECT_EQ(getTrigFreqValue(r, 0), 1e8);
}

TEST_F(Conversion, UnconvertibleSamplesAreNan) {
    ::testing::internal::CaptureStderr();
    {
        std::lock_guard trig(v().trigLock);
        trig_record_t r = trigRecordView(v());
        EXPECT_TRUE(std::isnan(getTrigEfieldValue(r, 0, 200))) << "beyond the last segment";
        EXPECT_TRUE(std::isnan(getTrigFreqValue(r, 250)));
        v().corr.state = 0;
        r = trigRecordView(v());
        EXPECT_TRUE(std::isnan(getTrigEfieldValue(r, 0, 10))) << "no calibration data";
        EXPECT_TRUE(std::isnan(getTrigTempValue(r, 10)));
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("ERROR:501|0:getTrigEfieldValue(): trigLutCount3 <= lutNumber 3\n"));
    EXPECT_THAT(log, HasSubstr("ERROR:501|0:getTrigFreqValue(): trigLutCount3 <= lutNumber 3\n"));
    EXPECT_THAT(log, HasSubstr("ERROR:501|0:Interpol of lut 0 not ok (m:0, f: 100000000.000,"
                               "adcT:10.000).\n"));
    EXPECT_THAT(log, HasSubstr("ERROR:501|0:Interpol of lut 0 not ok(m:0, f: 100000000.000,"
                               "adcT:10.000).\n"));
}

TEST_F(TriggerTest, InvalidSegmentTableGivesNan) {
    DoneRecord(10).segment({4, 1e8}).segment({9, 2e8, 0, 0, 1.0, false}).apply(v());
    ::testing::internal::CaptureStderr();
    trig_record_t r = *readDoneRecord(v());
    EXPECT_EQ(getTrigEfieldValue(r, 1, 4), synthetic_e(1, 200, 1));
    EXPECT_TRUE(std::isnan(getTrigEfieldValue(r, 1, 5)));
    EXPECT_TRUE(std::isnan(getTrigFreqValue(r, 9)));
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace trigger_test

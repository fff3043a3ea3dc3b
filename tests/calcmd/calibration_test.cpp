// The CALibration commands in-process on the console's context: table dumps of a probe
// in the calibration store against the set's model, the scratch correction's sticky
// external flag, the queries that answer "NAN", the external-calibration overview, and
// the per-unit switch, certificates and time stamps.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "server/calibration/cal_store.h"
#include "server/link/correction_update.h"
#include "server/scpi/command_shared.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/measure/measure_fixture.h"
#include "tests/support/scpi_client.h"

namespace {

using ferrant::test::adc_of_celsius;
using ferrant::test::CalSetSpec;
using ferrant::test::reply_numbers;

constexpr int kProbe = 1234;
constexpr int kCertProbe = 77;

std::string g9(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

CalSetSpec probe_set() {
    CalSetSpec s = ferrant::test::default_cal_set(kProbe);
    s.modes = {0, 3};
    return s;
}

// Six external calibrations of mode 0, each with a certificate name of 62 characters.
CalSetSpec certificate_set() {
    CalSetSpec s = ferrant::test::default_cal_set(kCertProbe);
    s.modes = {0};
    std::vector<ferrant::test::ExtEntry> six;
    for (int k = 0; k < 6; ++k) {
        ferrant::test::ExtEntry e = s.ext.front();
        e.refE = 5.0 * (k + 1);
        e.cert = std::string(62, static_cast<char>('A' + k));
        six.push_back(e);
    }
    s.ext = six;
    return s;
}

std::unique_ptr<cal_data_t> loaded(const CalSetSpec& s) {
    const std::atomic<int> flags{0};
    ::testing::internal::CaptureStderr();
    auto data = correctionLoadModes(
        s.serial, ferrant::test::file_list(s.serial, s.modes, ferrant::test::make_cal_set(s)),
        &flags);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(data->check, 1) << log;
    return data;
}

class CalibrationCommands : public measure_test::MeasureTest {
  protected:
    void SetUp() override {
        MeasureTest::SetUp();
        list.corrList.calData.push_back(loaded(certificate_set()));
        list.corrList.calData.push_back(loaded(spec));
    }

    corr_t& testCorr() { return scpi_shared(scpi_context_terminal).testCorr; }

    // A unit whose probe `serial` is on-line, laser on, mode 0 at 100 MHz, its correction
    // brought up to date as the acquisition does.
    vexa_t& measuring_unit(int serial, uint8_t ext = 1) {
        vexa_t& unit = add_unit(5);
        unit.fpSerial = serial;
        unit.corrList = &list.corrList;
        unit.adcTemp = adc_of_celsius(23);
        Vexa_setRegisterValue(unit, regdef::POWER_CTRL, 1);
        std::scoped_lock lock(unit.trigLock, unit.valueLock);
        ::testing::internal::CaptureStderr();
        updateCorrectionData(unit, 0, 1e8, ext);
        ::testing::internal::GetCapturedStderr();
        return unit;
    }

    const CalSetSpec spec = probe_set();
};

// The power of every code, code-major, as the model predicts it where the calibration
// curve is inverted (between its third and its last but one power).
TEST_F(CalibrationCommands, TfpTableHoldsThePowerOfEveryCode) {
    const double adc = adc_of_celsius(23);
    const std::vector<double> p = reply_numbers(run(":CAL:TFP:LUT? 1234,0,1e8," + g9(adc)));
    ASSERT_EQ(p.size(), 3u * kLutCodes);
    const ferrant::test::CalModel& m = spec.model;
    for (int a = 0; a < 3; ++a) {
        const double low = ferrant::test::model_rssi(m, a, spec.powers[2], 1e8, 23);
        const double high =
            ferrant::test::model_rssi(m, a, spec.powers[spec.powers.size() - 2], 1e8, 23);
        for (int code = static_cast<int>(low) + 2; code < high - 2; ++code) {
            ASSERT_NEAR(p[3 * static_cast<size_t>(code) + a],
                        ferrant::test::model_power(m, a, code, 1e8, adc), 6 / m.gain)
                << "axis " << a << " code " << code;
        }
    }
    EXPECT_EQ(errors(), 0u);
}

TEST_F(CalibrationCommands, DumpSizes) {
    const size_t powers = spec.powers.size();
    const struct {
        const char* command;
        size_t count;
    } rows[] = {
        {":CAL:TFP:CALT? 1234,0", 3},
        {":CAL:TFP:ADCT? 1234,0", 3},
        {":CAL:TFP:CALF? 1234,0", spec.tfpFreqs.size()},
        {":CAL:TFP:REF? 1234,0,1e8,23", 4 * powers},
        {":CAL:TFP:INT? 1234,0,1e8,2072", 22 * powers},
        {":CAL:TFP:BOUN? 1234,0,1e8,2072", 6},
        {":CAL:TFP:CALR? 1234,0", 3 * spec.tfpFreqs.size() * powers * 3},
        {":CAL:E:REF? 1234,0", 4 * spec.temFreqs.size()},
        {":CAL:E:INT? 1234,0,1e8", 22 * powers},
        {":CAL:E:LUT? 1234,0,1e8,2072", 6},
        {":CAL:E:PREF? 1234,0,1e8,2072", 3},
        {":CAL:E:ELUT? 1234,0,1e8,2072,1", 3 * kLutCodes},
        {":CAL:E:CALR? 1234,0", 3 * spec.temFreqs.size()},
    };
    for (const auto& r : rows)
        EXPECT_EQ(reply_numbers(run(r.command)).size(), r.count) << r.command;
    EXPECT_EQ(errors(), 0u);
}

TEST_F(CalibrationCommands, CalibrationPointsAndReference) {
    EXPECT_EQ(run(":CAL:TFP:CALT? 1234,0"), "10,23,40");
    EXPECT_EQ(run(":CAL:TFP:ADCT? 1234,0"),
              g9(adc_of_celsius(10)) + "," + g9(adc_of_celsius(23)) + "," + g9(adc_of_celsius(40)));
    EXPECT_EQ(run(":CAL:TFP:CALF? 1234,0"),
              "100000,1000000,10000000,30000000,100000000,1e+09,3e+09,6e+09");
    // The external calibration narrows the range: mode 0 above, mode 3 below 100 MHz.
    EXPECT_EQ(run(":CAL:FREQ:RAN? 1234,0,0"), "30000000,6e+09");
    EXPECT_EQ(run(":CAL:FREQ:RAN? 1234,3,0"), "100000,100000000");
    EXPECT_EQ(run(":CAL:E:EREF? 1234,0"), "20");
    EXPECT_EQ(run(":CAL:E:ADCT? 1234,0"), g9(adc_of_celsius(spec.temTemp)));

    // The raw sweep at a calibration point; zeros off the points.
    const std::vector<double> ref = reply_numbers(run(":CAL:TFP:REF? 1234,0,1e8,23"));
    ASSERT_EQ(ref.size(), 4 * spec.powers.size());
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(ref[1 + a], std::round(ferrant::test::model_rssi(spec.model, a, -30, 1e8, 23)));
    }
    EXPECT_EQ(ref[0], -30);
    const std::vector<double> off = reply_numbers(run(":CAL:TFP:REF? 1234,0,1.5e8,23"));
    ASSERT_EQ(off.size(), ref.size());
    EXPECT_EQ(off[4], -28);
    EXPECT_EQ(off[5] + off[6] + off[7], 0);

    // The TEM RSSI at a TEM frequency is the file's value.
    const std::vector<double> tem = reply_numbers(run(":CAL:E:FINT? 1234,0,1e8"));
    ASSERT_EQ(tem.size(), 3u);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(tem[a], std::round(ferrant::test::model_rssi(spec.model, a, spec.model.pRef, 1e8,
                                                               spec.temTemp)));
    }
    EXPECT_EQ(errors(), 0u);
}

// The scratch correction keeps the flag of its last interpolation; the CALRssi queries
// set it back to 1.
TEST_F(CalibrationCommands, ExternalFlagStaysWithTheScratchCorrection) {
    ASSERT_EQ(reply_numbers(run(":CAL:E:ELUT? 1234,0,1e8,2072,0")).size(), 3u * kLutCodes);
    EXPECT_EQ(reply_numbers(run(":CAL:TFP:INT? 1234,0,1e8,2072")).size(), 22 * spec.powers.size());
    EXPECT_EQ(newestLut(testCorr())->extCal, 0);
    EXPECT_EQ(testCorr().useExtCal, 0);
    EXPECT_FALSE(reply_numbers(run(":CAL:TFP:CALR? 1234,0")).empty());
    EXPECT_EQ(testCorr().useExtCal, 1);
    run(":CAL:TFP:INT? 1234,0,1e8,2072");
    EXPECT_EQ(newestLut(testCorr())->extCal, 1);
}

TEST_F(CalibrationCommands, SingleFieldValue) {
    const std::vector<double> table = reply_numbers(run(":CAL:E:ELUT? 1234,0,1e8,2072,1"));
    ASSERT_EQ(table.size(), 3u * kLutCodes);
    EXPECT_EQ(reply_numbers(run(":CAL:E:ARELUT? 1234,0,1e8,2072,1,2,6000")),
              std::vector<double>{table[3 * 6000 + 2]});
    // Axis and code count by their low 8 and 16 bits.
    EXPECT_EQ(run(":CAL:E:ARELUT? 1234,0,1e8,2072,1,256,6000"),
              run(":CAL:E:ARELUT? 1234,0,1e8,2072,1,0,6000"));
    EXPECT_EQ(run(":CAL:E:ARELUT? 1234,0,1e8,2072,257,0,6000"),
              run(":CAL:E:ARELUT? 1234,0,1e8,2072,1,0,6000"));
    EXPECT_EQ(run(":CAL:E:ARELUT? 1234,0,1e8,2072,1,3,6000"), "NAN");
    EXPECT_EQ(run(":CAL:E:ARELUT? 1234,0,1e8,2072,1,0,16384"), "NAN");
    EXPECT_EQ(errors(), 0u);
}

struct NanCase {
    const char* command;
    size_t errors;  // queued by the parser
};

void PrintTo(const NanCase& c, std::ostream* os) {
    *os << c.command;
}

class Refused : public CalibrationCommands, public ::testing::WithParamInterface<NanCase> {};

TEST_P(Refused, AnswersNan) {
    EXPECT_EQ(run(GetParam().command), "NAN");
    EXPECT_EQ(errors(), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, Refused,
    ::testing::Values(NanCase{":CAL:TFP:CALF? 1234,2", 0},     // no calibration of mode 2
                      NanCase{":CAL:TFP:CALF? 1234,12", 0},    // beyond the modes
                      NanCase{":CAL:TFP:CALF? 1234,-1", 0},    //
                      NanCase{":CAL:TFP:CALF? 4321,0", 0},     // no such probe
                      NanCase{":CAL:TFP:CALF? 1e12,0", 0},     // no such serial at all
                      NanCase{":CAL:FREQ:RAN? 1234,0", 1},     // third number missing
                      NanCase{":CAL:TFP:LUT? 1234,0,1e8", 1},  //
                      NanCase{":CAL:TFP:CALR?", 0},            // both optional, both needed
                      NanCase{":CAL:E:CALR? 1234", 0},         //
                      NanCase{":CAL:E:ELUT? 1234,0,1e8,2072,1e30", 0},
                      NanCase{":CAL:EXT:OVE? 4321", 0}, NanCase{":CAL:EXT:OVE?", 1}));

TEST_F(CalibrationCommands, ExternalOverview) {
    const std::string t = std::to_string(spec.ext.front().timestamp);
    EXPECT_EQ(run(":CAL:EXT:OVE? 1234"),
              "ModeCount: 2"
              "\nMode 0: RefECnt 2, freqRange [3e+07, 6e+09], timestamp " +
                  t +
                  "\n\t refE 10.00 V/m, avgtemp: 23.00 \xC2\xB0"
                  "C, cert: EXT-0-10, freqCnt: 5, timestamp " +
                  t +
                  ", freqRange [3e+07, 6e+09]"
                  "\n\t refE 30.00 V/m, avgtemp: 23.00 \xC2\xB0"
                  "C, cert: EXT-0-30, freqCnt: 5, timestamp " +
                  t +
                  ", freqRange [3e+07, 6e+09]"
                  "\nMode 3: RefECnt 2, freqRange [100000, 1e+08], timestamp " +
                  t +
                  "\n\t refE 10.00 V/m, avgtemp: 23.00 \xC2\xB0"
                  "C, cert: EXT-3-10, freqCnt: 5, timestamp " +
                  t +
                  ", freqRange [100000, 1e+08]"
                  "\n\t refE 30.00 V/m, avgtemp: 23.00 \xC2\xB0"
                  "C, cert: EXT-3-30, freqCnt: 5, timestamp " +
                  t + ", freqRange [100000, 1e+08]");
}

TEST_F(CalibrationCommands, ExternalSwitchPerUnit) {
    EXPECT_EQ(run(":CAL:EXT?"), "NAN");
    vexa_t& unit = measuring_unit(kProbe);
    list.selected = 0;
    EXPECT_EQ(run(":CAL:EXT?"), "1");
    // Laser on and probe ready: the table follows at once.
    run(":CAL:EXT 0");
    EXPECT_EQ(run(":CAL:EXT?"), "0");
    EXPECT_EQ(newestLut(unit.corr)->extCal, 0);
    // Laser off: only the flag, for the next update.
    Vexa_setRegisterValue(unit, regdef::POWER_CTRL, 0);
    run(":CAL:EXT 1");
    EXPECT_EQ(run(":CAL:EXT?"), "1");
    EXPECT_EQ(newestLut(unit.corr)->extCal, 0);
    // Laser on, probe not ready: nothing changes.
    Vexa_setRegisterValue(unit, regdef::POWER_CTRL, 1);
    Vexa_setRegisterValue(unit, regdef::TOEN, 0);
    run(":CAL:EXT 0");
    EXPECT_EQ(run(":CAL:EXT?"), "1");
    EXPECT_EQ(errors(), 0u);
}

// Switched with the laser off, the flag takes effect at the next update as the
// acquisition makes it: the table, the certificate and the time stamps follow it, at the
// same frequency and after a change of it alike.
TEST_F(CalibrationCommands, ExternalSwitchWithTheLaserOffTakesEffectAtTheNextUpdate) {
    const vexa_t& inHouse = measuring_unit(kCertProbe, 0);
    vexa_t& unit = measuring_unit(kCertProbe);
    list.selected = 1;
    const std::string inHouseStamps =
        std::to_string(list.corrList.calData.front()->calTimestamp) + ",NAN";
    ASSERT_NE(run(":CAL:CERT?"), "undefined");
    Vexa_setRegisterValue(unit, regdef::POWER_CTRL, 0);
    run(":CAL:EXT 0");
    Vexa_setRegisterValue(unit, regdef::POWER_CTRL, 1);
    for (double f : {1e8, 2e8}) {
        {
            std::scoped_lock lock(unit.trigLock, unit.valueLock);
            updateCorrectionData(unit, unit.actMode, f, unit.corr.useExtCal);
        }
        EXPECT_EQ(run(":CAL:EXT?;:CAL:CERT?;:CAL:TS?"), "0\r\nundefined\r\n" + inHouseStamps);
        const lut_t& table = *newestLut(unit.corr);
        EXPECT_EQ(table.extCal, 0) << f;
        if (f == 1e8) {
            for (int code : {3000, 8000, 12000})
                EXPECT_EQ(table.E[0][code], newestLut(inHouse.corr)->E[0][code]) << code;
        }
    }
    EXPECT_EQ(errors(), 0u);
}

TEST_F(CalibrationCommands, CertificatesAndTimeStamps) {
    EXPECT_EQ(run(":CAL:CERT?"), "undefined");
    EXPECT_EQ(run(":CAL:TS?"), "NAN");
    vexa_t& unit = measuring_unit(kCertProbe);
    list.selected = 0;
    std::string names;
    for (char c = 'A'; c <= 'F'; ++c) names += (names.empty() ? "" : ";") + std::string(62, c);
    EXPECT_EQ(run(":CAL:CERT?"), names);
    const CalSetSpec set = certificate_set();
    EXPECT_EQ(run(":CAL:TS?"), std::to_string(list.corrList.calData.front()->calTimestamp) + "," +
                                   std::to_string(set.ext.front().timestamp));
    {
        std::scoped_lock lock(unit.trigLock, unit.valueLock);
        updateCorrectionData(unit, 0, 1e8, 0);
    }
    EXPECT_EQ(run(":CAL:CERT?"), "undefined");
    EXPECT_EQ(run(":CAL:TS?"),
              std::to_string(list.corrList.calData.front()->calTimestamp) + ",NAN");
    Vexa_setRegisterValue(unit, regdef::TOEN, 0);
    EXPECT_EQ(run(":CAL:CERT? 0"), "undefined");
    EXPECT_EQ(run(":CAL:TS? 0"), "NAN,NAN");
}

// The console has no logging flag: the switch changes nothing and prints nothing, also
// in a mode that would warn.
TEST_F(CalibrationCommands, LoggingFromTheConsole) {
    vexa_t& unit = add_unit(5);
    Vexa_setRegisterValue(unit, regdef::MOD, 1);
    list.selected = 0;
    const ferrant::test::CommandOutput out =
        ferrant::test::run_command(scpi_context_terminal, ":CAL:LOG 1");
    EXPECT_EQ(out.reply, "");
    EXPECT_EQ(out.log, "");
    EXPECT_EQ(run(":CAL:LOG?"), "0");
}

}  // namespace

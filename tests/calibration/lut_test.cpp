// Look-up tables from generated calibration sets against the closed form of their model
// for every code, the recomputation rule on the fake clock, the clamped inputs and
// calibrations along which there is nothing to interpolate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "server/calibration/amplitude_table.h"
#include "server/calibration/cal_store.h"
#include "server/calibration/interpolation.h"
#include "tests/calibration/cal_fixture.h"
#include "tests/support/fake_clock.h"

namespace ferrant::test {
namespace {

// Builds look-up tables from generated calibration data and checks them against the formulas the
// data was made from. data_of() loads a set, Corr attaches it to a correction and selects a mode,
// and run() asks for a table at a frequency and temperature; expect_model() then goes through the
// codes of all three axes. The loaded data must outlive each Corr, which refers to it by address.
// Later tests cover when a table is computed anew, how inputs are limited, and data with too few
// points to interpolate.
double db(double ratio) {
    return 20 * std::log10(ratio);
}

std::unique_ptr<cal_data_t> data_of(const CalSetSpec& s) {
    const std::atomic<int> flags{0};
    ::testing::internal::CaptureStderr();
    auto data =
        correctionLoadModes(s.serial, file_list(s.serial, s.modes, make_cal_set(s)), &flags);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // EXPECT and not ASSERT, as ASSERT can only be used in functions that return void.
    EXPECT_EQ(data->check, 1) << log;
    return data;
}

// A correction with `data` attached and mode `mode` selected.
struct Corr {
    corr_t c;
    // The order is fixed: initialise, attach the data, then select the mode, which needs the data.
    // No table exists until the first run().
    Corr(const cal_data_t& data, int mode, uint8_t ext = 0) {
        correctionInit(c, nullptr, 1);
        correctionAttach(c, data.serial, &data, 0);
        EXPECT_EQ(correctionSetMode(c, data.serial, mode, 1e8, ext), 1);
    }
    // Returns 0 when a table was computed, 1 when the present one still serves and -1 without
    // calibration.
    int run(double f, double t, uint8_t ext = 0, std::string* log = nullptr) {
        ::testing::internal::CaptureStderr();
        const int r = correctionInterpolate(c, f, t, ext);
        const std::string text = ::testing::internal::GetCapturedStderr();
        if (log != nullptr) *log = text;
        return r;
    }
    // The newest table is at the front.
    const lut_t& lut() const { return *c.lutS.front(); }
};

CalSetSpec no_ext(int serial) {
    CalSetSpec s = default_cal_set(serial, ExtForm::None);
    s.modes = {0};
    return s;
}

// Codes whose power lies within the usable part of the calibration curve at (f, adc)
// convert to the model's field within the whole-code steps of the files. The curve is
// inverted between its third and its last but one power; codes below stand for the
// third power, codes above for the last one.
void expect_model(const CalSetSpec& s, const lut_t& lut, double f, double adc,
                  double refShiftDb = 0) {
    const CalModel& m = s.model;
    // Six codes expressed in dB, as the gain is in codes per dB.
    const double tolerance = 6 / m.gain;
    const double celsius = celsius_of_adc(adc);
    for (int a = 0; a < 3; ++a) {
        const double cLow = model_rssi(m, a, s.powers[2], f, celsius);
        const double cHigh = model_rssi(m, a, s.powers[s.powers.size() - 2], f, celsius);
        const double cTop = model_rssi(m, a, s.powers.back(), f, celsius);
        for (int code = 0; code < kLutCodes; ++code) {
            const double e = lut.E[a][code];
            // Checked before the codes near the limits are skipped, so that every code has a
            // finite positive field.
            ASSERT_TRUE(std::isfinite(e) && e > 0) << "axis " << a << " code " << code;
            double standsFor = code;
            // With cLow = 1000.4, codes up to 998 stand for 1000.4, codes 999 to 1002 are skipped,
            // and from 1003 on a code stands for itself.
            if (code <= cLow - 2) {
                standsFor = cLow;
            } else if (code >= cHigh + 2) {
                // The switch happens at the last but one power, but the value taken is that of the
                // last one, so the field jumps there.
                standsFor = cTop;
            } else if (code < cLow + 2 || code > cHigh - 2) {
                continue;  // where the files' rounding decides the side
            }
            // A positive shift lowers the expected field: 20 dB makes it a tenth.
            const double model =
                model_field(m, a, standsFor, f, adc) * std::pow(10.0, -refShiftDb / 20);
            ASSERT_NEAR(db(e / model), 0, tolerance) << "axis " << a << " code " << code;
            // Bins are 0.005 dB wide and rounded to the nearest: a field of 2 is 6.0206 dB, or
            // 1204.12 steps, so bin 1204.
            ASSERT_EQ(lut.dBBin[a][code], static_cast<int32_t>(std::floor(db(e) / 0.005 + 0.5)));
        }
    }
}

TEST(Table, ModelForEveryCodeAtCalibrationPoints) {
    const CalSetSpec s = no_ext(3);
    const auto data = data_of(s);
    Corr k(*data, 0);
    // 23 °C is 2072 counts: (23 + 106.5) * 16.
    const double adc = adc_of_celsius(23);
    ASSERT_EQ(k.run(1e8, adc), 0);
    EXPECT_EQ(k.lut().valid, 1);
    EXPECT_EQ(k.lut().mode, 0);
    EXPECT_EQ(k.lut().frequency, 1e8);
    EXPECT_EQ(k.lut().adcTemp, adc);
    expect_model(s, k.lut(), 1e8, adc);
}

TEST(Table, ModelForEveryCodeBetweenCalibrationPoints) {
    const CalSetSpec s = no_ext(3);
    const auto data = data_of(s);
    Corr k(*data, 0);
    // 2200 counts are 31 °C; here the table has to be interpolated in frequency and in
    // temperature.
    ASSERT_EQ(k.run(2e9, 2200), 0);
    expect_model(s, k.lut(), 2e9, 2200);
}

TEST(Table, ExternalFactorOnlyWithTheFlag) {
    CalSetSpec s = default_cal_set(4, ExtForm::Single);
    s.modes = {0, 3};
    const auto data = data_of(s);
    const double adc = adc_of_celsius(23);
    // Two corrections on the same data that differ only in the flag, so the ratio of their tables
    // is the external factor alone.
    Corr plain(*data, 0, 0);
    ASSERT_EQ(plain.run(1e9, adc, 0), 0);
    Corr ext(*data, 0, 1);
    ASSERT_EQ(ext.run(1e9, adc, 1), 0);
    ASSERT_EQ(ext.c.actCorrXMEList.size(), 1u);
    for (int a = 0; a < 3; ++a) {
        const double d = model_ext_db(s.ext[0], a, 1e9);
        for (int code : {2000, 5000, 6000}) {
            // With a single external entry the factor is the same at every field strength, so
            // three codes far apart must agree.
            EXPECT_NEAR(db(ext.lut().E[a][code] / plain.lut().E[a][code]), d, 1e-4)
                << a << " " << code;
        }
        // The float field times the factor in double, rounded to float once.
        for (int code = 0; code < kLutCodes; code += 97) {
            // Every 97th code is enough here. The comparison is exact, so a second rounding on the
            // way would show.
            const float e = plain.lut().E[a][code];
            const double factor = std::pow(10.0, correctionDBInterpolate(ext.c, 1e9, e, a) / 20);
            ASSERT_EQ(ext.lut().E[a][code], static_cast<float>(e * factor)) << a << " " << code;
        }
    }
}

TEST(Table, ExternalEntriesInterpolatedInFieldStrength) {
    CalSetSpec s = default_cal_set(5, ExtForm::Multi);
    s.modes = {0, 3};
    const auto data = data_of(s);
    Corr k(*data, 0, 1);
    Corr plain(*data, 0, 0);
    ASSERT_EQ(k.run(1e9, 2072, 1), 0);
    ASSERT_EQ(plain.run(1e9, 2072, 0), 0);
    const ExtEntry& at10 = s.ext[0];
    const ExtEntry& at30 = s.ext[1];
    for (int code = 0; code < kLutCodes; code += 97) {
        // The field without the external factor decides where between the entries the factor is
        // taken.
        const double e = plain.lut().E[0][code];
        const double d10 = model_ext_db(at10, 0, 1e9);
        const double d30 = model_ext_db(at30, 0, 1e9);
        // Held constant outside 10 to 30 and linear in the field between: at 20 the result is the
        // mean of d10 and d30.
        const double expected = e <= 10   ? d10
                                : e >= 30 ? d30
                                          : d30 + (d10 - d30) * (e - 30) / (10 - 30);
        ASSERT_NEAR(db(k.lut().E[0][code] / e), expected, 1e-3) << code;
    }
}

TEST(Table, RecomputedByTheTimeAndDriftRule) {
    FakeClock clock;
    const auto data = data_of(no_ext(6));
    Corr k(*data, 0);
    ASSERT_EQ(k.run(1e8, 2000), 0) << "the first call after a selection computes";
    EXPECT_EQ(k.c.lutCount(), 1u);
    // A drift of 8 counts keeps the table; the next calls show that 9 counts are enough, but only
    // after some time has passed.
    EXPECT_EQ(k.run(1e8, 2008), 1);
    clock.advance_ms(500);
    EXPECT_EQ(k.run(1e8, 2009), 1) << "a drift of 9 counts 0.5 s later";
    clock.advance_ms(1000);
    // Needs both the drift and the time: the same 9 counts did nothing at 0.5 s.
    EXPECT_EQ(k.run(1e8, 2009), 0) << "the same drift 1.5 s later";
    EXPECT_EQ(k.c.lutCount(), 2u);
    EXPECT_EQ(k.lut().adcTemp, 2009);
    // Neither a new frequency nor a new flag waits for the time limit; the clock stands still
    // between these calls.
    EXPECT_EQ(k.run(1e8 + 1, 2009), 0) << "a frequency change at once";
    EXPECT_EQ(k.run(1e8 + 1, 2009, 1), 0) << "a flag change at once";
    // One table each for the first call, the drift, the frequency and the flag. The newest is in
    // front, so index 3 is the first one.
    EXPECT_EQ(k.c.lutCount(), 4u);
    EXPECT_EQ(k.c.lutS[3]->frequency, 1e8);

    // A scratch correction rebuilds its one table.
    corr_t scratch;
    // Set up with 0 where Corr passes 1, and attached with -1 where Corr passes 0: the second call
    // overwrites the table instead of adding one.
    correctionInit(scratch, nullptr, 0);
    correctionAttach(scratch, data->serial, data.get(), -1);
    ASSERT_EQ(correctionSetMode(scratch, data->serial, 0, 1e8, 0), 1);
    EXPECT_EQ(correctionInterpolate(scratch, 1e8, 2000, 0), 0);
    EXPECT_EQ(correctionInterpolate(scratch, 2e8, 2000, 0), 0);
    EXPECT_EQ(scratch.lutCount(), 1u);
    EXPECT_EQ(scratch.lutS.front()->frequency, 2e8);
}

TEST(Table, InputsOutOfRangeAreClamped) {
    const auto data = data_of(no_ext(7));
    Corr k(*data, 0);
    std::string log;
    // 999 is just below the lower limit of 1000. The call still succeeds, with the replaced value.
    ASSERT_EQ(k.run(1e8, 999, 0, &log), 0);
    EXPECT_EQ(log,
              "correctionInterpolate(): FP #7: invalid ADC temperature 999.0000 (-44.0625°C) for "
              "interpolation, resetting to old value 1000.0000\n");
    EXPECT_EQ(k.lut().adcTemp, 1000) << "no old value right after the selection: the nearest";
    // 3301 is replaced by the last temperature used, 1000, and not by the nearest limit; nothing
    // has changed then, so no table is computed.
    ASSERT_EQ(k.run(1e8, 3301, 0, &log), 1) << "the old temperature, within the cache";
    EXPECT_NE(log.find("invalid ADC temperature 3301.0000 (99.8125°C) for interpolation, "
                       "resetting to old value 1000.0000\n"),
              std::string::npos)
        << log;
    // A frequency, unlike a temperature, goes to the nearest limit: 99999 becomes 100000.
    ASSERT_EQ(k.run(1e5 - 1, 2000, 0, &log), 0);
    EXPECT_EQ(
        log,
        "correctionInterpolate(): FP #7: invalid frequency 99999.000 for interpolation, not in "
        "[100000, 6000000000], resetting to nearest allowed value 100000.000\n");
    EXPECT_EQ(k.lut().frequency, 1e5);
}

TEST(Table, OneFrequencyAndOneTemperature) {
    CalSetSpec s = no_ext(8);
    s.tfpFreqs = {1e8};
    s.temFreqs = {1e7, 1e8, 1e9};
    s.temperatures = {23, 40};
    auto data = data_of(s);
    // The files need two temperatures; a block with one is what remains of the first.
    cal_tfp_t& b = *data->actCorrTfp[0];
    b.calTemps.resize(1);
    b.adcTemps.resize(1);
    // The values are stored temperature by temperature, so the first half belongs to the one that
    // is kept.
    b.calRssi.resize(b.calRssi.size() / 2);
    // Gives up the spare memory, so that a read beyond the one temperature does not quietly find
    // the old values.
    b.calRssi.shrink_to_fit();
    Corr k(*data, 0);
    // Neither 500 MHz nor 2500 counts is in the TFP data; the only curve has to serve for both.
    ASSERT_EQ(k.run(5e8, 2500), 0);
    // The one curve, at 100 MHz and 23 °C, with the reference of the TEM data at 500 MHz.
    const double shift =
        (model_rssi(s.model, 0, 0, 5e8, 23) - model_rssi(s.model, 0, 0, 1e8, 23)) / s.model.gain;
    expect_model(s, k.lut(), 1e8, adc_of_celsius(23), shift);
}

TEST(Table, BinsOfFieldsBeyondTheGrid) {
    // A reference field of 0 has no finite logarithm, 1e30 is far beyond the bins, and 1e40 does
    // not even fit in a float; all must end at a limit of the grid.
    for (double eRef : {0.0, 1e30, 1e40}) {
        CalSetSpec s = no_ext(9);
        s.model.eRef = eRef;
        const auto data = data_of(s);
        Corr k(*data, 0);
        ASSERT_EQ(k.run(1e8, 2072), 0);
        const int32_t expected = eRef == 0 ? kDbBinMin : kDbBinMax;
        for (int a = 0; a < 3; ++a) {
            // Both ends of the code range are checked, as the limit must hold along the whole
            // table.
            EXPECT_EQ(k.lut().dBBin[a][0], expected) << eRef;
            EXPECT_EQ(k.lut().dBBin[a][kLutMaxCode], expected) << eRef;
        }
    }
}

TEST(Table, NoCalibrationNoTable) {
    corr_t c;
    correctionInit(c, nullptr, 1);
    // Nothing is attached and no mode is selected: the call reports -1 and leaves the list of
    // tables empty.
    EXPECT_EQ(correctionInterpolate(c, 1e8, 2000, 0), -1);
    EXPECT_EQ(c.lutCount(), 0u);
}

}  // namespace
}  // namespace ferrant::test

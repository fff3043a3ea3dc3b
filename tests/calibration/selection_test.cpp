// Selecting calibration data for a measurement mode: plain and combined modes, the
// external modes, a missing calibration mode, and the frequency checks with the
// forbidden bands.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "server/calibration/cal_store.h"
#include "server/calibration/correction.h"
#include "tests/calibration/cal_fixture.h"

namespace ferrant::test {
namespace {

// Loads generated sets whose modes cover two different ranges, attaches them to a correction state
// and checks which blocks and limits a mode request selects. The state points into the loaded
// data, so the data has to outlive it in each test. Later tests make several requests on one
// state, because the result of a request depends on what was selected before. The frequency checks
// need no calibration data and set the mode and limits directly.
constexpr int kSerial = 21;

// Calibration modes 0, 2, 4 and 6 cover 30 MHz to 6 GHz, modes 3 and 7 100 kHz to
// 50 MHz: a combined mode's range spans both.
CalFiles split_set(ExtForm ext, bool withMode3 = true) {
    CalSetSpec high = default_cal_set(kSerial, ext);
    high.modes = {0, 2, 4, 6};
    high.tfpFreqs = {3e7, 1e8, 1e9, 6e9};
    // The external files come from the upper set alone, otherwise they would be in the list twice.
    CalSetSpec low = default_cal_set(kSerial, ExtForm::None);
    low.modes = withMode3 ? std::vector<int>{3, 7} : std::vector<int>{7};
    low.tfpFreqs = {1e5, 1e6, 1e7, 5e7};
    CalFiles files = make_cal_set(high);
    for (CalFile& f : make_cal_set(low)) files.push_back(std::move(f));
    return files;
}

// The caller owns the result and must keep it while a correction state is attached to it.
std::unique_ptr<cal_data_t> data_of(const CalFiles& files) {
    const std::atomic<int> flags{0};
    cal_file_list_t list = file_list(kSerial, {}, files);
    for (const cal_file_t& f : list.files) {
        // In "sn21m0f30000000.csv" the 'm' is at index 4. std::stoi starts after it and stops at
        // the 'f', which gives mode 0.
        const size_t m = f.name.find('m');
        // External names such as sn21_m0_e10.csv have an underscore before the 'm' and add no
        // mode. The test also makes sure that an 'm' was found before its position is used.
        if (f.name.find("sn21m") == 0) {
            const int mode = std::stoi(f.name.substr(m + 1));
            // A mode has several files but must be listed once.
            if (std::find(list.modes.begin(), list.modes.end(), mode) == list.modes.end())
                list.modes.push_back(mode);
        }
    }
    ::testing::internal::CaptureStderr();
    auto data = correctionLoadModes(kSerial, list, &flags);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(data->check, 1) << log;
    return data;
}

// The request comes first, then the expected selection. freqMin and freqMax are the limits of the
// whole mode, not those of the selected block.
struct SelectRow {
    int mode;
    double f;
    uint8_t ext;
    int result;
    int calMode;
    double freqMin;
    double freqMax;
    int extMode;  // -1 none
};

std::ostream& operator<<(std::ostream& os, const SelectRow& r) {
    // The cast prints a number, since a uint8_t would be streamed as a character.
    return os << "mode " << r.mode << " at " << r.f << " Hz, ext " << int(r.ext);
}

class Select : public ::testing::TestWithParam<SelectRow> {};

TEST_P(Select, BlocksAndRange) {
    // Static, so both sets are loaded once and shared by all rows, while each row gets a fresh
    // correction state.
    static const auto plain = data_of(split_set(ExtForm::None));
    static const auto external = data_of(split_set(ExtForm::Multi));
    const SelectRow& r = GetParam();
    corr_t c;
    correctionInit(c, nullptr, 1);
    correctionAttach(c, kSerial, r.ext ? external.get() : plain.get(), 0);
    c.useExtCal = r.ext;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(correctionSetMode(c, kSerial, r.mode, r.f, r.ext), r.result);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.state, 1);
    EXPECT_EQ(c.mode, r.mode);
    EXPECT_EQ(c.calMode, r.calMode);
    ASSERT_NE(c.tfp, nullptr);
    EXPECT_EQ(c.tfp->mode, r.calMode);
    EXPECT_EQ(c.tem->mode, r.calMode);
    // The low two bits decide: calibration modes 1 and 5 give 1 and are combined, while 4 and 6
    // give 0 and 2.
    EXPECT_EQ(c.combined, (calModeOf(r.mode) & 3) == 1 ? 1 : 0);
    EXPECT_DOUBLE_EQ(c.freqMin, r.freqMin);
    EXPECT_DOUBLE_EQ(c.freqMax, r.freqMax);
    EXPECT_EQ(c.extMode != nullptr ? c.extMode->mode : -1, r.extMode);
}

// A combined mode takes the upper block wherever that block reaches: 3e7 Hz lies in both ranges
// and selects mode 0, while 1e6 Hz selects mode 3. With external data, mode 2 gets the limits 1e5
// to 1e8 of external mode 3 in place of its in-house range.
INSTANTIATE_TEST_SUITE_P(Modes, Select,
                         ::testing::Values(SelectRow{0, 1e8, 0, 1, 0, 3e7, 6e9, -1},
                                           SelectRow{1, 1e8, 0, 1, 0, 1e5, 6e9, -1},
                                           SelectRow{1, 3e7, 0, 1, 0, 1e5, 6e9, -1},
                                           SelectRow{1, 1e6, 0, 1, 3, 1e5, 6e9, -1},
                                           SelectRow{9, 5e7, 0, 1, 4, 1e5, 6e9, -1},
                                           SelectRow{9, 2e7, 0, 1, 7, 1e5, 6e9, -1},
                                           SelectRow{8, 1e8, 0, 1, 4, 3e7, 6e9, -1},
                                           SelectRow{10, 1e8, 0, 1, 6, 3e7, 6e9, -1},
                                           SelectRow{0, 1e8, 1, 1, 0, 3e7, 6e9, 0},
                                           SelectRow{2, 1e8, 1, 1, 2, 1e5, 1e8, 3},
                                           SelectRow{4, 1e8, 1, 1, 4, 3e7, 6e9, 0}));

TEST(SelectFaults, MissingBelowCalibrationAndLaterModes) {
    const auto data = data_of(split_set(ExtForm::None, false));
    corr_t c;
    correctionInit(c, nullptr, 1);
    correctionAttach(c, kSerial, data.get(), 0);
    ::testing::internal::CaptureStderr();
    // 100 MHz lies in the range of mode 0, which is present, but a combined mode needs both halves
    // and fails without mode 3.
    EXPECT_EQ(correctionSetMode(c, kSerial, 1, 1e8, 1), -1);
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(correctionSetMode(c, kSerial, 1, 1e6, 1), 0) << "the same request is not tried again";
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Equality with a single line also shows that the second request logged nothing.
    EXPECT_EQ(log, "correctionsetActCalTfpAndE(): SN21: no calibration data for mode 3 (cal:3).\n");
    // A calibration that exists is selected later, though the unit was left in state 0.
    EXPECT_EQ(correctionSetMode(c, kSerial, 0, 1e8, 1), 1);
    EXPECT_EQ(c.state, 1);
    EXPECT_EQ(c.calMode, 0);
}

TEST(SelectFaults, NoDataAndWrongSerial) {
    corr_t c;
    correctionInit(c, nullptr, 1);
    correctionAttach(c, kSerial, nullptr, 0);
    // No data attached is a quiet 0, not the -1 of a failed selection.
    EXPECT_EQ(correctionSetMode(c, kSerial, 0, 1e8, 1), 0);
    const auto data = data_of(split_set(ExtForm::None));
    correctionAttach(c, kSerial, data.get(), 0);
    ::testing::internal::CaptureStderr();
    // Calls the selection step directly with serial 22 on data for 21. State -1 keeps this apart
    // from the 0 left by a missing calibration.
    EXPECT_EQ(correctionsetActCalTfpAndE(c, kSerial + 1, 0, 0, 1), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR:correctionsetActCalTfpAndE(): data of wrong serial number 21 instead of 22\n");
    EXPECT_EQ(c.state, -1);
}

TEST(SelectFaults, SameModeTwiceSelectsOnce) {
    const auto data = data_of(split_set(ExtForm::None));
    corr_t c;
    correctionInit(c, nullptr, 1);
    correctionAttach(c, kSerial, data.get(), 0);
    ASSERT_EQ(correctionSetMode(c, kSerial, 0, 1e8, 1), 1);
    c.interpolFrequency = 5e8;  // a reselection would zero it
    // The frequency differs but needs the same calibration mode, so the selection must stay as it
    // is.
    EXPECT_EQ(correctionSetMode(c, kSerial, 0, 2e9, 1), 1);
    EXPECT_EQ(c.interpolFrequency, 5e8);
}

TEST(ExtModes, OfCalibrationModes) {
    // Indexed by calibration mode: 0 and 4 map to external mode 0, all others to 3.
    const int expected[8] = {0, 3, 3, 3, 0, 3, 3, 3};
    for (int m = 0; m < 8; ++m) EXPECT_EQ(extModeOf(m), expected[m]) << m;
}

// `moved` is the frequency after the check and equals `f` where nothing changes. The log must then
// be empty.
struct FreqRow {
    int mode;
    double f;
    double moved;
    int result;
    const char* log;
};

std::ostream& operator<<(std::ostream& os, const FreqRow& r) {
    return os << "mode " << r.mode << " at " << r.f << " Hz";
}

class Frequency : public ::testing::TestWithParam<FreqRow> {};

TEST_P(Frequency, Checked) {
    const FreqRow& r = GetParam();
    corr_t c;
    correctionInit(c, nullptr, 1);
    c.fpSerial = 4;
    c.mode = r.mode;
    c.freqMin = 1e5;
    c.freqMax = 6e9;
    // A copy, because testFrequency changes its argument in place and the row is constant.
    double f = r.f;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(testFrequency(c, f), r.result);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.log);
    EXPECT_DOUBLE_EQ(f, r.moved);
}

// A frequency inside a band goes to the nearer edge, and the midpoint goes up: for mode 2 that is
// (2e5 + 1e7) / 2 = 5.1e6, moved to 1e7. The upper edge itself is allowed, as 1e7 in mode 6 shows.
// Mode 0 has no band at 6e6 and is held to the limits 1e5 and 6e9.
INSTANTIATE_TEST_SUITE_P(
    Bands, Frequency,
    ::testing::Values(
        FreqRow{2, 6e6, 1e7, 1,
                "Frequency within forbidden range for current mode 2: [200000,1e+07], reset to "
                "frequency "
                "1e+07.\n"},
        FreqRow{2, 1e6, 2e5, 1,
                "Frequency within forbidden range for current mode 2: [200000,1e+07], reset to "
                "frequency "
                "200000.\n"},
        FreqRow{2, 5.1e6, 1e7, 1,
                "Frequency within forbidden range for current mode 2: [200000,1e+07], reset to "
                "frequency "
                "1e+07.\n"},
        FreqRow{6, 5.4e6, 1e7, 1,
                "Frequency within forbidden range for current mode 6: [800000,1e+07], reset to "
                "frequency "
                "1e+07.\n"},
        FreqRow{6, 5.4e5, 5.4e5, 0, ""}, FreqRow{6, 1e7, 1e7, 0, ""},
        FreqRow{10, 1e6, 8e5, 1,
                "Frequency within forbidden range for current mode 10: [800000,1e+07], reset to "
                "frequency "
                "800000.\n"},
        FreqRow{0, 6e6, 6e6, 0, ""},
        FreqRow{
            0, 5e4, 1e5, 1,
            "FP4:Invalid frequency 50000 for current mode 0, reset to minimum frequency 100000.\n"},
        FreqRow{0, 7e9, 6e9, 1,
                "FP4:Invalid frequency 7e+09 for current mode 0, reset to maximum frequency 6e+09 "
                ".\n"}));

}  // namespace
}  // namespace ferrant::test

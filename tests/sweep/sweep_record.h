// A virtual unit with the model calibration of its probe whose finished record plays a
// ramp of known X codes, for the sweep evaluation and every other analysis of a record.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "server/scpi/binary.h"
#include "tests/support/model_calibration.h"
#include "tests/trigger/trigger_fixture.h"

namespace sweep_test {

constexpr int kRampLength = 100;
constexpr double kVirtualAdc = 2344;  // the virtual probe's temperature word
constexpr int kY = 5200;
constexpr int kZ = 5400;

inline int ramp_x(int i) {
    return 4500 + 10 * (i % kRampLength);
}

inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

inline double db(double ratio) {
    return 20 * std::log10(ratio);
}

class SweepRecord : public trigger_test::TriggerTest {
  protected:
    void SetUp() override {
        TriggerTest::SetUp();
        ::testing::internal::CaptureStderr();
        calibration_ = std::make_unique<ferrant::test::ModelCalibration>(list, spec);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(calibration_->error(), "");
        v().corrList = &list.corrList;
    }
    // A finished record of `length` samples of the virtual probe playing X codes
    // 4500, 4510, ... 5490 over and over, Y and Z fixed; the X codes of the record.
    std::vector<int> record(int length) {
        std::string codes = ":VIRTual:LIST ";
        for (int i = 0; i < kRampLength; ++i)
            codes += (i > 0 ? "," : "") + std::to_string(ramp_x(i)) + "," + std::to_string(kY) +
                     "," + std::to_string(kZ);
        EXPECT_EQ(run(codes), "");
        EXPECT_EQ(run(":TRIG:BEG 0;:TRIG:LEN " + std::to_string(length)), "");
        fill(2000);
        EXPECT_EQ(run(":TRIG:ARM;:TRIG:FOR"), "");
        fill(length + 10);
        EXPECT_EQ(run(":TRIG:STAT?"), "DONE");
        return record_x();
    }
    double model(int axis, double code, double f = 1e8) const {
        return ferrant::test::model_field(spec.model, axis, code, f, kVirtualAdc);
    }
    // A value the model gives within the table's resolution.
    void expect_model(double value, double expected, const std::string& what) const {
        EXPECT_NEAR(db(value / expected), 0, 6 / spec.model.gain) << what;
    }
    // The raw reply of a binary query without its line end.
    std::string raw(const std::string& command) {
        std::string r = ferrant::test::run_command(scpi_context_terminal, command).reply;
        if (r.size() >= 2) r.resize(r.size() - 2);
        return r;
    }
    std::string request3() {
        ::testing::internal::CaptureStdout();
        SCPI_Parse_Binary(scpi_context_terminal, '3');
        return ::testing::internal::GetCapturedStdout();
    }
    // The mean X code over step `i`'s default window, 500 to 899.
    static int window_mean(const std::vector<int>& x, int i, int first = 500, int last = 899) {
        const long sum =
            std::accumulate(x.begin() + 1000 * i + first, x.begin() + 1000 * i + last + 1, 0L);
        return static_cast<int>(sum / (last - first + 1));
    }

    const ferrant::test::CalSetSpec spec =
        ferrant::test::default_cal_set(1, ferrant::test::ExtForm::None);

  private:
    std::unique_ptr<ferrant::test::ModelCalibration> calibration_;
};

}  // namespace sweep_test

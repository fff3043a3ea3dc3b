// Pulse-power tests in-process: records from the DONE-record builder whose codes are the
// same on every axis, so that the synthetic table gives X (c + 1) / 1000 V/m, Y twice and
// Z three times that; the commands run on the console's context.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "server/scpi/pulse_power.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace rpower_test {

constexpr uint16_t kBase = 99;     // X 0.1 V/m
constexpr uint16_t kPulse = 1499;  // X 1.5 V/m

// The X code that gives `e` V/m.
constexpr uint16_t x_code(double e) {
    return static_cast<uint16_t>(e * 1000 - 1 + 0.5);
}

// A record of `n` samples whose code at `i` is `code(i)` on all axes.
inline ferrant::test::DoneRecord coded(int n, std::function<uint16_t(int64_t)> code) {
    return std::move(ferrant::test::DoneRecord(n).rssi([code](int64_t i) {
        const uint16_t c = code(i);
        return std::array<uint16_t, 3>{c, c, c};
    }));
}

// P(e) at 1 m as a float, written as the float replies ("%g") or as a double of float
// precision ("%.9lg") are.
inline std::string power_g(double e) {
    char text[32];
    std::snprintf(text, sizeof text, "%g",
                  static_cast<double>(static_cast<float>(rpower_of(1, e))));
    return text;
}
inline std::string power_g9(double e) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9lg",
                  static_cast<double>(static_cast<float>(rpower_of(1, e))));
    return text;
}

class RpowerTest : public trigger_test::TriggerTest {
  protected:
    void SetUp() override {
        TriggerTest::SetUp();
        v().actMode = 2;
    }
    // ABS threshold of 1 V/m at 1 m.
    void threshold_one() { ASSERT_EQ(run(":RP:ATH 15.2288"), ""); }
};

}  // namespace rpower_test

// One unit with finished records of chosen X and Y codes (Z fixed), built by the
// DONE-record builder on a synthetic table, and the impulses the RADar text queries
// report for them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/failing_allocation.h"
#include "tests/support/scpi_client.h"
#include "tests/support/synthetic_lut.h"
#include "tests/support/trigger_record.h"
#include "tests/trigger/trigger_fixture.h"

namespace radar_test {

constexpr uint16_t kLow = 100;  // the code between impulses
constexpr uint16_t kZ = 300;

struct Impulse {
    int64_t start;
    int64_t length;
    double value;
};

// Field strength of X code `code` in the record's table.
inline double ex(int code) {
    return ferrant::test::synthetic_e(0, code, 1);
}

// The mean of the X field strengths of `codes`, summed in order in double precision.
inline double mean_ex(const std::vector<int>& codes) {
    double sum = 0;
    for (int c : codes) sum += ex(c);
    return sum / static_cast<double>(codes.size());
}

// A double as the queries write it.
inline std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9lg", v);
    return text;
}

// The fields of a comma-separated reply.
inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(item);
    return out;
}

// The threshold the middle of two field strengths gives, as the query writes it.
inline std::string middle_text(double lo, double hi) {
    return number(static_cast<float>((lo + hi) / 2));
}

class RadarTest : public trigger_test::TriggerTest {
  protected:
    // A record of the X codes `x`, Y codes `y` (kLow when empty) and Z kZ.
    static ferrant::test::DoneRecord record(std::vector<int> x, std::vector<int> y = {}) {
        const int n = static_cast<int>(x.size());
        if (y.empty()) y.assign(x.size(), kLow);
        return std::move(ferrant::test::DoneRecord(n).rssi([x, y](int64_t i) {
            const auto s = static_cast<size_t>(i);
            return std::array<uint16_t, 3>{static_cast<uint16_t>(x[s]), static_cast<uint16_t>(y[s]),
                                           kZ};
        }));
    }

    // A record of `n` samples whose X alternates between kLow and 700: n / 2 impulses on
    // X and on the magnitude.
    static ferrant::test::DoneRecord alternating_record(int n) {
        std::vector<int> x(static_cast<size_t>(n), kLow);
        for (size_t i = 1; i < x.size(); i += 2) x[i] = 700;
        return record(x);
    }
    // Runs `command` while every allocation above 4 KiB fails.
    ferrant::test::CommandOutput run_short_of_memory(const std::string& command) {
        ferrant::test::AllocationLimit limit(4096);
        return run_logged(command);
    }

    // The impulses of `axis` ("X", "Y", ...) from the STArt, LENgth and Efield queries,
    // `extra` (an explicit threshold) passed to each.
    std::vector<Impulse> impulses(const std::string& axis, const std::string& extra = "") {
        const std::string tail = ":" + axis + "?" + (extra.empty() ? "" : " " + extra);
        const std::string starts = run(":RAD:STA" + tail);
        const std::string lengths = run(":RAD:LEN" + tail);
        const std::string values = run(":RAD:E" + tail);
        if (starts == "NAN") {
            EXPECT_EQ(lengths, "NAN");
            EXPECT_EQ(values, "NAN");
            return {};
        }
        const std::vector<double> s = ferrant::test::reply_numbers(starts);
        const std::vector<double> l = ferrant::test::reply_numbers(lengths);
        const std::vector<double> e = ferrant::test::reply_numbers(values);
        EXPECT_EQ(s.size(), l.size());
        EXPECT_EQ(s.size(), e.size());
        std::vector<Impulse> out;
        for (size_t k = 0; k < s.size() && k < l.size() && k < e.size(); ++k)
            out.push_back({static_cast<int64_t>(s[k]), static_cast<int64_t>(l[k]), e[k]});
        return out;
    }

    // The raw reply of a binary query without its line end.
    std::string raw(const std::string& command) {
        std::string r = ferrant::test::run_command(scpi_context_terminal, command).reply;
        EXPECT_GE(r.size(), 2u);
        if (r.size() >= 2) r.resize(r.size() - 2);
        return r;
    }
};

// Impulses equal in start and length, values within 1e-9 relative.
inline void expect_impulses(const std::vector<Impulse>& got, const std::vector<Impulse>& want,
                            const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].start, want[k].start) << what << ", impulse " << k;
        EXPECT_EQ(got[k].length, want[k].length) << what << ", impulse " << k;
        EXPECT_NEAR(got[k].value, want[k].value, 1e-9 * want[k].value) << what << ", impulse " << k;
    }
}

}  // namespace radar_test

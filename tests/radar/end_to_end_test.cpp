// Virtual pulses over TCP from the server program with the model calibration of the
// probe: a forced record of a periodic pulse on X, its impulses as the RADar queries
// and request "2" report them, against the runs of the record's own codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/cal_set.h"
#include "tests/support/record_reader.h"
#include "tests/support/virtual_unit_server.h"

namespace {

using ferrant::test::RecordReader;
using ferrant::test::reply_numbers;

constexpr int kCw = 4500;
constexpr int kAmplitude = 1000;
constexpr int kPeriod = 300;
constexpr int kOn = 40;
constexpr int kLength = 2000;

struct PulseRun {
    int start;
    int length;
};

// The runs of X codes above the continuous wave.
std::vector<PulseRun> pulse_runs(const std::vector<double>& codes) {
    std::vector<PulseRun> runs;
    for (int i = 0; i < static_cast<int>(codes.size()); ++i) {
        if (codes[static_cast<size_t>(i)] <= kCw) continue;
        if (i > 0 && codes[static_cast<size_t>(i) - 1] > kCw) {
            ++runs.back().length;
        } else {
            runs.push_back({i, 1});
        }
    }
    return runs;
}

TEST(RadarServer, ImpulsesOfAVirtualPulse) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    auto& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW " + std::to_string(kCw) + ",4700,4900\n"));
    ASSERT_TRUE(server.laser_on()) << server.process().stderr_text();
    const std::vector<double> celsius = reply_numbers(client.query(":MEASure:ATEMPerature?"));
    ASSERT_EQ(celsius.size(), 1u);
    ASSERT_TRUE(client.send(":VIRTual:PULse " + std::to_string(kAmplitude) + ",0,0," +
                            std::to_string(kPeriod) + "," + std::to_string(kOn) + "\n"));
    ASSERT_TRUE(client.send(":TRIGger:BEGin 0;:TRIGger:LENgth " + std::to_string(kLength) +
                            ";:TRIGger:ARM;:TRIGger:FORce\n"));
    ASSERT_EQ(client.query(":TRIGger:STATe? 5"), "DONE");

    const std::vector<double> codes = reply_numbers(client.query(":TRIGger:RSsi:X?"));
    ASSERT_EQ(codes.size(), static_cast<size_t>(kLength));
    const std::vector<PulseRun> runs = pulse_runs(codes);
    ASSERT_GE(runs.size(), 5u);
    EXPECT_EQ(reply_numbers(client.query(":RADar:COUnt:X?")),
              std::vector<double>{static_cast<double>(runs.size())});
    const std::vector<double> starts = reply_numbers(client.query(":RADar:STArt:X?"));
    const std::vector<double> lengths = reply_numbers(client.query(":RADar:LENgth:X?"));
    const std::vector<double> values = reply_numbers(client.query(":RADar:Efield:X?"));
    ASSERT_EQ(starts.size(), runs.size());
    ASSERT_EQ(lengths.size(), runs.size());
    ASSERT_EQ(values.size(), runs.size());
    const double model = ferrant::test::model_field(server.cal_set.model, 0, kCw + kAmplitude, 1e8,
                                                    ferrant::test::adc_of_celsius(celsius[0]));
    for (size_t k = 0; k < runs.size(); ++k) {
        EXPECT_EQ(starts[k], runs[k].start) << "impulse " << k;
        EXPECT_EQ(lengths[k], runs[k].length) << "impulse " << k;
        EXPECT_NEAR(20 * std::log10(values[k] / model), 0, 0.1) << "impulse " << k;
        // A pulse cut by the record's start begins at 0, less than a period before the next.
        if (k > 0 && starts[k - 1] > 0) {
            EXPECT_EQ(starts[k] - starts[k - 1], kPeriod) << "impulse " << k;
        }
        // Only a pulse cut by the record's start or end is shorter.
        if (k > 0 && k + 1 < runs.size()) {
            EXPECT_EQ(lengths[k], kOn) << "impulse " << k;
        }
    }
    ASSERT_TRUE(client.send(":RADar:TRIM 1\n"));
    const std::vector<double> trimmed = reply_numbers(client.query(":RADar:LENgth:X?"));
    const std::vector<double> trimmedStarts = reply_numbers(client.query(":RADar:STArt:X?"));
    ASSERT_EQ(trimmed.size(), trimmedStarts.size());
    // Trimming never moves a start, but may drop a pulse the record's edge cut short.
    for (size_t k = 1; k + 1 < runs.size(); ++k) {
        const auto at = std::find(trimmedStarts.begin(), trimmedStarts.end(), runs[k].start);
        ASSERT_NE(at, trimmedStarts.end()) << "impulse " << k;
        EXPECT_EQ(trimmed[static_cast<size_t>(at - trimmedStarts.begin())], kOn - 2)
            << "impulse " << k;
    }

    // Request "2": one chunk with the trimmed impulses of X and of the magnitude, none on
    // Y and Z.
    const std::vector<double> counts = reply_numbers(client.query(":RADar:COUnt:ALL?"));
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 0);
    const auto rows = static_cast<size_t>(std::max(counts[0], counts[3]));
    ASSERT_TRUE(client.send("2\n"));
    const std::optional<std::string> reply = client.read_bytes(4 + 40 + 32 * rows + 2);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->substr(reply->size() - 2), "\r\n");
    RecordReader r(*reply);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(r.u32(), 7u);
    for (double c : counts) EXPECT_EQ(r.u32(), static_cast<uint32_t>(c));
    r.skip(16);
    EXPECT_EQ(r.u32(), rows);
    for (size_t k = 0; k < rows; ++k) {
        EXPECT_EQ(r.i32(), k < trimmedStarts.size() ? static_cast<int32_t>(trimmedStarts[k]) : -1)
            << "row " << k;
        for (int a = 1; a < 3; ++a) EXPECT_EQ(r.i32(), -1) << "row " << k;
        r.skip(4 + 16);
    }
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace

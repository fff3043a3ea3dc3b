// The RPower family in the server program over TCP: a virtual unit with a periodic pulse
// on X, a forced record, an absolute threshold halfway up the pulse, and the pulses as
// text and in the pulse-power binary record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/record_reader.h"
#include "tests/support/virtual_unit_server.h"

namespace {

using ferrant::test::RecordReader;
using ferrant::test::reply_numbers;

// Five periods fit in the record, so whole pulses lie between its ends at whatever phase the
// forced trigger catches the pulse train.
constexpr int kLength = 10000;
constexpr int kPeriod = 2000;
constexpr int kOn = 400;

TEST(RpowerServer, PulsesOfAVirtualUnit) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    auto& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n"));
    ASSERT_TRUE(server.laser_on()) << server.process().stderr_text();
    ASSERT_TRUE(client.send(":VIRTual:PULse 3000,0,0," + std::to_string(kPeriod) + "," +
                            std::to_string(kOn) + "\n"));
    ASSERT_TRUE(client.send(":TRIGger:BEGin 0;:TRIGger:LENgth " + std::to_string(kLength) +
                            ";:TRIGger:ARM;:TRIGger:FORce\n"));
    ASSERT_EQ(client.query(":TRIGger:STATe? 5"), "DONE");
    const std::vector<double> x = reply_numbers(client.query(":TRIGger:X?"));
    ASSERT_EQ(x.size(), static_cast<size_t>(kLength));
    const auto [low, high] = std::minmax_element(x.begin(), x.end());
    const double level = (*low + *high) / 2;
    // Field in V/m to dBm at 1 m: the power is E squared / 30 watts, and the factor 1000 makes it
    // milliwatts. A level of 1 V/m gives 10 * log10(33.33) = 15.2288 dBm.
    const double dbm = 10 * std::log10(level * level * 1000 / 30);
    ASSERT_TRUE(client.send(":RPower:ATHold " + std::to_string(dbm) + "\n"));

    const std::vector<double> starts = reply_numbers(client.query(":RPower:PULses:STArt:X?"));
    const std::vector<double> lengths = reply_numbers(client.query(":RPower:PULses:LENgth:X?"));
    ASSERT_GE(starts.size(), 4u);
    ASSERT_EQ(starts.size(), lengths.size());
    // The first and last pulses may be cut by the record's ends, so the length check leaves both
    // out.
    for (size_t k = 1; k + 1 < starts.size(); ++k) {
        // A pulse cut by the record's start begins at 0, less than a period before the next.
        if (starts[k - 1] > 0) {
            EXPECT_EQ(starts[k] - starts[k - 1], kPeriod) << k;
        }
        EXPECT_EQ(lengths[k], kOn) << k;
    }
    EXPECT_EQ(client.query(":RPower:COUNt:X?"), std::to_string(starts.size()));

    ASSERT_TRUE(client.send(":RPower:BINary? 1\n"));
    const std::optional<std::string> count = client.read_bytes(4, 10000);
    ASSERT_TRUE(count);
    const uint32_t bytes = RecordReader(*count).u32();
    // The byte count leaves out the line end, so two more bytes are read; otherwise they would
    // stay in the stream ahead of the next reply.
    const std::optional<std::string> body = client.read_bytes(bytes + 2, 10000);
    ASSERT_TRUE(body);
    // Offset 8 passes the unit number and the probe serial.
    RecordReader r(*body, 8);
    EXPECT_EQ(r.u32(), static_cast<uint32_t>(kLength));
    // Fifteen words: distance, minimum length and averaging window, then threshold, average,
    // maximum and duty for three axes.
    r.skip(60);
    // A braced list is evaluated left to right, so the counts are read in the order X, Y, Z.
    const int32_t counts[] = {r.i32(), r.i32(), r.i32()};
    EXPECT_EQ(counts[0], static_cast<int32_t>(starts.size()));
    const uint32_t total = static_cast<uint32_t>(counts[0] + counts[1] + counts[2]);
    // 22 fixed words make 88 bytes; each pulse adds a start, a length and a power, and each sample
    // adds one float per axis.
    ASSERT_EQ(bytes, 88 + 12 * total + 12 * kLength);
    EXPECT_EQ(r.i32(), static_cast<int32_t>(starts[0]));
    // The waveform length is the last fixed word but follows the pulse arrays, so it sits after 21
    // words and 12 bytes per pulse.
    RecordReader m(*body, 84 + 12 * total);
    EXPECT_EQ(m.u32(), static_cast<uint32_t>(kLength));
    EXPECT_EQ(body->substr(bytes), "\r\n");
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace

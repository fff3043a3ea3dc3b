// A client that loops on the waiting waveform record over TCP: with a periodic pulse and
// a level that the pulse crosses, every reply is a record aligned on a pulse edge, and
// the record is armed again after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/record_reader.h"
#include "tests/support/virtual_unit_server.h"

namespace {

using ferrant::test::RecordReader;
using ferrant::test::reply_numbers;

constexpr uint32_t kLength = 2500;
constexpr int kBegin = -100;

// One waveform record with means; the X row.
std::optional<std::vector<float>> waiting_record_x(ferrant::test::ScpiClient& client) {
    if (!client.send("BINWT? 5\n")) return std::nullopt;
    const std::optional<std::string> count = client.read_bytes(4, 10000);
    if (!count) return std::nullopt;
    const uint32_t bytes = RecordReader(*count).u32();
    const std::optional<std::string> body = client.read_bytes(bytes + 2, 10000);
    if (!body || bytes != 28 + 32 * kLength) return std::nullopt;
    RecordReader r(*body, 8);
    if (r.u32() != kLength) return std::nullopt;
    std::vector<float> x(kLength);
    for (float& value : x) value = r.f32();
    return x;
}

TEST(WaveformServer, WaitingRecordLoopFollowsThePulses) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    auto& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n"));
    ASSERT_TRUE(server.laser_on()) << server.process().stderr_text();
    ASSERT_TRUE(client.send(":VIRTual:PULse 3000,0,0,2000,400\n"));
    ASSERT_TRUE(client.send(":TRIGger:BEGin -100;:TRIGger:LENgth 2500\n"));
    // A forced record holds a whole period: the level halfway between its extremes.
    ASSERT_TRUE(client.send(":TRIGger:ARM;:TRIGger:FORce\n"));
    ASSERT_EQ(client.query(":TRIGger:STATe? 5"), "DONE");
    const std::vector<double> forced = reply_numbers(client.query(":TRIGger:X?"));
    ASSERT_EQ(forced.size(), kLength);
    const auto [low, high] = std::minmax_element(forced.begin(), forced.end());
    ASSERT_GT(*high, 2 * *low) << "the pulse stands out";
    const double level = (*low + *high) / 2;
    ASSERT_TRUE(client.send(":TRIGger:SOURce X;:TRIGger:LEVel " + std::to_string(level) +
                            ";:TRIGger:ARM\n"));
    const std::optional<std::string> counted = client.query(":TRIGger:COUnt?");
    for (int record = 0; record < 3; ++record) {
        const std::optional<std::vector<float>> x = waiting_record_x(client);
        ASSERT_TRUE(x) << "record " << record;
        // Below the level before the trigger sample, above it from there on.
        EXPECT_LT((*x)[-kBegin - 10], level) << "record " << record;
        EXPECT_GT((*x)[-kBegin + 10], level) << "record " << record;
    }
    // The third reply armed the next record, which may fill before the count is read.
    const double before = reply_numbers(counted).at(0);
    const double after = reply_numbers(client.query(":TRIGger:COUnt?")).at(0);
    EXPECT_GE(after, before + 3);
    EXPECT_LE(after, before + 4);
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace

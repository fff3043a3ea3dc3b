// The probe's statistics of a virtual unit over TCP from the server program with the
// model calibration: started, snapped once and read, the figures agreeing with the field
// the unit measures, and the record's offset and size with the text queries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/record_reader.h"
#include "tests/support/virtual_unit_server.h"

namespace {

using ferrant::test::RecordReader;
using ferrant::test::reply_numbers;

// Drives a real server process from start to exit through one text client, so each step relies on
// the state the step before it left. The field read first is the reference for the later means,
// and the offset and size read as text are the reference for the binary record. Settings that take
// effect with a delay are polled until they read back; other replies are checked at once.
TEST(StatisticsServer, EnableSnapshotAndRead) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.calibrated = true});
    ASSERT_TRUE(server.ready());
    ferrant::test::ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CW 4500,4700,4900\n"));
    ASSERT_TRUE(client.send(":SYSTem:LASer:ENable 1\n"));
    // Repeats the query until the reply holds four numbers, three axes and the magnitude; fewer
    // would leave nothing to compare the four means with.
    const std::vector<double> field = reply_numbers(client.query_until(
        ":MEASure:Efield:ALL?", [](const auto& r) { return reply_numbers(r).size() == 4; }, 15000));
    ASSERT_EQ(field.size(), 4u) << server.process().stderr_text();
    EXPECT_EQ(client.query(":STATistics:MEAN:X?"), "NAN");

    ASSERT_TRUE(client.send(":STATistics:ENable 1\n"));
    EXPECT_EQ(client.query_until(
                  ":STATistics:ENable?", [](const auto& r) { return r == "1"; }, 5000),
              "1");
    // Enabling alone gives no result to read: the count stays 0 until a snapshot is requested, and
    // then becomes 1.
    EXPECT_EQ(client.query(":STATistics:COUnt?"), "0");
    ASSERT_TRUE(client.send(":STATistics:SNAPshot\n"));
    EXPECT_EQ(client.query_until(
                  ":STATistics:COUnt?", [](const auto& r) { return r == "1"; }, 5000),
              "1");
    const std::vector<double> mean = reply_numbers(client.query(":STATistics:MEAN:ALL?"));
    ASSERT_EQ(mean.size(), 4u);
    // Axes within half a 0.005-dB bin; the magnitude's bins are twice as wide.
    for (int a = 0; a < 4; ++a)
        EXPECT_NEAR(20 * std::log10(mean[a] / field[a]), 0, a < 3 ? 0.003 : 0.0055) << "axis " << a;
    // A constant field puts a channel's samples into a single bin, so the deviation is exactly 0
    // and can be compared as text.
    EXPECT_EQ(client.query(":STATistics:SDEViation:ALL?"), "0,0,0,0");
    EXPECT_GT(reply_numbers(client.query(":STATistics:SAMples?")).at(0), 0);

    const std::vector<double> offset = reply_numbers(client.query(":STATistics:HISTogram:OFFset?"));
    const std::vector<double> size = reply_numbers(client.query(":STATistics:HISTogram:SIZe?"));
    ASSERT_EQ(offset.size(), 1u);
    ASSERT_EQ(size.size(), 1u);
    // Sent without waiting for a text reply, because the answer is binary and starts with its own
    // length in 4 bytes.
    ASSERT_TRUE(client.send(":STATistics:BINary?\n"));
    const std::optional<std::string> count = client.read_bytes(4, 5000);
    ASSERT_TRUE(count);
    const uint32_t bytes = RecordReader(*count).u32();
    // The record has a fixed part of 108 bytes and 84 bytes for each bin, so 2 bins make 108 + 168
    // = 276.
    EXPECT_EQ(bytes, 108 + 84 * size[0]);
    // Two bytes follow the announced length. Reading them here keeps them out of the reply to the
    // next text query.
    const std::optional<std::string> chunk = client.read_bytes(bytes + 2, 5000);
    ASSERT_TRUE(chunk);
    RecordReader r(*chunk);
    EXPECT_EQ(r.i32(), 7);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.u32(), size[0]);
    EXPECT_EQ(r.i32(), offset[0]);

    ASSERT_TRUE(client.send(":STATistics:ENable 0\n"));
    EXPECT_EQ(client.query_until(
                  ":STATistics:ENable?", [](const auto& r) { return r == "0"; }, 5000),
              "0");
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace

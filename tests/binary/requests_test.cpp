// The one-character requests over TCP from the server program: their framing and line
// end, which inputs count as one, and the status chunks of virtual units.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/record_reader.h"
#include "tests/support/virtual_unit_server.h"

namespace {

using ferrant::test::RecordReader;
using ferrant::test::VirtualUnitServer;

TEST(BinaryRequests, WithoutUnits) {
    VirtualUnitServer server(FERRANT_SERVER_BINARY, {.connect = false});
    ASSERT_TRUE(server.ready());
    auto& client = server.client();
    const std::string empty("\0\0\0\0\r\n", 6);
    for (const char* request : {"0\n", "0;", "1\n", "2\n", "3;"}) {
        ASSERT_TRUE(client.send(request));
        EXPECT_EQ(client.read_bytes(6), empty) << request;
    }
    // Anything longer is a command for the parser, which does not know it.
    for (const char* command : {"00\n", "0\r\n", "4\n"}) {
        ASSERT_TRUE(client.send(command));
        EXPECT_EQ(client.query(":SYST:ERR?").value_or("").substr(0, 4), "-113") << command;
    }
    EXPECT_EQ(client.query(":SYST:ERR:COUN?"), "0");
}

TEST(BinaryRequests, StatusChunksOfTwoVirtualUnits) {
    VirtualUnitServer server(FERRANT_SERVER_BINARY);
    ASSERT_TRUE(server.ready());
    auto& client = server.client();
    ASSERT_TRUE(client.send(":VIRT:CON 8\n"));
    ASSERT_TRUE(client.send("0\n"));
    const std::optional<std::string> reply = client.read_bytes(862);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->substr(860), "\r\n");
    RecordReader r(*reply);
    EXPECT_EQ(r.u32(), 2u);
    for (int serial : {7, 8}) {
        RecordReader chunk(*reply, r.pos());
        EXPECT_EQ(chunk.u32(), 424u);
        EXPECT_EQ(chunk.i32(), serial);
        r.skip(428);
    }
    EXPECT_EQ(client.query("*IDN?").value_or("").substr(0, 17), "CORVELLA,Ferrant,");
}

}  // namespace

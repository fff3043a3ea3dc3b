// A virtual unit in the real server program, over TCP, with an empty simulated bus.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/running_server.h"

namespace {

TEST(VirtualServer, ConnectedUnitIsListed) {
    ferrant::test::TempDir bus;
    bus.write("empty.bus", "");
    ferrant::test::RunningServer server(
        FERRANT_SERVER_BINARY, "", {}, {"FERRANT_FTDI=sim:" + (bus.path() / "empty.bus").string()});
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    auto client = server.client();
    ASSERT_TRUE(client->connected());
    EXPECT_EQ(client->query(":VIRTual:CISerial?"), "NAN");
    ASSERT_TRUE(client->send(":VIRTual:CONnect 7\n"));
    EXPECT_EQ(client->query(":VIRTual:CISerial?"), "7");
    // The client addresses the new unit: its settings answer.
    EXPECT_EQ(client->query(":VIRTual:FPSerial?"), "1");
    client->send("*EXIT\n");
    EXPECT_EQ(server.process->wait_exit(20000), 0);
}

}  // namespace

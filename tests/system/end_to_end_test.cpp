// The laser of a virtual unit switched on over TCP in the server program: the probe
// comes on-line after the simulated start-up.
#include <gtest/gtest.h>

#include "tests/support/virtual_unit_server.h"

namespace {

TEST(SystemServer, VirtualProbeComesOnLineAfterLaserEnable) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY);
    ASSERT_TRUE(server.ready());
    ferrant::test::ScpiClient& client = server.client();
    EXPECT_EQ(client.query(":SYSTem:CISerial?"), "7");
    EXPECT_EQ(client.query(":SYSTem:LASer:RDY?"), "0");
    ASSERT_TRUE(client.send(":SYSTem:LASer:ENable 1\n"));
    EXPECT_EQ(client.query(":SYSTem:LASer:ENable?"), "1");
    // The start-up takes 2 s of the unit's own time.
    EXPECT_EQ(client.query_until(
                  ":SYSTem:LASer:RDY?", [](const auto& r) { return r != "0"; }, 10000),
              "1");
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0);
}

}  // namespace

// A virtual unit in the real server program, over TCP, with an empty simulated bus.
#include <gtest/gtest.h>

#include "tests/support/virtual_unit_server.h"

namespace {

TEST(VirtualServer, ConnectedUnitIsListed) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.connect = false});
    ASSERT_TRUE(server.ready());
    ferrant::test::ScpiClient& client = server.client();
    EXPECT_EQ(client.query(":VIRTual:CISerial?"), "NAN");
    ASSERT_TRUE(server.connect_unit());
    EXPECT_EQ(client.query(":VIRTual:CISerial?"), "7");
    // The client addresses the new unit: its settings answer.
    EXPECT_EQ(client.query(":VIRTual:FPSerial?"), "1");
    EXPECT_EQ(server.exit(), 0);
}

}  // namespace

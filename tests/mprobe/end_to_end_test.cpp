// Multi-probe sets of virtual units over TCP from the server program: a set defined by
// unit serials answers in its order, and a unit that disconnects leaves its positions
// empty while the set keeps its length.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/virtual_unit_server.h"

namespace {

TEST(MProbeServer, ADisconnectedUnitLeavesItsPositionsEmpty) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY, {.unit = 7});
    ASSERT_TRUE(server.ready());
    ferrant::test::ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":VIRTual:CONnect 8\n"));
    EXPECT_EQ(client.query_until(
                  ":SYSTem:CISerial? 0",
                  [](const std::optional<std::string>& r) { return r == "7,8"; }, 15000),
              "7,8");
    ASSERT_TRUE(client.send(":MProbe:SETCi 2,8,7,8\n"));
    EXPECT_EQ(client.query(":MProbe:SETS?"), "2");
    EXPECT_EQ(client.query(":MProbe:CISerial? 2"), "8,7,8");
    EXPECT_EQ(client.query(":MProbe:CISerial? 1"), "NAN");
    // No statistics were collected: the combined queries have nothing to combine.
    EXPECT_EQ(client.query(":MProbe:TPStat:X? MAX,MAX,0,2"), "NAN");

    ASSERT_TRUE(client.send(":VIRTual:DISConnect\n"));  // the client's unit, 7
    EXPECT_EQ(client.query_until(
                  ":MProbe:CISerial? 2",
                  [](const std::optional<std::string>& r) { return r != "8,7,8"; }, 15000),
              "8,NAN,8");
    EXPECT_EQ(client.query(":MProbe:SETS?"), "2");
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0) << server.process().stderr_text();
}

}  // namespace

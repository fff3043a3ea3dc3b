// A virtual unit in the real server program, over TCP, with an empty simulated bus.
#include <gtest/gtest.h>

#include <string>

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

// A refused command changes nothing, and the client that sent it finds out why in the
// queue: an empty parameter would otherwise hand the next value to the wrong reader (a
// selector taken as a wait limit), and a refused file name was only logged.
TEST(VirtualServer, RefusedParametersAreToldToTheClient) {
    ferrant::test::VirtualUnitServer server(FERRANT_SERVER_BINARY);
    ASSERT_TRUE(server.ready());
    ferrant::test::ScpiClient& client = server.client();
    ASSERT_TRUE(client.send(":TRIGger:LENgth 2000\n"));
    const std::string missing = "-109,\"Missing parameter\"";
    for (const char* command : {":TRIGger:LENgth ,500", ":TRIGger:LENgth 700,",
                                ":TRIGger:LENgth 700,,0", ":TRIGger:DONE? ,1025"}) {
        ASSERT_TRUE(client.send(std::string(command) + "\n"));
        EXPECT_EQ(client.query(":SYSTem:ERRor?"), missing) << command;
        EXPECT_EQ(client.query(":TRIGger:LENgth?"), "2000") << command;
    }
    const std::string illegal = "-224,\"Illegal parameter value\"";
    for (const char* command : {":STReam:PREfix \"../x\"", ":VIRTual:LIST:FILE \"../list.bin\""}) {
        ASSERT_TRUE(client.send(std::string(command) + "\n"));
        EXPECT_EQ(client.query(":SYSTem:ERRor?"), illegal) << command;
    }
    EXPECT_EQ(client.query(":STReam:PREfix?"), "stream");
    EXPECT_EQ(client.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_EQ(server.exit(), 0);
}

}  // namespace

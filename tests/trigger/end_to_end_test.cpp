// A virtual unit's trigger record over TCP from the server program: armed at once,
// forced, waited for and counted, with its settings read back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/running_server.h"

namespace {

TEST(TriggerServer, ForcedRecordOfAVirtualUnit) {
    ferrant::test::TempDir dirs;
    dirs.write("empty.bus", "");
    // The bus file is empty, so the virtual unit connected below is the only one to answer.
    ferrant::test::RunningServer server(
        FERRANT_SERVER_BINARY, "", {},
        {"FERRANT_FTDI=sim:" + (dirs.path() / "empty.bus").string()});
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    auto client = server.client();
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->send(":VIRTual:CONnect 7\n"));
    ASSERT_TRUE(client->send(":SYSTem:LASer:ENable 1\n"));
    // The server is a process of its own and runs on real time, so the laser is polled every 100
    // ms for up to 15 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (client->query(":SYSTem:LASer:RDY?") != "1" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(client->send(":TRIGger:LENgth 2000\n"));
    EXPECT_EQ(client->query(":TRIGger:STATe?"), "IDLE");
    ASSERT_TRUE(client->send(":TRIGger:ARM\n"));
    EXPECT_EQ(client->query(":TRIGger:STATe?"), "ARMED");
    EXPECT_EQ(client->query(":TRIGger:COUnt?"), "0");
    ASSERT_TRUE(client->send(":TRIGger:FORce\n"));
    // The query itself waits, for at most 2 s, while the server's own acquisition fills the forced
    // record.
    EXPECT_EQ(client->query(":TRIGger:STATe? 2"), "DONE");
    EXPECT_EQ(client->query(":TRIGger:COUnt?"), "1");
    EXPECT_EQ(client->query(":TRIGger:FLENght?"), "2000");
    EXPECT_EQ(client->query(":TRIGger:PROgress?"), "2000");
    // The commands sent above give no reply, so an empty error queue is what shows that they were
    // accepted.
    EXPECT_EQ(client->query(":SYSTem:ERRor?"), "0,\"No error\"");
    client->send("*EXIT\n");
    EXPECT_EQ(server.process->wait_exit(20000), 0) << server.process->stderr_text();
}

}  // namespace

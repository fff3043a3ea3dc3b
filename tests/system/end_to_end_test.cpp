// The laser of a virtual unit switched on over TCP in the server program: the probe
// comes on-line after the simulated start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/running_server.h"

namespace {

TEST(SystemServer, VirtualProbeComesOnLineAfterLaserEnable) {
    ferrant::test::TempDir bus;
    bus.write("empty.bus", "");
    ferrant::test::RunningServer server(
        FERRANT_SERVER_BINARY, "", {}, {"FERRANT_FTDI=sim:" + (bus.path() / "empty.bus").string()});
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    auto client = server.client();
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->send(":VIRTual:CONnect 7\n"));
    EXPECT_EQ(client->query(":SYSTem:CISerial?"), "7");
    EXPECT_EQ(client->query(":SYSTem:LASer:RDY?"), "0");
    ASSERT_TRUE(client->send(":SYSTem:LASer:ENable 1\n"));
    EXPECT_EQ(client->query(":SYSTem:LASer:ENable?"), "1");
    // The start-up takes 2 s of the unit's own time.
    std::optional<std::string> ready;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ready = client->query(":SYSTem:LASer:RDY?")) == "0" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ready, "1");
    EXPECT_EQ(client->query(":SYSTem:ERRor?"), "0,\"No error\"");
    client->send("*EXIT\n");
    EXPECT_EQ(server.process->wait_exit(20000), 0);
}

}  // namespace

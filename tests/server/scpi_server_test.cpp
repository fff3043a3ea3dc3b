// The server's parser contexts in-process: the command table's order, events queued for
// TCP clients, and *RST handing the reload to main.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/link/vexa.h"
#include "server/scpi/error_push.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"
#include "tests/support/fake_clock.h"

namespace {

class ScpiServer : public ::testing::Test {
protected:
    void SetUp() override {
        init_tcp_com_VexaList_structure(&list);
        scpi_init_contexts(list);
        currentHandle = kConsoleHandle;
    }
    void TearDown() override { init_tcp_com_VexaList_structure(nullptr); }
    static std::string run(scpi::Context& ctx, const char* command) {
        ::testing::internal::CaptureStdout();
        scpi::Parse(ctx, command);
        return ::testing::internal::GetCapturedStdout();
    }
    vexa_list_t list;
};

// The first match wins, so the families stand in a fixed order.
TEST_F(ScpiServer, CommandTableOrder) {
    const std::vector<std::string> expected = {
        "*CLS", "*ESE", "*ESE?", "*ESR?", "*IDN?", "*OPC", "*OPC?", "*RST", "*SRE", "*SRE?", "*STB?", "*TST?",
        "*WAI", "*EXIT", ":SYSTem:ERRor[:NEXT]?", ":SYSTem:ERRor:COUNt?",
        // VIRTual
        ":VIRTual:CISerial?", ":VIRTual:CONnect", ":VIRTual:DISConnect", ":VIRTual:FPSerial",
        ":VIRTual:FPSerial?", ":VIRTual:TEMPerature", ":VIRTual:TEMPerature?", ":VIRTual:ADCTemperature",
        ":VIRTual:ADCTemperature?", ":VIRTual:VOLTage", ":VIRTual:VOLTage?", ":VIRTual:ACCeleration",
        ":VIRTual:ACCeleration?", ":VIRTual:CW", ":VIRTual:CW?", ":VIRTual:NOIse", ":VIRTual:NOIse?",
        ":VIRTual:PULse", ":VIRTual:PULse?", ":VIRTual:ELIST", ":VIRTual:ELIST?", ":VIRTual:LIST",
        ":VIRTual:LIST:FILE", ":VIRTual:LIST:ALTER", ":VIRTual:LIST?", ":VIRTual:LCNt?", ":VIRTual:LCLear",
    };
    std::vector<std::string> patterns;
    for (const scpi::CommandRow& row : scpi_commands()) patterns.emplace_back(row.pattern);
    EXPECT_EQ(patterns, expected);
}

TEST_F(ScpiServer, EventsReachOnlyTheClientsQueue) {
    std::thread acquisition([] { add_error_to_error_queue("CI 12 laser time-out"); });
    acquisition.join();
    EXPECT_EQ(run(scpi_context_terminal, ":SYST:ERR:COUN?"), "0\r\n");
    EXPECT_EQ(run(scpi_context, ":SYST:ERR:COUN?"), "1\r\n");
    EXPECT_EQ(run(scpi_context, ":SYST:ERR?"), "-200,\"Execution error;CI 12 laser time-out\"\r\n");
    EXPECT_EQ(run(scpi_context_loop, "*IDN?").rfind("CORVELLA,Ferrant,1.2,", 0), 0u);
}

TEST_F(ScpiServer, ExitCommandSetsTheExitRequest) {
    EXPECT_EQ(run(scpi_context, "*EXIT"), "");
    EXPECT_EQ(list.exitRequest.load(), 1);
}

// *RST releases the list lock while main reloads, and takes it again before it returns.
TEST_F(ScpiServer, ResetWaitsForMainsReload) {
    ferrant::test::FakeClock clock;
    std::string out = "unset";
    std::thread command([&] {
        std::lock_guard lock(list.listLock);
        out = run(scpi_context, "*RST");
    });
    while (list.resetRequest.load() != 1) std::this_thread::yield();
    {
        std::lock_guard lock(list.listLock);  // main's reload needs the lock
        list.resetRequest = 0;
    }
    command.join();
    EXPECT_EQ(out, "");
}

TEST_F(ScpiServer, ResetWaitEndsOnTheExitRequest) {
    ferrant::test::FakeClock clock;
    std::thread command([&] {
        std::lock_guard lock(list.listLock);
        run(scpi_context, "*RST");
    });
    while (list.resetRequest.load() != 1) std::this_thread::yield();
    list.exitRequest = 1;
    command.join();
    EXPECT_EQ(list.resetRequest.load(), 1);
}

}  // namespace

// The server program end to end on a simulated bus: units of an older FPGA revision are
// programmed, listed in serial order and read; a virtual unit joins them over TCP; a
// laser time-out reaches the clients, the CSV log and the dialog program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reply_poller.h"
#include "tests/support/scpi_client.h"
#include "tests/support/server_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ferrant::test::free_port;
using ferrant::test::ReplyPoller;
using ferrant::test::ScpiClient;
using ferrant::test::ServerProcess;
using ferrant::test::TempDir;

const std::string kBinary = FERRANT_SERVER_BINARY;
constexpr const char* kDialog = "lib/vespran_gui/vespran_gui.exe";

// A unit with its laser ready and a probe sending frames in mode 2, slowly.
std::string ready_unit(int serial, int probe, const char* extra = "") {
    return "unit " + std::to_string(serial) +
           "\n  reg 5 0x02\n  reg 37 0x03\n  reg 38 2\n  reg 48 2\n  probe " +
           std::to_string(probe) + "\n  rate 100000\n" + extra;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Server {
    // `dialog`, when given, becomes the time-out dialog program.
    explicit Server(const std::string& busText, const std::vector<std::string>& args = {},
                    const std::vector<std::string>& env = {}, const std::string& dialog = "")
        : port(free_port()) {
        dir.write("units.bus", busText);
        if (!dialog.empty()) {
            dir.write(kDialog, dialog);
            fs::permissions(dir.path() / kDialog, fs::perms::owner_all);
        }
        // The program lives in bin/, so the dialog program's "../lib/" stays in the folder.
        process = std::make_unique<ServerProcess>(
            kBinary, dir, "port=" + std::to_string(port) + "\n", "bin/ferrant_server");
        std::vector<std::string> environment = env;
        environment.push_back("FERRANT_FTDI=sim:" + (dir.path() / "units.bus").string());
        started = process->start(args, environment) && process->wait_listening(port);
    }
    ~Server() { stop(); }
    // Asks the server to end; its exit code, nullopt when it does not end.
    std::optional<int> stop() {
        ScpiClient c;
        if (c.connect(port, 1000)) c.send("*EXIT\n");
        return process->wait_exit(20000);
    }
    TempDir dir;
    uint16_t port;
    std::unique_ptr<ServerProcess> process;
    bool started = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kPromptMs = 1000;  // slower here, and still far from a link's time-outs
#else
constexpr int64_t kPromptMs = 250;
#endif

constexpr const char* kTableHead =
    "+--------------Computer Interfaces Summary--------------+\n"
    "|Device#   |CI#         |Hardware Rev.  |CI-Firmware    |\n"
    "|----------+------------+---------------+---------------|\n";

TEST(Server, ProgramsListsAndReadsUnitsAndAddsAVirtualOne) {
    Server server(ready_unit(300, 301, "  revision 10519\n") +
                  ready_unit(200, 201, "  revision 10519\n"));
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    ServerProcess& p = *server.process;
    ASSERT_TRUE(p.wait_stderr(std::string(kTableHead) +
                                  "|0         |200         |Vexa 1.2       |10520          |\n"
                                  "|1         |300         |Vexa 1.2       |10520          |\n"
                                  "+-------------------------------------------------------+\n\n",
                              60000))
        << p.stderr_text();
    const std::string err = p.stderr_text();
    // Both were programmed, in the order of the device list.
    EXPECT_EQ(count_of(err, "Programming FPGA:"), 2u) << err;
    EXPECT_LT(err.find("\rCI #300  "), err.find("\rCI #200  ")) << err;
    EXPECT_TRUE(p.wait_stderr("CI #200   FP #201   on-line\t in mode 2\n")) << p.stderr_text();
    EXPECT_TRUE(p.wait_stderr("CI #300   FP #301   on-line\t in mode 2\n")) << p.stderr_text();

    ScpiClient c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(c.send(":VIRTual:CONnect 7\n"));
    EXPECT_TRUE(p.wait_stderr(std::string(kTableHead) +
                              "|0         |7   virtual |Vexa 1.2       |10520          |\n"
                              "|1         |200         |Vexa 1.2       |10520          |\n"
                              "|2         |300         |Vexa 1.2       |10520          |\n"))
        << p.stderr_text();
    EXPECT_EQ(c.query(":VIRTual:CISerial?"), "7");

    // The client addresses the unit that was first when it connected; select unit 7.
    ASSERT_TRUE(c.send(":SYSTem:CISerial 7\n"));
    EXPECT_EQ(c.query(":SYSTem:CISerial?"), "7");
    ASSERT_TRUE(c.send(":SYSTem:LASer:ENable 1\n"));
    EXPECT_EQ(c.query(":SYSTem:ERRor?"), "0,\"No error\"");
    EXPECT_TRUE(p.wait_stderr("CI #7     FP #1     on-line\t in mode 0\n")) << p.stderr_text();
    EXPECT_EQ(server.stop(), 0);
}

// Two units time out at once: each is reported to the clients and logged as CSV, and
// the dialog program starts once, as the second finds it still running.
TEST(Server, LaserTimeOutReachesClientsLogAndDialog) {
    const std::string timedOut = "  reg 5 0x06\n  reg 37 0x01\n  rate 10000\n";
    TempDir markDir;
    const fs::path mark = markDir.path() / "dialog.txt";
    Server server("unit 400\n" + timedOut + "unit 500\n" + timedOut, {"-d", "timeout"},
                  {"FERRANT_TEST_DIALOG_MARK=" + mark.string()},
                  "#!/bin/sh\necho started >> \"$FERRANT_TEST_DIALOG_MARK\"\nexec sleep 8\n");
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    ServerProcess& p = *server.process;

    ASSERT_TRUE(p.wait_stderr("CI #400\t FP Time-out error\n", 30000)) << p.stderr_text();
    ASSERT_TRUE(p.wait_stderr("CI #500\t FP Time-out error\n", 30000)) << p.stderr_text();
    EXPECT_TRUE(p.wait_stderr("DEBUG:400|0:open_timeout_dialog(), starting '" +
                              (server.dir.path() / "bin").string() +
                              "/../lib/vespran_gui/vespran_gui.exe'\n"))
        << p.stderr_text();
    EXPECT_TRUE(
        p.wait_stderr("DEBUG:500|0:open_timeout_dialog(), 'vespran_gui.exe' already running.\n"))
        << p.stderr_text();

    ScpiClient c;
    ASSERT_TRUE(c.connect(server.port));
    EXPECT_EQ(c.query(":SYSTem:ERRor?"), "-200,\"Execution error;CI #400\t FP Time-out error.\"");
    EXPECT_EQ(c.query(":SYSTem:ERRor?"), "-200,\"Execution error;CI #500\t FP Time-out error.\"");

    for (const char* serial : {"400", "500"}) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(server.dir.path() / "bin")) {
            if (e.path().filename().string().rfind(std::string("timeout_") + serial + "_", 0) ==
                0) {
                files.push_back(e.path());
            }
        }
        ASSERT_EQ(files.size(), 1u) << serial;
        std::ifstream in(files[0]);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, std::string("#CI_SN:") + serial);
    }

    std::string started;
    for (int i = 0; i < 200 && started.empty(); ++i) {
        std::ifstream in(mark);
        std::getline(in, started, '\0');
        if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(started, "started\n");
    EXPECT_EQ(server.stop(), 0);
}

// While a unit that never acknowledges a register write fails its start again and
// again, and a healthy one is found and started, every client is answered at once: no
// unit's start holds the list lock (a failing try used to freeze all clients for 3.5 s).
TEST(Server, ClientsAreAnsweredWhileAUnitFailsToStart) {
    using std::chrono::steady_clock;
    Server server(ready_unit(100, 101) + "unit 200\n  fault missing-ack\n");
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    ServerProcess& p = *server.process;
    ScpiClient c;
    ASSERT_TRUE(c.connect(server.port));
    const std::string tried = "ERROR:200|0:Vexa_WriteReg, FT_Read failed";
    int64_t longestMs = 0;
    const auto begin = steady_clock::now();
    // Until the failing unit's second try, the first after its back-off, has ended.
    while (count_of(p.stderr_text(), tried) < 2 && steady_clock::now() - begin < 30s) {
        const auto sent = steady_clock::now();
        ASSERT_TRUE(c.query("*IDN?", 10000).has_value()) << p.stderr_text();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - sent);
        longestMs = std::max<int64_t>(longestMs, took.count());
        std::this_thread::sleep_for(50ms);
    }
    const std::string err = p.stderr_text();
    EXPECT_EQ(count_of(err, tried), 2u) << err;
    EXPECT_LT(longestMs, kPromptMs) << err;
    EXPECT_EQ(count_of(err, "ERROR:200|0:Windows_VexaFindNew, CI did not start"), 1u) << err;
    EXPECT_EQ(count_of(err, "|200 "), 0u) << err;  // never in a unit table
    EXPECT_TRUE(p.wait_stderr("CI #100   FP #101   on-line\t in mode 2\n")) << p.stderr_text();
    EXPECT_EQ(c.query(":SYSTem:CISerial?"), "100");
    EXPECT_EQ(server.stop(), 0);
}

// The table that main prints once it has taken unit 200 off the list again.
constexpr const char* kOnly100 =
    "|0         |100         |Vexa 1.2       |10520          |\n"
    "+-------------------------------------------------------+\n";

// A unit whose burst and FIFO answers come short is taken off the list while clients go
// on: the extra client is answered at once all the time.
TEST(Server, ClientsAreAnsweredWhileAUnitWithShortReadsIsRemoved) {
    Server server(ready_unit(100, 101) + ready_unit(200, 201, "  fault short-read after 150\n"));
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    ServerProcess& p = *server.process;
    ReplyPoller idn(server.port);
    ASSERT_TRUE(idn.connected());
    ASSERT_TRUE(p.wait_stderr("ERROR:200|201:Vexa_Read", 30000)) << p.stderr_text();
    ASSERT_TRUE(p.wait_stderr(kOnly100, 10000)) << p.stderr_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_GE(idn.longest_ms(), 0) << "a reply never came";
    EXPECT_LT(idn.longest_ms(), kPromptMs) << p.stderr_text();
    ScpiClient c;
    ASSERT_TRUE(c.connect(server.port));
    EXPECT_EQ(c.query(":SYSTem:CISerial?"), "100");
    EXPECT_EQ(server.stop(), 0);
}

// A unit that stops acknowledging register writes: the command that writes one waits
// out the link's time-outs, and nothing after it waits, neither the next command for
// that unit nor another client while the unit is taken off the list.
TEST(Server, OnlyTheFirstCommandForAUnitThatStoppedAcknowledgingWaits) {
    using Clock = ReplyPoller::Clock;
    // Its start and the unit table's register writes take fewer than 20 transfers; it
    // makes about 100 a second after that.
    Server server(ready_unit(100, 101) + ready_unit(200, 201, "  fault missing-ack after 60\n"));
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    ServerProcess& p = *server.process;
    ASSERT_TRUE(p.wait_stderr("|1         |200         |Vexa 1.2       |10520          |\n", 30000))
        << p.stderr_text();
    std::this_thread::sleep_for(1500ms);
    ScpiClient c;
    ASSERT_TRUE(c.connect(server.port));
    ASSERT_TRUE(c.send(":SYSTem:CISerial 200\n"));
    ASSERT_EQ(c.query(":SYSTem:CISerial?"), "200");
    ReplyPoller idn(server.port);
    ASSERT_TRUE(idn.connected());

    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    const auto first = Clock::now();
    ASSERT_TRUE(c.send(":SYSTem:LASer:ENable 1\n"));
    ASSERT_TRUE(c.query("*IDN?", 10000).has_value());
    EXPECT_GE(ms_since(first), 2500);  // three read calls of 1 s for the acknowledge
    const auto after = Clock::now();
    ASSERT_TRUE(c.send(":SYSTem:LASer:ENable 0\n"));
    ASSERT_TRUE(c.query("*IDN?", 10000).has_value());
    EXPECT_LT(ms_since(after), kPromptMs);

    ASSERT_TRUE(p.wait_stderr(kOnly100, 10000)) << p.stderr_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_GE(idn.longest_ms(), 0) << "a reply never came";
    EXPECT_LT(idn.longest_ms(after), kPromptMs) << p.stderr_text();
    EXPECT_EQ(count_of(p.stderr_text(), "ERROR:200|201:Vexa_WriteReg, FT_Read failed"), 1u)
        << p.stderr_text();
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace

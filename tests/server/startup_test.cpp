// Start-up, configuration, launcher behaviour and the ways the server program ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "tests/support/running_server.h"

namespace fs = std::filesystem;
using ferrant::test::RunningServer;
using ferrant::test::ServerProcess;
using ferrant::test::TempDir;

namespace {

// Runs the built server binary as a child process and judges it from outside, by its stderr,
// stdout, exit code and TCP replies. RunningServer serves the cases that need a program already
// accepting clients, while ServerProcess drives those where it ends early, uses its default port
// or only launches another program. The fatal cases depend on order: the output or prompt has to
// be awaited before stdin is used, and the exit code comes last. Parameterized suites repeat one
// sequence over several ini texts, signals or program names.
const std::string kBinary = FERRANT_SERVER_BINARY;

TEST(Startup, PrintsBannerAndSummaryAndServes) {
    // The value column is 54 characters wide and the host has 60, so the summary keeps the first
    // 25 and the last 24 around " ... " (25 + 5 + 24 = 54). The 11 letters 'm' in the middle are
    // what has to vanish.
    const std::string host(60, 'h');
    RunningServer server(
        kBinary, "host=" + host.substr(0, 25) + std::string(11, 'm') + host.substr(0, 24) + "\n",
        {}, {"FERRANT_1.2_PATH=/opt/ferrant"});
    ASSERT_TRUE(server.started) << server.process->stderr_text();
    const std::string err = server.process->stderr_text();
    // rfind with position 0 matches at the start only, so the banner has to be the very first
    // output. The bit count is computed from this test's own pointer size, which requires test and
    // server to be built for the same word size.
    EXPECT_EQ(
        err.rfind("Ferrant 1.2 TCP Server, " + std::to_string(sizeof(void*) * 8) + " bit, built ",
                  0),
        0u)
        << err;
    EXPECT_NE(err.find("\nFerrant 1.2 Install Path: '/opt/ferrant'\n"), std::string::npos);
    EXPECT_NE(
        err.find(
            "Configuration file: '" + (server.dir.path() / "Ferrant_1.2.ini").string() +
            "'\n+----------------------------Configuration Summary----------------------------+\n"
            "|Name                  |Value                                                 |\n"
            "|----------------------+------------------------------------------------------|\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find("|HOST                  |" + host.substr(0, 25) + " ... " +
                       host.substr(0, 24) + "|\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("|PORT                  |" + std::to_string(server.port)),
              std::string::npos);
    // The blank after the digit ends the value, so 10 or 15 would not match.
    EXPECT_NE(err.find("|TIMEOUT_DIALOG        |1 "), std::string::npos);
    EXPECT_NE(err.find("Type \"h\" or \"h?\" for list of terminal shortcut commands.\n\n"),
              std::string::npos);
}

TEST(Startup, MissingIniFileMeansDefaults) {
    TempDir dir;
    // With nullopt instead of a text there is no ini file to find, and the port shown has to be
    // the built-in 10000.
    ServerProcess process(kBinary, dir, std::nullopt);
    ASSERT_TRUE(process.start());
    EXPECT_TRUE(process.wait_stderr(" not found, using defaults."));
    EXPECT_TRUE(process.wait_stderr("|PORT                  |10000 "));
}

TEST(Startup, DebugOptionReachesTheIniReader) {
    RunningServer server(kBinary, "", {"-d", "inifile"});
    ASSERT_TRUE(server.started);
    auto c = server.client();
    // *EXIT sends no reply, so the query has to run out its 200 ms. Waiting for the exit before
    // reading stdout ensures that the debug line has been written out.
    EXPECT_EQ(c->query("*EXIT", 200), std::nullopt);
    ASSERT_EQ(server.process->wait_exit(), 0);
    EXPECT_NE(server.process->stdout_text().find("DEBUG: work directory: '" +
                                                 server.process->program().string()),
              std::string::npos);
}

struct FatalCase {
    std::string ini;
    std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup. PrintToString escapes the line end,
// which keeps a case on one line in the test output.
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.ini);
}

class InvalidIni : public ::testing::TestWithParam<FatalCase> {};

// An invalid value ends the program with code 16, also when nobody can press a key.
TEST_P(InvalidIni, EndsTheProgramWithCode16) {
    TempDir dir;
    ServerProcess process(kBinary, dir, GetParam().ini);
    ASSERT_TRUE(process.start());
    ASSERT_TRUE(process.wait_stderr("Press ENTER key to exit.\n"));
    // End of file on stdin has to count as the key press; otherwise a server without a console
    // would hang at the prompt.
    process.close_stdin();
    EXPECT_EQ(process.wait_exit(), 16);
    // Joining message and prompt requires the message to be the last thing printed before the
    // prompt.
    EXPECT_NE(process.stderr_text().find(GetParam().message + "Press ENTER key to exit.\n"),
              std::string::npos)
        << process.stderr_text();
}

// The numeric cases sit just outside their ranges: 0 below 1 for the port, 256 above 255 for the
// COM port. The last value is well-formed text but names a directory that cannot be opened.
// Matching is by substring, so a message may omit the file name in front of it.
INSTANTIATE_TEST_SUITE_P(
    Values, InvalidIni,
    ::testing::Values(
        FatalCase{"port=0\n",
                  "configuration file 'Ferrant_1.2.ini': invalid PORT value (1-65535 allowed).\n"},
        FatalCase{"update_check=x\n", "invalid UPDATE_CHECK value (0 or 1 allowed).\n"},
        FatalCase{"com_port=256\n", "invalid COM_PORT value (1-255 allowed).\n"},
        FatalCase{"cal_path=/nonexistent/cal\n",
                  "Cannot open CAL_PATH directory '/nonexistent/cal'\n"}));

TEST(Fatal, WaitsForAKey) {
    TempDir dir;
    ServerProcess process(kBinary, dir, "port=0\n");
    ASSERT_TRUE(process.start());
    ASSERT_TRUE(process.wait_stderr("Press ENTER key to exit.\n"));
    // No exit code after 300 ms means the program is still waiting, as stdin is open but empty.
    // Only the line end written next lets it finish with 16.
    EXPECT_EQ(process.wait_exit(300), std::nullopt);
    process.write_stdin("\n");
    EXPECT_EQ(process.wait_exit(), 16);
}

TEST(Fatal, PortInUseEndsTheProgram) {
    RunningServer first(kBinary);
    ASSERT_TRUE(first.started);
    TempDir dir;
    ServerProcess second(kBinary, dir, "port=" + std::to_string(first.port) + "\n");
    ASSERT_TRUE(second.start());
    // Stdin is closed before the failure is awaited, so the key prompt meets end of file at once
    // and cannot block the exit.
    second.close_stdin();
    EXPECT_EQ(second.wait_exit(), 16);
    EXPECT_NE(second.stderr_text().find("make_socket() error: "), std::string::npos);
}

struct EndCase {
    int signal;
    std::string message;
    std::string stdoutText;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << "signal " << c.signal;
}

class ConsoleEvent : public ::testing::TestWithParam<EndCase> {};

TEST_P(ConsoleEvent, EndsCleanlyWithCode0) {
    RunningServer server(kBinary);
    ASSERT_TRUE(server.started);
    // The client connects before the signal, so that the shutdown has an open connection to close,
    // which the last check observes.
    auto c = server.client();
    ASSERT_TRUE(c->connected());
    server.process->signal(GetParam().signal);
    EXPECT_EQ(server.process->wait_exit(15000), 0);
    EXPECT_NE(server.process->stderr_text().find(GetParam().message), std::string::npos);
    EXPECT_NE(server.process->stdout_text().find(GetParam().stdoutText), std::string::npos);
    EXPECT_TRUE(c->closed_by_peer(1000));
}

// Signals take the place of console events: SIGINT for Ctrl-C and SIGTERM for closing the window.
// SIGQUIT, tested separately, is Ctrl-Break.
INSTANTIATE_TEST_SUITE_P(
    Signals, ConsoleEvent,
    ::testing::Values(EndCase{SIGINT, "\nInterrupted via Ctrl-C, exiting.\n", ""},
                      EndCase{SIGTERM,
                              "\nInterrupted via closing console window or END TASK, "
                              "exiting.\n",
                              "\nCtrl-Close event\n\n"}));

TEST(ConsoleEvent, CtrlBreakIsIgnored) {
    RunningServer server(kBinary);
    ASSERT_TRUE(server.started);
    // The default action of SIGQUIT ends a process, so surviving it shows that the server
    // overrides that action. The query afterwards shows that it also still serves.
    server.process->signal(SIGQUIT);
    EXPECT_EQ(server.process->wait_exit(300), std::nullopt);
    auto c = server.client();
    EXPECT_EQ(c->query("*TST?"), "0");
}

TEST(Exit, ExitCommandEndsWithCode0) {
    RunningServer server(kBinary);
    ASSERT_TRUE(server.started);
    auto c = server.client();
    ASSERT_TRUE(c->send("*EXIT\n"));
    EXPECT_EQ(server.process->wait_exit(), 0);
}

TEST(Reset, ReloadsTheIniFileBeforeAnswering) {
    RunningServer server(kBinary, "host=first\n");
    ASSERT_TRUE(server.started);
    // The new text repeats the port in use, so the reload changes the host alone.
    server.dir.write("Ferrant_1.2.ini", "port=" + std::to_string(server.port) + "\nhost=second\n");
    auto c = server.client();
    ASSERT_TRUE(c->send("*RST\n"));
    // This reply is the barrier: commands of one client run in order, so once "0" arrives the
    // reset is over and the new summary can be read without waiting.
    EXPECT_EQ(c->query("*TST?"), "0");
    const std::string err = server.process->stderr_text();
    EXPECT_NE(err.find("|HOST                  |second "), std::string::npos) << err;
}

// `name` is the path the server binary is started under, `gui` the program it then has to launch
// in place of serving.
struct LauncherCase {
    std::string name;
    std::string gui;
};

void PrintTo(const LauncherCase& c, std::ostream* os) {
    *os << c.name;
}

class Launcher : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(Launcher, StartsTheGuiProgramAndEnds) {
    TempDir dir;
    const std::string gui = GetParam().gui;
    const fs::path script = dir.path() / "lib" / gui / (gui + ".exe");
    // A shell script poses as the GUI program. It puts its marker next to itself through $0, so
    // the result does not depend on the working directory it is started in.
    dir.write("lib/" + gui + "/" + gui + ".exe",
              "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n");
    fs::permissions(script, fs::perms::owner_all);
    ServerProcess process(kBinary, dir, "port=1\n", GetParam().name);
    ASSERT_TRUE(process.start());
    EXPECT_EQ(process.wait_exit(), 0);
    EXPECT_EQ(process.stdout_text(), "Starting \\lib\\" + gui + "\\" + gui + ".exe.\n");
    const fs::path marker = script.parent_path() / "marker";
    // The launcher may end before the script has run, so the marker is polled for up to 200 * 10
    // ms = 2 s.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(marker));
    // The banner and the configuration summary go to stderr, so an empty stderr shows that the
    // launcher ended without reaching them.
    EXPECT_EQ(process.stderr_text(), "");
}

// In the last case the directory name contains the other program's name, so the choice has to rest
// on the final path component alone.
INSTANTIATE_TEST_SUITE_P(Names, Launcher,
                         ::testing::Values(LauncherCase{"bin/Vespran.exe", "vespran_gui"},
                                           LauncherCase{"bin/Orbelin.exe", "orbelin_gui"},
                                           LauncherCase{"Vespran.exe.d/Orbelin.exe",
                                                        "orbelin_gui"}));

}  // namespace

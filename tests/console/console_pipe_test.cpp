// The console of the real server program on a pipe, as scripts and tests feed it:
// replies on standard output, and the server going on after the end of the input.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/running_server.h"

namespace {

using ferrant::test::RunningServer;

const std::string kBinary = FERRANT_SERVER_BINARY;

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until standard output holds `what` `count` times.
bool wait_stdout(const RunningServer& server, const std::string& what, size_t count = 1) {
    for (int i = 0; i < 750; ++i) {
        if (occurrences(server.process->stdout_text(), what) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ConsolePipe, LinesRunAndTheServerOutlivesTheInput) {
    RunningServer server(kBinary);
    ASSERT_TRUE(server.started);
    // LF, CR LF and ';' all end a line; CR LF is one line end, not an empty line too.
    server.process->write_stdin("*IDN?\n*TST?\r\n*TST?;*TST?\n");
    EXPECT_TRUE(wait_stdout(server, "0\r\n", 3)) << server.process->stdout_text();
    EXPECT_EQ(server.process->stdout_text().rfind("CORVELLA,Ferrant,1.2,", 0), 0u)
        << server.process->stdout_text();

    // A loop started from the input keeps running after its end.
    server.process->write_stdin("l100 *TST?\n");
    EXPECT_TRUE(server.process->wait_stderr("Starting query loop, press ENTER to quit.\n"));
    server.process->close_stdin();
    const size_t before = occurrences(server.process->stdout_text(), "0\r\n");
    EXPECT_TRUE(wait_stdout(server, "0\r\n", before + 3)) << server.process->stdout_text();

    auto c = server.client();
    EXPECT_EQ(c->query("*TST?"), "0");
    EXPECT_EQ(server.process->stderr_text().find("Press ENTER key to exit."), std::string::npos);
    // The console joins the loop on the way out.
    ASSERT_TRUE(c->send("*EXIT\n"));
    EXPECT_EQ(server.process->wait_exit(), 0);
}

TEST(ConsolePipe, OverlongLineIsDroppedAndTheNextLineRuns) {
    RunningServer server(kBinary);
    ASSERT_TRUE(server.started);
    server.process->write_stdin(std::string(5000, 'a') + "\n*TST?\n");
    EXPECT_TRUE(server.process->wait_stderr(
        "SCPI ERROR: maximum Command buffer length exceeded. Command will not be "
        "parsed. \nWaiting for NEWLINE to continue."));
    EXPECT_TRUE(wait_stdout(server, "0\r\n")) << server.process->stdout_text();
    EXPECT_EQ(server.process->stderr_text().find("Last Command \"aaaa"), std::string::npos);
}

}  // namespace

// The driver's client socket against a scripted peer on the loopback interface: reply
// framing, stale bytes, the bounded waits and the error texts.
#include "drivers/talvor/client_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drivers/reply_limit.h"
#include "platform/gui/window.h"
#include "platform/net/socket.h"
#include "platform/win/string_table.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/server_process.h"

namespace ferrant::talvor {
namespace {

using test::PeerStep;
using test::ScriptedPeer;
using Clock = std::chrono::steady_clock;

int64_t elapsed_ms(Clock::time_point since) {
    // The cast cuts off part milliseconds, so a wait of 4999.9 ms counts as 4999 and cannot pass a
    // check for 5000.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

double cpu_seconds() {
    rusage usage{};
    // Counts the calling thread alone; work done on other threads of the process does not enter
    // the figure.
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Answer {
    bool read = false;
    std::string reply, error;
    int64_t ms = 0;  // how long the read took
    bool open = false;
};

// Connects to `port`, sends one command and reads its reply.
Answer ask(uint16_t port) {
    Answer a;
    CClientSocket socket;
    EXPECT_TRUE(socket.Connect("127.0.0.1", port, nullptr));
    EXPECT_TRUE(socket.SendLine("X?"));
    const auto start = Clock::now();
    a.read = socket.ReadLine(a.reply, &a.error);
    a.ms = elapsed_ms(start);
    a.open = socket.IsOpen();
    return a;
}

TEST(ClientSocket, FramesTheReplyLine) {
    struct Case {
        const char* name;
        std::vector<PeerStep> answer;
        const char* reply;
    };
    // Leading blanks and quotes are stripped from the reply, but a minus sign belongs to the
    // number. The pauses make the pieces arrive apart, so a reply cannot be taken as complete
    // before its line end.
    const Case cases[] = {
        {"line", {test::send("1.25\r\n")}, "1.25"},
        {"line feed only", {test::send("1.25\n")}, "1.25"},
        {"blanks and quotes", {test::send(" \"'-1\r\n")}, "-1"},
        {"minus kept", {test::send("-1\r\n")}, "-1"},
        {"split before the line end",
         {test::send("12"), test::pause(300), test::send("\r\n")},
         "12"},
        {"split between CR and LF", {test::send("7\r"), test::pause(200), test::send("\n")}, "7"},
        {"second line dropped", {test::send("3\r\n4\r\n")}, "3"},
    };
    for (const Case& c : cases) {
        std::vector<PeerStep> script{test::receive_line()};
        script.insert(script.end(), c.answer.begin(), c.answer.end());
        // The next command is answered by its own reply, never by what came before.
        script.insert(script.end(), {test::receive_line(), test::send("next\r\n")});
        ScriptedPeer peer(script);
        CClientSocket socket;
        ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port(), nullptr)) << c.name;
        std::string reply;
        ASSERT_TRUE(socket.SendLine(":MEAS?")) << c.name;
        EXPECT_TRUE(socket.ReadLine(reply, nullptr)) << c.name;
        EXPECT_EQ(reply, c.reply) << c.name;
        // The peer sends the LF 200 ms after the CR. Waiting 300 ms makes sure it lies unread when
        // the next command goes out, where it must not pass for an empty reply.
        if (std::string_view(c.name) == "split between CR and LF")
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the LF is in
        ASSERT_TRUE(socket.SendLine("NEXT?")) << c.name;
        EXPECT_TRUE(socket.ReadLine(reply, nullptr)) << c.name;
        EXPECT_EQ(reply, "next") << c.name;
        socket.Close();
        // SendLine adds the CR LF itself; the commands are passed without one.
        EXPECT_EQ(peer.received(), ":MEAS?\r\nNEXT?\r\n") << c.name;
    }
}

TEST(ClientSocket, NoReplyTimesOutAfter5000MsWithoutSpinningAndCloses) {
    test::TempDir dir;
    dir.write("texts.txt", "283\tNo answer from %s\n");
    ASSERT_TRUE(platform::win::load_string_table(dir.path() / "texts.txt"));
    // The line of blanks never completes; the late reply must not reach the next command.
    ScriptedPeer peer(
        {test::receive_line(), test::send("  \r\n"), test::pause(5300), test::send("late\r\n")});
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port(), nullptr));
    ASSERT_TRUE(socket.SendLine(":SYST:ERR?"));
    // Both outputs matter on failure: the old text must be cleared, and the error filled from text
    // 283 with the host in place of %s.
    std::string reply = "old";
    std::string error;
    const auto start = Clock::now();
    const double cpu = cpu_seconds();
    EXPECT_FALSE(socket.ReadLine(reply, &error));
    EXPECT_GE(elapsed_ms(start), 5000);
    // About five seconds pass on the clock, but a blocked wait uses almost no processor time. A
    // loop that keeps asking for data would go far beyond half a second.
    EXPECT_LT(cpu_seconds() - cpu, 0.5);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(error, "No answer from 127.0.0.1");
    EXPECT_FALSE(socket.IsOpen());
    // The timeout closed the socket, so a new Connect is needed before the next command; that
    // keeps a late reply from being taken for its answer.
    EXPECT_FALSE(socket.SendLine("NEXT?"));
    // The tests below expect wordings that are not in this table.
    platform::win::unload_string_table();
}

TEST(ClientSocket, ConnectionClosedDuringTheReadFailsAtOnce) {
    ScriptedPeer peer({test::receive_line(), test::send("12"), test::close()});
    const Answer a = ask(peer.port());
    EXPECT_FALSE(a.read);
    EXPECT_LT(a.ms, 5000);
    EXPECT_EQ(a.error, "No reply from 127.0.0.1");
    EXPECT_FALSE(a.open);
}

// A peer that sends without a line end: the read ends at the reply limit or at the
// deadline, whichever comes first, and only a little more than the limit is ever taken.
TEST(ClientSocket, EndlessReplyEndsAtTheLimitOrTheDeadline) {
    const std::string block(64 * 1024, 'A');
    const size_t peer_limit = 4 * drivers::kMaxReplyBytes;
    {
        ScriptedPeer peer({test::receive_line(), test::flood(block, peer_limit)});
        const Answer a = ask(peer.port());
        EXPECT_FALSE(a.read);
        EXPECT_LT(a.ms, 5000);
        EXPECT_EQ(a.error, "No reply from 127.0.0.1");
        EXPECT_FALSE(a.open);
        EXPECT_LT(peer.flooded(), drivers::kMaxReplyBytes + 2 * block.size() + 16 * 1024 * 1024);
    }
    // Blanks are dropped as they come, so only the deadline can end this one; it is
    // looked at while the blocks keep coming (for about 4 s at this pace).
    test::FakeClock clock;
    const size_t blank_limit = 2047 * 4000;
    ScriptedPeer peer({test::receive_line(), test::flood(std::string(2047, ' '), blank_limit, 1)});
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        clock.advance_ms(kReplyTimeoutMs);
    });
    const Answer a = ask(peer.port());
    later.join();
    EXPECT_FALSE(a.read);
    EXPECT_LT(a.ms, 1500);
    EXPECT_FALSE(a.open);
    EXPECT_LT(peer.flooded(), blank_limit);
}

TEST(ClientSocket, WindowMessagesAreDispatchedWhileTheReplyIsAwaited) {
    namespace gui = platform::gui;
    gui::WindowClass window_class;
    window_class.name = "ReplyWaitProbe";
    ASSERT_TRUE(gui::register_class(window_class));
    gui::CreateParams params;
    params.class_name = "ReplyWaitProbe";
    const gui::Hwnd window = gui::create_window(params);
    ASSERT_NE(window, 0u);
    constexpr uint32_t kProbe = 0x0400;
    int64_t handled_ms = -1;
    const auto start = Clock::now();
    gui::set_window_proc(window, [&](gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) {
        if (msg == kProbe) handled_ms = elapsed_ms(start);
        return gui::default_window_proc(w, msg, wp, lp);
    });
    ScriptedPeer peer({test::receive_line(), test::pause(400), test::send("5\r\n")});
    ASSERT_TRUE(gui::post_message(window, kProbe));
    const Answer a = ask(peer.port());
    const int64_t replied_ms = elapsed_ms(start);
    EXPECT_TRUE(a.read);
    EXPECT_EQ(a.reply, "5");
    ASSERT_GE(handled_ms, 0);
    EXPECT_LT(handled_ms + 300, replied_ms);
    gui::destroy_window(window);
}

TEST(ClientSocket, ReadAckAcceptsOnlyAnAckLine) {
    struct Case {
        const char* answer;
        bool result;
        const char* error;
    };
    const Case cases[] = {
        {"ACK\r\n", true, ""},
        {"ack\n", true, ""},
        {" \"Ack\r\n", true, ""},
        {"ACKNOWLEDGED\r\n", false, "ACKNOWLEDGED"},
        {"-113, Undefined header\r\n", false, "-113, Undefined header"},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({test::receive_line(), test::send(c.answer)});
        CClientSocket socket;
        ASSERT_TRUE(socket.Connect("127.0.0.1", peer.port(), nullptr));
        std::string error;
        EXPECT_EQ(socket.SendAndCheckAck(":SYST:LAS:EN 1", &error), c.result) << c.answer;
        EXPECT_EQ(error, c.error) << c.answer;
        socket.Close();
        EXPECT_EQ(peer.received(), ":SYST:LAS:EN 1\r\n");
    }
    CClientSocket closed;
    std::string error;
    EXPECT_FALSE(closed.SendAndCheckAck("X", &error));
    EXPECT_FALSE(closed.ReadAck(&error));
}

TEST(ClientSocket, FailedConnectGivesText282AndLeavesNothingOpen) {
    // A port that nothing listens on: bound once, then released.
    auto listener = platform::net::make_listen_socket(0);
    ASSERT_GE(listener.fd, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);
    // The port must be released before the connect below, or the listener would take the
    // connection and there would be no refusal.
    platform::net::close_socket(listener.fd);

    CClientSocket socket;
    std::string error;
    EXPECT_FALSE(socket.Connect("127.0.0.1", port, &error));
    EXPECT_EQ(error, "Cannot connect to port " + std::to_string(port) +
                         " of 127.0.0.1: " + platform::net::error_text(ECONNREFUSED));
    EXPECT_FALSE(socket.IsOpen());
    // On a socket that never opened, sending and reading both return false, and the read accepts a
    // null error pointer.
    EXPECT_FALSE(socket.SendLine("X?"));
    std::string reply;
    EXPECT_FALSE(socket.ReadLine(reply, nullptr));
}

}  // namespace
}  // namespace ferrant::talvor

// The TCP face of the server: framing, replies, the error queue, client slots, and
// clients that read their replies late or never.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "server/scpi/tcp_com.h"
#include "tests/support/late_reader.h"
#include "tests/support/running_server.h"

using ferrant::test::LateReader;
using ferrant::test::RunningServer;
using ferrant::test::ScpiClient;
namespace net = ferrant::platform::net;

namespace {

const std::string kBinary = FERRANT_SERVER_BINARY;

// "CORVELLA,Ferrant,1.2,<Mmm dd yyyy>,<hh:mm:ss>"
bool is_idn(const std::string& line) {
    const std::string head = "CORVELLA,Ferrant,1.2,";
    if (line.rfind(head, 0) != 0 || line.size() != head.size() + 11 + 1 + 8) return false;
    const std::string time = line.substr(head.size() + 12);
    return line[head.size() + 11] == ',' && time[2] == ':' && time[5] == ':';
}

class TcpServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new RunningServer(kBinary);
        ASSERT_TRUE(server->started);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static RunningServer* server;
};
RunningServer* TcpServer::server = nullptr;

struct ReplyCase {
    std::string sent;
    std::vector<std::string> replies;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.sent);
}

class Framing : public TcpServer, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Framing, EveryCommandGetsItsOwnReplyLine) {
    auto c = server->client();
    ASSERT_TRUE(c->send("*CLS\n"));
    ASSERT_TRUE(c->send(GetParam().sent));
    for (const std::string& expected : GetParam().replies) {
        const auto line = c->read_line();
        ASSERT_TRUE(line.has_value()) << "waiting for " << expected;
        if (expected == "IDN") {
            EXPECT_TRUE(is_idn(*line)) << *line;
        } else {
            EXPECT_EQ(*line, expected);
        }
    }
    // Nothing more: the next query's reply comes next.
    EXPECT_EQ(c->query("*TST?"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Framing,
    ::testing::Values(
        ReplyCase{"*IDN?\r\n", {"IDN"}}, ReplyCase{"*IDN?\n", {"IDN"}},
        ReplyCase{"*TST?\r*IDN?\n", {"0", "IDN"}},  // a lone CR ends the first command
        ReplyCase{"*TST?;*IDN?\n", {"0", "IDN"}},
        ReplyCase{"*TST?\r\n\r\n\n*TST?\n", {"0", "0"}},  // empty commands answer nothing
        ReplyCase{"\x01\xff garbage\nsyst:err:coun?\n:SYSTem:ERRor?\n",
                  {"1", "-113,\"Undefined header;\x01\xff garbage\""}},
        ReplyCase{std::string("\0\0\0\n*TST?\n", 10), {"0"}},
        ReplyCase{"*IDN? 1\n:syst:err?\n", {"IDN", "-108,\"Parameter not allowed\""}}));

TEST_F(TcpServer, CommandSplitOverPacketsIsCompleted) {
    auto c = server->client();
    ASSERT_TRUE(c->send("*T"));
    EXPECT_EQ(c->read_line(200), std::nullopt);
    ASSERT_TRUE(c->send("ST?\n"));
    EXPECT_EQ(c->read_line(), "0");
}

TEST_F(TcpServer, UnknownCommandsFillTheQueueUpToOverflow) {
    auto c = server->client();
    ASSERT_TRUE(c->send("*CLS\n"));
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(c->send("NO:SUCH:CMD\n"));
    EXPECT_EQ(c->query(":SYSTem:ERRor:COUNt?"), "17");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c->query(":SYST:ERR?"), "-113,\"Undefined header;NO:SUCH:CMD\"");
    EXPECT_EQ(c->query(":SYST:ERR:NEXT?"), "-350,\"Queue overflow\"");
    EXPECT_EQ(c->query(":SYST:ERR?"), "0,\"No error\"");
    EXPECT_TRUE(server->process->wait_stderr(
        "\nSCPI ERROR: -113, \"Undefined header\", Last Command \"NO:SUCH:CMD\\n\"\n"));
}

// An overlong line is dropped with one report; the commands behind it still run.
TEST_F(TcpServer, OverlongLineIsDroppedUpToItsTerminator) {
    auto c = server->client();
    const std::string longLine(0x100000 + 100, 'A');
    ASSERT_TRUE(c->send(longLine));
    ASSERT_TRUE(c->send("AAAA\n*TST?\n"));
    EXPECT_EQ(c->read_line(), "0");
    ASSERT_TRUE(c->send(std::string(0x100000 + 5, 'B') + "\n*IDN?\n"));
    const auto line = c->read_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(is_idn(*line)) << *line;
    EXPECT_EQ(c->query("*TST?"), "0");
    EXPECT_TRUE(server->process->wait_stderr("SCPI ERROR: maximum command length exceeded."));
}

// A client that pipelines many commands cannot starve another one.
TEST_F(TcpServer, PipeliningClientDoesNotStarveOthers) {
    auto flood = server->client();
    auto other = server->client();
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "*TST?\n";
    ASSERT_TRUE(flood->send(many));
    EXPECT_EQ(other->query("*TST?"), "0");
    const std::string early = flood->read_all(0);
    size_t replies = 0;
    for (size_t p = early.find("0\r\n"); p != std::string::npos; p = early.find("0\r\n", p + 3))
        ++replies;
    EXPECT_LT(replies, 3000u);
    // Every request still gets exactly one reply.
    size_t total = replies;
    while (total < 3000) {
        const auto line = flood->read_line(5000);
        ASSERT_TRUE(line.has_value()) << total;
        ASSERT_EQ(*line, "0");
        ++total;
    }
}

TEST_F(TcpServer, ThirtyThirdClientIsRefused) {
    std::vector<std::unique_ptr<ScpiClient>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(server->client());
        ASSERT_EQ(clients.back()->query("*TST?"), "0") << i;
    }
    auto refused = server->client();
    EXPECT_EQ(refused->read_all(2000),
              "Vexa 1.2 maximum of 32 concurrent connections exceeded, connection refused.\n");
    EXPECT_TRUE(refused->closed_by_peer(1000));
    EXPECT_EQ(clients[31]->query("*TST?"), "0");
    clients[1]->close();
    EXPECT_TRUE(
        server->process->wait_stderr("Connection to 127.0.0.1 closed, 31 clients connected.\n"));
    EXPECT_EQ(clients[0]->query("*TST?"), "0");
    clients.clear();
    EXPECT_TRUE(
        server->process->wait_stderr("Connection to 127.0.0.1 closed, 0 clients connected.\n"));
}

// The log line of an error quotes the start of a long command only.
TEST_F(TcpServer, ErrorLineQuotesAtMostTheFirst200Characters) {
    auto c = server->client();
    const std::string command = "NO:SUCH:" + std::string(300, 'X');
    ASSERT_TRUE(c->send(command + "\n"));
    EXPECT_EQ(c->query("*TST?"), "0");
    EXPECT_TRUE(
        server->process->wait_stderr("\nSCPI ERROR: -113, \"Undefined header\", Last Command \"" +
                                     command.substr(0, 200) + "\"... (cut)\n"));
}

// Enough pipelined queries that their replies (about 6 MB) overflow the socket buffers
// on both ends; the register names of a virtual unit and *TST? alternate, so a lost,
// doubled or reordered reply shows.
constexpr int kPairs = 8000;
constexpr const char* kNamesQuery = ":SYSTem:REGister:NAMes?";
std::string pipelined_pairs() {
    std::string text;
    for (int i = 0; i < kPairs; ++i) text += std::string(kNamesQuery) + "\n*TST?\n";
    return text;
}

// A server on an empty simulated bus with one virtual unit; `names` its register names.
struct ServerWithUnit {
    ServerWithUnit() {
        bus.write("empty.bus", "");
        server = std::make_unique<RunningServer>(
            kBinary, "", std::vector<std::string>{},
            std::vector<std::string>{"FERRANT_FTDI=sim:" + (bus.path() / "empty.bus").string()});
        if (!server->started) return;
        auto c = server->client();
        c->send(":VIRTual:CONnect 7\n");
        names = c->query(kNamesQuery).value_or("");
    }
    ferrant::test::TempDir bus;
    std::unique_ptr<RunningServer> server;
    std::string names;
};

// A late client and another doing round trips beside it.
class TcpLateReader : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(s.server->started);
        ASSERT_GT(s.names.size(), 100u) << s.names;
        ASSERT_TRUE(late.connected);
        ASSERT_EQ(other->query("*TST?"), "0");
        late.send_in_background(pipelined_pairs());
    }
    // Runs `side` on a thread of its own while the other client does round trips, which
    // must all be answered without waiting long. Blocked on the late client, one would
    // wait as long as that client pauses, but too few times to move the 99th percentile,
    // so the slowest one counts.
    void round_trips_beside(const std::function<void()>& side) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            side();
            done = true;
        });
        int bad = 0;
        const std::vector<double> ms = ferrant::test::round_trips_ms_until(
            [&] { return other->query("*TST?") == "0"; }, done, bad);
        t.join();
        EXPECT_EQ(bad, 0);
        ASSERT_FALSE(ms.empty());
        EXPECT_LT(ms.back(), kSendTimeoutMs / 4)
            << ms.size() << " round trips, p99 " << ferrant::test::percentile99(ms);
    }
    ServerWithUnit s;
    LateReader late{s.server->port};
    std::unique_ptr<ScpiClient> other = s.server->client();
};

// A client that drains its replies in bursts does not hold up the others' round trips,
// and still gets every reply, in order, once it reads.
TEST_F(TcpLateReader, BurstsDoNotStallOtherClients) {
    const std::string pair = s.names + "\r\n0\r\n";
    bool open = true;
    round_trips_beside([&] {
        // Pauses well inside the send time-out, then a burst of up to 1 MB.
        while (open && late.received.size() < pair.size() * kPairs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSendTimeoutMs / 2));
            open = late.read_burst(1024 * 1024, 200);
        }
    });
    EXPECT_TRUE(open);
    ASSERT_EQ(late.received.size(), pair.size() * kPairs);
    for (int i = 0; i < kPairs; ++i)
        ASSERT_EQ(late.received.compare(pair.size() * static_cast<size_t>(i), pair.size(), pair), 0)
            << i;
}

// A client that never reads is closed once its reply has not moved for the time-out;
// the others are served meanwhile.
TEST_F(TcpLateReader, ClientThatNeverReadsIsClosed) {
    bool closedForTimeOut = false;
    round_trips_beside([&] {
        closedForTimeOut = s.server->process->wait_stderr(
            "Connection to 127.0.0.1: reply not taken within 2000 ms, closing.\n", 30000);
    });
    EXPECT_TRUE(closedForTimeOut);
    EXPECT_TRUE(
        s.server->process->wait_stderr("Connection to 127.0.0.1 closed, 1 client connected.\n"));
    // What the server had sent is still there to read, then the connection ends.
    bool open = true;
    for (int i = 0; i < 3 && open; ++i) open = late.read_burst(SIZE_MAX, 5000);
    EXPECT_FALSE(open);
    EXPECT_EQ(other->query("*TST?"), "0");
}

TEST(TcpDump, DebugFlagsInAndOutShowTheTraffic) {
    RunningServer server(kBinary, "", {"-d", "in,out"});
    ASSERT_TRUE(server.started);
    auto c = server.client();
    EXPECT_EQ(c->query("*TST?"), "0");
    EXPECT_TRUE(server.process->wait_stderr("SCPI recv: \"*TST?\\n\"\n"));
    EXPECT_TRUE(server.process->wait_stderr("SCPI send: \"0"));
}

}  // namespace

// libTalvorProbe.so as the suite loads it: its start and inert state, test mode, the
// exports over the driver's own connection against a scripted peer, and the _VISA
// exports through a scripted link on the fake clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/reply_limit.h"
#include "platform/net/socket.h"
#include "platform/os/clock.h"
#include "platform/win/message_box.h"
#include "platform/win/string_table.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_peer.h"
#include "tests/talvordrv/driver_host.h"

namespace ferrant::talvor {
namespace {

namespace win = platform::win;
using test::PeerStep;
using test::ScriptedPeer;

constexpr unsigned kBoxType = 0x1030;  // OK, exclamation, system-modal
// A made-up handle: load() gives it to the driver and box() expects it back as the owner, which
// tells boxes the driver shows for the main window from those shown without an owner.
void* const kWindow = reinterpret_cast<void*>(0x4321);

// The box as the driver shows it once it has the main window. Boxes without that owner, such as
// the language error, are checked field by field in their tests instead.
win::MessageBoxCall box(const std::string& text) {
    return {reinterpret_cast<std::uintptr_t>(kWindow), text, "TalvorProbe", kBoxType};
}

void expect_boxes(const std::vector<win::MessageBoxCall>& expected, const char* context = "") {
    // Covers what was recorded since the last record_message_boxes(true), so a test that checks
    // boxes twice starts the record anew in between. Order counts, and a differing number ends the
    // helper before the loop could index past `expected`.
    auto got = win::recorded_message_boxes();
    ASSERT_EQ(got.size(), expected.size()) << context;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, expected[i].text) << context;
        EXPECT_EQ(got[i].caption, expected[i].caption) << context;
        EXPECT_EQ(got[i].type, expected[i].type) << context;
        EXPECT_EQ(got[i].owner, expected[i].owner) << context;
    }
}

// Magnitude, X, Y, Z as GetValue gives them.
void expect_values(const DriverEntries& d, const std::array<double, 4>& expected) {
    // An index that GetValue leaves alone comes back as -7, so a missing value cannot pass for an
    // expected one here.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.value(i), expected[size_t(i)]) << i;
}

std::string communication_box(uint16_t port) {
    return "Communication problem !!!\nIp: 127.0.0.1:" + std::to_string(port);
}

// A port that nothing listens on.
uint16_t free_port() {
    // Port 0 lets the system choose. getsockname then gives the chosen port in network byte order,
    // hence the ntohs, and closing the socket leaves that number without a listener.
    auto listener = platform::net::make_listen_socket(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
    platform::net::close_socket(listener.fd);
    return ntohs(address.sin_port);
}

class TalvorDriver : public testing::Test {
  protected:
    // Called from the test body and not from a SetUp, because the store texts differ from test to
    // test and must be written before the library is loaded.
    void load(const std::string& user = "", const std::string& machine = "") {
        host_ = std::make_unique<DriverHost>(user, machine);
        ASSERT_TRUE(host_->load());
        // A copy of bare function pointers into the library: they must not be called after host_
        // is reset, which unloads the driver.
        d = host_->entries;
        d.set_main_wnd(kWindow);
    }
    void TearDown() override { host_.reset(); }

    std::unique_ptr<DriverHost> host_;
    DriverEntries d;
};

TEST_F(TalvorDriver, UnknownLanguageShowsTheBoxAndLeavesTheExportsInert) {
    // Test mode is switched on as well, and there a read through a link would give 1. The zeros
    // below therefore show that the failed language load wins over test mode.
    load("[software\\Talvor]\nLangue=dword:00000002\nMODETEST=dword:00000001\n");
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Echec du chargement du module linguistique !");
    EXPECT_EQ(boxes[0].caption, "Erreur");
    EXPECT_EQ(boxes[0].type, win::MB_ICONERROR);
    // No owner, although load() has handed over kWindow by the time the box is looked at.
    EXPECT_EQ(boxes[0].owner, 0u);
    FakeLink link;
    EXPECT_EQ(d.read(&link, ""), 0);
    EXPECT_EQ(d.send(&link, "X"), 0);
    EXPECT_EQ(d.termination_visa(&link, "0"), 0);
    EXPECT_EQ(d.get_nb_values(), 0);
    // The exception among the exports tried here: it reports 1 even in the inert state.
    EXPECT_EQ(d.terminate(0, 0), 1);
    EXPECT_EQ(link.calls, 0);
}

TEST_F(TalvorDriver, TestModeAnswersWithoutTouchingTheLink) {
    load("[software\\Talvor]\nMODETEST=dword:00000001\n");
    // "_" is an address that gives the syntax box outside test mode. The empty box record at the
    // end shows that it is not even parsed here.
    FakeLink link("_");
    EXPECT_EQ(d.read(nullptr, ""), 0);  // a null link comes first
    EXPECT_EQ(d.read(&link, ""), 1);
    EXPECT_EQ(d.get_nb_values(), 4);
    // Fixed numbers, not a computed field: the magnitude of 10, 20, 30 would be about 37.4, not
    // 50.
    expect_values(d, {50.0, 10.0, 20.0, 30.0});
    // Indices run from 0 to 3; one outside that range leaves the caller's variable as it was.
    EXPECT_EQ(d.value(4), -7.0);
    EXPECT_EQ(d.value(-1), -7.0);
    EXPECT_EQ(d.read_y(&link, ""), 1);
    // A single-axis read puts its axis at index 0, where a full read has the magnitude: 20 is the
    // Y value from above.
    EXPECT_EQ(d.value(0), 20.0);
    for (auto* entry : {d.laser_on, d.laser_on_visa}) EXPECT_EQ(entry(&link, 0), 1);
    for (auto* entry : {d.send, d.set_mode_visa, d.check_trig_stat_visa})
        EXPECT_EQ(entry(&link, "1"), 1);
    // The exports that read no field set the count back to 0.
    EXPECT_EQ(d.get_nb_values(), 0);
    EXPECT_EQ(d.termination_visa(&link, "1"), 1);
    EXPECT_EQ(link.calls, 0);
    EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(TalvorDriver, ReadQueriesTheThreeAxesOverItsOwnConnection) {
    load();
    // Two rounds of X, Y and Z, one reply for each query: 3, 4, 12 for the full read and 1, 2, 5
    // for read_z.
    ScriptedPeer peer({test::receive_line(), test::send("3\r\n"), test::receive_line(),
                       test::send("4\r\n"), test::receive_line(), test::send("12\r\n"),
                       test::receive_line(), test::send("1\r\n"), test::receive_line(),
                       test::send("2\r\n"), test::receive_line(), test::send("5\r\n")});
    FakeLink link("127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(d.read(&link, ""), 1);
    EXPECT_EQ(d.get_nb_values(), 4);
    // The magnitude is computed by the driver: 9 + 16 + 144 = 169, whose root is exactly 13, so
    // comparing for equality works.
    expect_values(d, {13.0, 3.0, 4.0, 12.0});
    EXPECT_EQ(d.read_z(&link, ""), 1);  // the same connection
    // read_z still queries the three axes. Z = 5 goes to index 0, while index 1 holds the new X =
    // 1.
    EXPECT_EQ(d.value(0), 5.0);
    EXPECT_EQ(d.value(1), 1.0);
    EXPECT_EQ(d.terminate(0, 0), 1);
    const std::string axes = ":MEASure:Efield:X?\r\n:MEASure:Efield:Y?\r\n:MEASure:Efield:Z?\r\n";
    EXPECT_EQ(peer.received(), axes + axes);
    EXPECT_EQ(link.calls, 0);
    EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(TalvorDriver, ReadFailuresShowOneCommunicationBox) {
    load();
    // "NAN" holds no number: the failure keeps X and leaves the count at 4.
    ScriptedPeer peer(
        {test::receive_line(), test::send("3\r\n"), test::receive_line(), test::send("NAN\r\n")});
    FakeLink link("127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(d.read(&link, ""), 0);
    EXPECT_EQ(d.get_nb_values(), 4);
    EXPECT_EQ(d.value(1), 3.0);
    // The magnitude reads 0 and not 3: a read that fails at Y leaves no partial result there.
    EXPECT_EQ(d.value(0), 0.0);
    expect_boxes({box(communication_box(peer.port()))});
    d.terminate(0, 0);
    peer.received();

    // A line of nothing never completes and the wait ends after 5000 ms; that closes the
    // connection, so the next export connects again.
    win::record_message_boxes(true);
    ScriptedPeer silent({test::receive_line(), test::send("\r\n")});
    FakeLink silent_link("127.0.0.1:" + std::to_string(silent.port()));
    EXPECT_EQ(d.read(&silent_link, ""), 0);
    expect_boxes({box(communication_box(silent.port()))});
    // The read stops at the first axis that fails; Y and Z are not asked for.
    EXPECT_EQ(silent.received(), ":MEASure:Efield:X?\r\n");
    ScriptedPeer next({test::receive_line()});
    FakeLink next_link("127.0.0.1:" + std::to_string(next.port()));
    // No terminate() comes before this send. That it reaches the second peer shows that a timeout,
    // unlike a failed connect, does not block the next attempt.
    EXPECT_EQ(d.send(&next_link, "*CLS"), 1);
    d.terminate(0, 0);
    EXPECT_EQ(next.received(), "*CLS\r\n");
}

TEST_F(TalvorDriver, ReadFromAPeerThatNeverEndsTheLineFailsAndTheNextReadWorks) {
    load();
    const std::string block(64 * 1024, '7');
    ScriptedPeer flooding({test::receive_line(), test::flood(block, 4 * drivers::kMaxReplyBytes)});
    FakeLink flooding_link("127.0.0.1:" + std::to_string(flooding.port()));
    const int64_t start = platform::os::now_ms();
    EXPECT_EQ(d.read(&flooding_link, ""), 0);
    EXPECT_LT(platform::os::now_ms() - start, 5000);
    expect_boxes({box(communication_box(flooding.port()))});
    EXPECT_LT(flooding.flooded(), drivers::kMaxReplyBytes + 2 * block.size() + 16 * 1024 * 1024);

    win::record_message_boxes(true);
    ScriptedPeer healthy({test::receive_line(), test::send("3\r\n"), test::receive_line(),
                          test::send("4\r\n"), test::receive_line(), test::send("12\r\n")});
    FakeLink healthy_link("127.0.0.1:" + std::to_string(healthy.port()));
    EXPECT_EQ(d.read(&healthy_link, ""), 1);
    expect_values(d, {13.0, 3.0, 4.0, 12.0});
    EXPECT_TRUE(win::recorded_message_boxes().empty());
    d.terminate(0, 0);
    healthy.received();
}

TEST_F(TalvorDriver, AddressWithoutHostOrValidPortGivesTheSyntaxBox) {
    load();
    // Three texts without a colon, one without a host, and three ports outside 1 to 65535.
    for (const char* address : {"_", "localhost", "127.0.0.1", ":5025", "127.0.0.1:0",
                                "127.0.0.1:70000", "127.0.0.1:-1"}) {
        win::record_message_boxes(true);
        FakeLink link(address);
        EXPECT_EQ(d.read(&link, ""), 0) << address;
        EXPECT_EQ(d.send(&link, "*CLS"), 0) << address;
        // One box for each of the two calls, with no communication box after it. The second call
        // reports the same error again, so a bad address does not set the flag that a failed
        // connect leaves.
        expect_boxes({box("Syntax error\n SendToIP <IP>:<Port> <Command>"),
                      box("Syntax error\n SendToIP <IP>:<Port> <Command>")},
                     address);
    }
}

TEST_F(TalvorDriver, FailedConnectIsNotRetriedUntilTerminate) {
    load();
    const uint16_t port = free_port();
    FakeLink link("127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(d.read(&link, ""), 0);
    // A read that cannot connect shows this box alone, whereas a send shows the socket's own text
    // before it.
    expect_boxes({box(communication_box(port))});

    // Something listens now, but the flag of the failed attempt stands.
    auto listener = platform::net::make_listen_socket(port);
    ASSERT_GE(listener.fd, 0);
    ASSERT_EQ(platform::net::listen_socket(listener.fd, 1).value, 0);
    win::record_message_boxes(true);
    EXPECT_EQ(d.send(&link, "*CLS"), 0);
    auto boxes = win::recorded_message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "Warning");  // the system's text, no owner
    EXPECT_EQ(boxes[0].owner, 0u);
    EXPECT_EQ(boxes[2].text, communication_box(port));
    EXPECT_EQ(d.get_nb_values(), 0);
    platform::net::WaitEntry pending{.fd = listener.fd};
    // With a timeout of 0 this just looks: no connection is waiting at the listener, so the send
    // above did not even try to connect.
    EXPECT_EQ(platform::net::wait_sockets({&pending, 1}, 0).value, 0);

    // terminate() clears the flag, and the same send to the same address then goes through.
    EXPECT_EQ(d.terminate(0, 0), 1);
    EXPECT_EQ(d.send(&link, "*CLS"), 1);
    // Nobody accepts the connection. The system completes it in the listen backlog, and a send
    // waits for no reply, so it could already return 1.
    EXPECT_EQ(platform::net::wait_sockets({&pending, 1}, 1000).value, 1);
    platform::net::close_socket(listener.fd);
}

TEST_F(TalvorDriver, SendThatCannotConnectShowsTheSocketTextThenTheCommunicationBox) {
    // The English language table in the suite's library folder gives the socket's text.
    test::TempDir libraries;
    // An entry is its number, a tab and the text. The placeholders take the port, the host and the
    // system's error text, in that order.
    libraries.write("Lexmora.dll", "282\tNo connection to port %u of %s: %s\n");
    load("", "[software\\Talvor\\Directories]\nLibraries=sz:" + libraries.path().string() + "\n");
    const uint16_t port = free_port();
    FakeLink link("127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(d.send(&link, "*CLS"), 0);
    expect_boxes({box("No connection to port " + std::to_string(port) +
                      " of 127.0.0.1: " + platform::net::error_text(ECONNREFUSED)),
                  box(communication_box(port))});
    // The driver goes before the table whose texts it uses. Unloading the table keeps this text
    // from later tests, and the reset in TearDown then finds an empty pointer, which does no harm.
    host_.reset();
    platform::win::unload_string_table();
}

// Replies of a laser on the own connection: the enable query answered `enable`, then each
// ready query `ready` for `polls` polls.
std::vector<PeerStep> laser_script(const std::string& enable, const std::string& ready, int polls) {
    // Two lines are received before the first reply, because the enable command itself is not
    // answered, just the query after it. The enable query is answered once, so `enable` must be a
    // reply that ends that phase.
    std::vector<PeerStep> script{test::receive_line(), test::receive_line(), test::send(enable)};
    for (int i = 0; i < polls; ++i) {
        script.push_back(test::receive_line());
        script.push_back(test::send(ready));
    }
    return script;
}

TEST_F(TalvorDriver, LaserOnOverTheConnectionWaitsForEnableAndReady) {
    load();
    test::FakeClock clock;
    {
        ScriptedPeer peer(laser_script("1\r\n", "1\r\n", 1));
        FakeLink link("127.0.0.1:" + std::to_string(peer.port()));
        EXPECT_EQ(d.laser_on(&link, 0), 1);
        // Drops the connection to this peer, so that the next laser_on connects to the second one.
        d.terminate(0, 0);
        EXPECT_EQ(peer.received(),
                  ":SYSTem:LASer:ENable 1\r\n:SYSTem:LASer:ENable?\r\n:SYSTem:LASer:RDY?\r\n");
    }
    // Ready is answered 0 for the whole 40 s.
    ScriptedPeer peer(laser_script("1\r\n", "0\r\n", 201));
    FakeLink link("127.0.0.1:" + std::to_string(peer.port()));
    const int64_t start = platform::os::now_ms();
    EXPECT_EQ(d.laser_on(&link, 0), 0);
    EXPECT_GE(platform::os::now_ms() - start, 40000);
    // Leaves room for two more waits of 200 ms past the deadline.
    EXPECT_LT(platform::os::now_ms() - start, 40400);
    expect_boxes({box("Laser is not ready")});
    d.terminate(0, 0);
    peer.received();
}

TEST_F(TalvorDriver, LaserOnVisaPhasesAndDeadlines) {
    load();
    struct Case {
        const char* name;
        std::function<std::string(const std::string&, int)> answer;  // (query, poll)
        int result;
        std::vector<std::string> boxes;
        // Time on the fake clock, compared exactly: replies through FakeLink take none, so it is
        // the sum of the driver's own waits.
        int64_t elapsed_ms;
    };
    const std::string address = communication_box(5025);
    const Case cases[] = {
        {"ready at once", [](const std::string&, int) { return "1\n"; }, 1, {}, 0},
        {"enable after 3 polls",
         [](const std::string& q, int n) {
             // Polls 1 and 2 get 0 and poll 3 gets 1, which makes two waits of 200 ms, the 400
             // below.
             return q == ":SYSTem:LASer:ENable?" && n < 3 ? "0" : "1";
         },
         1,
         {},
         400},
        {"never enabled",
         [](const std::string&, int) { return "0"; },
         0,
         {"Cannot enable laser"},
         30000},
        {"never ready",
         [](const std::string& q, int) { return q == ":SYSTem:LASer:RDY?" ? "0" : "1"; },
         0,
         {"Laser is not ready"},
         40000},
        {"empty reply", [](const std::string&, int) { return ""; }, 0, {address}, 0},
        {"no number", [](const std::string&, int) { return "NAN"; }, 0, {address}, 0},
    };
    for (const Case& c : cases) {
        // A new clock and a new box record for each case, so that neither the waits nor the boxes
        // of one case count in the next.
        test::FakeClock clock;
        win::record_message_boxes(true);
        FakeLink link;
        int poll = 0;
        std::string last_query;
        link.answer = [&](const std::string& query) {
            // Counts from 1 within a run of equal queries and starts again when the query changes:
            // ENable?, ENable?, RDY? give 1, 2, 1.
            poll = query == last_query ? poll + 1 : 1;
            last_query = query;
            return c.answer(query, poll);
        };
        const int64_t start = platform::os::now_ms();
        EXPECT_EQ(d.laser_on_visa(&link, 0), c.result) << c.name;
        EXPECT_EQ(platform::os::now_ms() - start, c.elapsed_ms) << c.name;
        std::vector<win::MessageBoxCall> expected;
        for (const std::string& text : c.boxes) expected.push_back(box(text));
        expect_boxes(expected, c.name);
        ASSERT_FALSE(link.writes.empty());
        EXPECT_EQ(link.writes[0], ":SYSTem:LASer:ENable 1") << c.name;
        EXPECT_EQ(d.get_nb_values(), 0);
    }
}

TEST_F(TalvorDriver, PollMetLateCountsAsMet) {
    load();
    test::FakeClock clock;
    // Each reply takes 1.5 s: the 18th enable poll starts before 30 s have passed and is
    // answered after.
    FakeLink link;
    link.answer = [&](const std::string& query) {
        // One round is 1.5 s for the reply and 0.2 s of waiting. The 18th poll starts after 17
        // rounds, at 28.9 s, and its reply is there at 30.4 s.
        clock.advance_ms(1500);
        // The count includes the query being answered, since the link records the write before the
        // driver reads.
        if (query == ":SYSTem:LASer:ENable?")
            return std::string(link.count(query) >= 18 ? "1" : "0");
        return std::string("1");
    };
    EXPECT_EQ(d.laser_on_visa(&link, 0), 1);
    EXPECT_TRUE(win::recorded_message_boxes().empty());
}

TEST_F(TalvorDriver, SetModeMatchesTheReportedModeExactly) {
    load();
    struct Case {
        const char* mode;
        const char* reply;
        int result;
    };
    // The mode and the reply are compared as whole numbers: " 3" equals "+3", while "1" is not
    // found in "-1" nor "0" in "10". Equal texts without a number, such as "abc", do not match.
    const Case cases[] = {
        {"3", "3\r\n", 1}, {" 3", "+3", 1},   {"1", "-1", 0},
        {"0", "10", 0},    {"abc", "abc", 0}, {"-1", "-1\n", 1},
    };
    for (const Case& c : cases) {
        test::FakeClock clock;
        win::record_message_boxes(true);
        FakeLink link;
        link.answer = [&](const std::string&) { return std::string(c.reply); };
        const int64_t start = platform::os::now_ms();
        EXPECT_EQ(d.set_mode_visa(&link, c.mode), c.result) << c.mode << " " << c.reply;
        // The caller's text goes out unchanged, so " 3" is sent with two spaces before the digit.
        EXPECT_EQ(link.writes[0], std::string(":SYST:MOD ") + c.mode);
        EXPECT_EQ(link.writes[1], ":MEAS:MOD?");
        if (c.result == 1) {
            EXPECT_TRUE(win::recorded_message_boxes().empty());
        } else {
            // A wrong mode, and here also a reply without a number, is asked for again until 30 s
            // are over. The laser exports give up at once on a reply without a number.
            EXPECT_EQ(platform::os::now_ms() - start, 30000);
            expect_boxes({box("Cannot set mode")}, c.mode);
        }
    }
    test::FakeClock clock;
    win::record_message_boxes(true);
    // Without an `answer` each read is empty, which counts as a failed link and not as a wrong
    // mode, hence the other box.
    FakeLink silent;
    EXPECT_EQ(d.set_mode_visa(&silent, "3"), 0);
    expect_boxes({box(communication_box(5025))});
}

TEST_F(TalvorDriver, TriggerStateAndTermination) {
    load();
    // The line end after DONE is ignored. An empty reply gives the trigger box here, not the
    // communication box that the laser and mode exports show for it.
    for (const char* reply : {"DONE\n", "WAIT", ""}) {
        win::record_message_boxes(true);
        FakeLink link;
        link.answer = [&](const std::string&) { return std::string(reply); };
        const bool done = std::string(reply) == "DONE\n";
        EXPECT_EQ(d.check_trig_stat_visa(&link, "5"), done ? 1 : 0) << reply;
        // The state is asked for once; a trigger that is not done is not waited for.
        EXPECT_EQ(link.writes, std::vector<std::string>{":TRIG:STAT? 5"});
        if (done)
            EXPECT_TRUE(win::recorded_message_boxes().empty());
        else
            expect_boxes({box("No trigger data\nCheck trigger settings")}, reply);
    }
    EXPECT_EQ(d.check_trig_stat_visa(nullptr, "5"), 0);

    for (auto [text, result] : {std::pair{"10", 0}, {"0", 1}, {"", 1}}) {
        FakeLink link;
        EXPECT_EQ(d.termination_visa(&link, text), result) << text;
        // The text decides the result alone: the link is closed exactly once in each case, also
        // where 0 is returned.
        EXPECT_EQ(link.closes, 1);
    }
    EXPECT_EQ(d.termination_visa(nullptr, "1"), 0);
}

}  // namespace
}  // namespace ferrant::talvor

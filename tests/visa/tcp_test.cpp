// TCP socket sessions against a scripted loopback peer: opening and closing, writes,
// the three ways a read ends, a lost connection, session handles and attributes.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/visa/visa.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/server_process.h"
#include "tests/support/session_io.h"

namespace ferrant::platform::visa {
namespace {

using test::ReadResult;
using test::ScriptedPeer;

// Each test opens a manager, starts a peer that plays a script on a loopback port, and opens a
// session to it by resource name. Reads and writes go through the session; what the peer received
// is asked for only after the session or its manager is closed, because that call waits for the
// end of the connection. A read is judged by its status and its bytes together, since a time-out
// or a lost connection can still deliver data.
class Tcp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS); }
    void TearDown() override { viClose(rm_); }

    // The check is not fatal because gtest's fatal checks need a function that returns void; after
    // a failed open the caller goes on with the handle as viOpen left it.
    ViSession open(const std::string& name) {
        ViSession vi = 0x55;
        EXPECT_EQ(viOpen(rm_, name.c_str(), VI_NO_LOCK, 0, &vi), VI_SUCCESS) << name;
        return vi;
    }

    ViSession rm_ = VI_NULL;
};

TEST_F(Tcp, WriteSendsTheBytesAsTheyStand) {
    ScriptedPeer peer({});
    ViSession vi = open(peer.resource());
    // The explicit length keeps the embedded NUL: 11 characters, the NUL, x and \n make 14. Built
    // from the literal alone, the string would end after "1".
    const std::string text("syst:freq 1\0x\n", 14);
    ViUInt32 written = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), 14, &written), VI_SUCCESS);
    EXPECT_EQ(written, 14u);
    // A null buffer is accepted when the count is 0, and the written count must drop from 14 to 0
    // rather than keep its old value.
    EXPECT_EQ(viWrite(vi, nullptr, 0, &written), VI_SUCCESS);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(peer.received(), text);
}

TEST_F(Tcp, KeywordsInAnyCase) {
    ScriptedPeer peer({});
    ViSession vi = open("tcpip::127.0.0.1::" + std::to_string(peer.port()) + "::socket");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

// One read request: the largest number of bytes to take, and the status and text it must give.
struct Read {
    size_t count;
    ReadResult result;
};

// The reads of a row run in order on one session, so bytes that one read leaves over must turn up
// at the start of the next.
struct ReadRow {
    const char* name;
    bool term_enabled;
    char term_char;
    std::vector<test::PeerStep> script;
    std::vector<Read> reads;
    friend void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }
};

// Tcp already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class ReadEnds : public Tcp, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadEnds, AsTheSettingsSay) {
    const ReadRow& row = GetParam();
    ScriptedPeer peer(row.script);
    ViSession vi = open(peer.resource());
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, row.term_enabled), VI_SUCCESS);
    // Where char is signed, a character above 0x7F would otherwise widen to a huge value, and the
    // attribute takes no more than 0xFF.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, static_cast<unsigned char>(row.term_char)),
              VI_SUCCESS);
    for (const Read& r : row.reads) EXPECT_EQ(test::read_text(vi, r.count), r.result) << r.count;
    viClose(vi);
}

// In CountBeforeTermChar the last read asks for 4 bytes and gets "def\n": count and termination
// character are met on the same byte, and the termination character decides the status. In
// OtherTermChar the \n after the first \r is ordinary data and opens the second reply.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadEnds,
    ::testing::Values(
        ReadRow{"TermCharKeepsTheRest",
                true,
                '\n',
                {test::send("abc\ndef\n")},
                {{100, {VI_SUCCESS_TERM_CHAR, "abc\n"}}, {100, {VI_SUCCESS_TERM_CHAR, "def\n"}}}},
        ReadRow{"CountWithoutTermChar",
                false,
                '\n',
                {test::send("ab\ncdef")},
                {{4, {VI_SUCCESS_MAX_CNT, "ab\nc"}}, {3, {VI_SUCCESS_MAX_CNT, "def"}}}},
        ReadRow{"CountBeforeTermChar",
                true,
                '\n',
                {test::send("abcdef\n")},
                {{3, {VI_SUCCESS_MAX_CNT, "abc"}}, {4, {VI_SUCCESS_TERM_CHAR, "def\n"}}}},
        ReadRow{"OtherTermChar",
                true,
                '\r',
                {test::send("1\r\n2\r")},
                {{10, {VI_SUCCESS_TERM_CHAR, "1\r"}}, {10, {VI_SUCCESS_TERM_CHAR, "\n2\r"}}}},
        ReadRow{"JoinsSegments",
                true,
                '\n',
                {test::send("1.5,2"), test::pause(50), test::send(",3\r\n")},
                {{100, {VI_SUCCESS_TERM_CHAR, "1.5,2,3\r\n"}}}},
        ReadRow{"ZeroCountEndsAtOnce", true, '\n', {}, {{0, {VI_SUCCESS_MAX_CNT, ""}}}}));

TEST_F(Tcp, TimeOutGivesWhatCame) {
    ScriptedPeer peer({test::send("abc")});
    ViSession vi = open(peer.resource());
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::read_text(vi, 10), (ReadResult{VI_ERROR_TMO, "abc"}));
    // The bound is 10 ms below the 150 ms limit, which leaves room for timer granularity; it only
    // proves that the read waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    // The timed-out read consumed "abc", so nothing is handed out twice.
    EXPECT_EQ(test::read_text(vi, 10), (ReadResult{VI_ERROR_TMO, ""}));
    viClose(vi);
}

TEST_F(Tcp, LostConnection) {
    ScriptedPeer closing({test::send("ab"), test::close()});
    ViSession vi = open(closing.resource());
    // Neither the count of 10 nor a termination character is reached; the close ends the read, and
    // the two bytes that came before it are still delivered.
    EXPECT_EQ(test::read_text(vi, 10), (ReadResult{VI_ERROR_CONN_LOST, "ab"}));
    viClose(vi);

    ScriptedPeer resetting({test::receive_line(), test::reset()});
    vi = open(resetting.resource());
    // The peer's script waits for this line before it resets, so the first write meets a live
    // connection.
    ASSERT_EQ(test::write_text(vi, "*CLS\n"), VI_SUCCESS);
    resetting.received();  // the connection is gone
    EXPECT_EQ(test::write_text(vi, "x\n"), VI_ERROR_CONN_LOST);
    viClose(vi);
}

TEST_F(Tcp, OpenFailures) {
    ViSession vi = 0x55;
    EXPECT_EQ(viOpen(rm_, "TCPIP0::127.0.0.1::80::INSTR", VI_NO_LOCK, 0, &vi),
              VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(viOpen(rm_, nullptr, VI_NO_LOCK, 0, &vi), VI_ERROR_INV_RSRC_NAME);
    // The name is well formed but nothing listens on the port, hence "not found" and not "invalid
    // name". With a null handle pointer the same name gives the buffer error instead.
    const std::string refused =
        "TCPIP0::127.0.0.1::" + std::to_string(test::free_port()) + "::SOCKET";
    EXPECT_EQ(viOpen(rm_, refused.c_str(), VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(viOpen(rm_, refused.c_str(), VI_NO_LOCK, 0, nullptr), VI_ERROR_USER_BUF);
}

TEST_F(Tcp, InvalidSessions) {
    ScriptedPeer peer({});
    ViSession vi = open(peer.resource());
    ViSession other = VI_NULL;
    // A live handle of the wrong kind is told apart from a dead one: a session used as a manager,
    // or the manager used for I/O, gives "not supported", while closed and null handles give
    // "invalid object".
    EXPECT_EQ(viOpen(vi, peer.resource().c_str(), VI_NO_LOCK, 0, &other), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(test::write_text(rm_, "x"), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(test::read_text(rm_, 1).status, VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viSetAttribute(rm_, VI_ATTR_TMO_VALUE, 1), VI_ERROR_NSUP_ATTR);
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    for (ViSession stale : {vi, VI_NULL}) {
        EXPECT_EQ(test::write_text(stale, "x"), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(test::read_text(stale, 1).status, VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viSetAttribute(stale, VI_ATTR_TMO_VALUE, 1), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viClose(stale), VI_ERROR_INV_OBJECT);
    }
    // The same call as at the start of the test, but vi is closed now, so the error changes from
    // unsupported operation to invalid object.
    EXPECT_EQ(viOpen(vi, peer.resource().c_str(), VI_NO_LOCK, 0, &other), VI_ERROR_INV_OBJECT);
}

TEST_F(Tcp, ClosingTheManagerClosesItsSessions) {
    ScriptedPeer peer({});
    ViSession vi = open(peer.resource());
    ASSERT_EQ(viClose(rm_), VI_SUCCESS);
    EXPECT_EQ(peer.received(), "");  // returns once the connection is closed
    EXPECT_EQ(test::write_text(vi, "x"), VI_ERROR_INV_OBJECT);
    ViSession again = VI_NULL;
    EXPECT_EQ(viOpen(rm_, peer.resource().c_str(), VI_NO_LOCK, 0, &again), VI_ERROR_INV_OBJECT);
    // Gives TearDown a live manager to close again.
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    // A new handle must not repeat the value of the closed session, or a stale vi would suddenly
    // name the manager.
    EXPECT_NE(rm_, vi);
}

TEST_F(Tcp, AttributeValues) {
    ScriptedPeer peer({});
    ViSession vi = open(peer.resource());
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    // Widening before the addition matters: in 32 bits the sum would wrap to 0, which is the
    // accepted immediate time-out.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, ViAttrState{VI_TMO_INFINITE} + 1),
              VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 0xFF), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, 0x100), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, 2), VI_ERROR_NSUP_ATTR_STATE);
    // 9600 is a valid speed, but a socket has no such attribute, so the attribute is refused and
    // not its value.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 9600), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viSetAttribute(vi, 0x3FFF0000, 0), VI_ERROR_NSUP_ATTR);
    viClose(vi);
}

}  // namespace
}  // namespace ferrant::platform::visa

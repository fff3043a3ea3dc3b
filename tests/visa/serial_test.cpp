// Serial sessions on a pseudo-terminal: the port opens raw at 9600 8N1, bytes pass
// both ways, reads end at the termination character or time out, and the serial
// settings reach the terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include "platform/visa/visa.h"
#include "tests/support/pty.h"
#include "tests/support/session_io.h"

namespace ferrant::platform::visa {
namespace {

using test::ReadResult;

// A pseudo-terminal stands in for the serial port: the session under test opens the slave by name,
// the test plays the instrument on the master, and the slave's termios shows what the session set.
// SetUp must go in order, since the resource name needs the pty's slave name and the session needs
// a manager. Only the manager is closed at the end, which closes the session with it.
class Serial : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
        const std::string name = "ASRL" + pty_.slave_name + "::INSTR";
        ASSERT_EQ(viOpen(rm_, name.c_str(), VI_NO_LOCK, 0, &vi_), VI_SUCCESS) << name;
    }
    // Runs even when SetUp stopped at a fatal check; rm_ may then still be VI_NULL.
    void TearDown() override { viClose(rm_); }

    // Terminal settings belong to the device and not to a descriptor, so changes made by the
    // session show here.
    termios settings() const { return pty_.slave.mode(); }

    // What the port sent, as far as it came within a second.
    std::string from_port(size_t n) { return pty_.master.read(n); }

    test::Pty pty_;
    ViSession rm_ = VI_NULL;
    ViSession vi_ = VI_NULL;
};

TEST_F(Serial, OpensRawAt9600Baud8N1) {
    termios t = settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
}

TEST_F(Serial, BytesPassBothWays) {
    ASSERT_EQ(test::write_text(vi_, "*IDN?\r\n"), VI_SUCCESS);
    // Seven bytes with \r\n intact: output processing would have altered the line end.
    EXPECT_EQ(from_port(7), "*IDN?\r\n");
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    // Both lines arrive in one write, so the first read must stop at the first \n and keep "y\n"
    // for the second. No test sets VI_ATTR_TERMCHAR here, so this also relies on \n as the
    // default.
    ASSERT_TRUE(pty_.master.write("x\r\ny\n"));
    EXPECT_EQ(test::read_text(vi_, 50), (ReadResult{VI_SUCCESS_TERM_CHAR, "x\r\n"}));
    EXPECT_EQ(test::read_text(vi_, 50), (ReadResult{VI_SUCCESS_TERM_CHAR, "y\n"}));
    // Everything sent has been read by now; the short limit keeps the wait for the expected
    // time-out brief.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    EXPECT_EQ(test::read_text(vi_, 50), (ReadResult{VI_ERROR_TMO, ""}));
}

// A pseudo-terminal forces 8 data bits and clears the parity-enable bit; the speed, the
// stop bits and the odd/even choice show.
TEST_F(Serial, SettingsReachTheTerminal) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_BAUD, 115200), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_DATA_BITS, 8), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
    termios t = settings();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(cfgetispeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), tcflag_t{PARODD | CSTOPB});

    // Going back to even parity and one stop bit shows that the bits are cleared too, not only
    // set.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE), VI_SUCCESS);
    t = settings();
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB | CRTSCTS), 0u);
}

// Data bits 4 and 9 lie just outside the 5 to 8 that termios can express. Each refusal must come
// before the terminal is touched, as the comparison after the loop covers all of them at once.
TEST_F(Serial, RefusedSettingsChangeNothing) {
    const termios before = settings();
    struct Setting {
        ViAttr attribute;
        ViAttrState value;
    };
    for (Setting s : {Setting{VI_ATTR_ASRL_BAUD, 12345}, Setting{VI_ATTR_ASRL_DATA_BITS, 4},
                      Setting{VI_ATTR_ASRL_DATA_BITS, 9}, Setting{VI_ATTR_ASRL_PARITY, 3},
                      Setting{VI_ATTR_ASRL_STOP_BITS, 15}, Setting{VI_ATTR_ASRL_FLOW_CNTRL, 2}}) {
        EXPECT_EQ(viSetAttribute(vi_, s.attribute, s.value), VI_ERROR_NSUP_ATTR_STATE)
            << std::hex << s.attribute << " " << std::dec << s.value;
    }
    const termios after = settings();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST(SerialOpen, OnlyTerminalsThatExist) {
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    for (const char* name : {"ASRL/dev/null::INSTR", "ASRL/dev/no-such-port", "ASRL999::INSTR"}) {
        // A non-null start value makes it visible that a failed open resets the handle. The names
        // cover a device that is no terminal, a missing path and a numbered port, ttyS998.
        ViSession vi = 0x55;
        EXPECT_EQ(viOpen(rm, name, VI_NO_LOCK, 0, &vi), VI_ERROR_RSRC_NFOUND) << name;
        EXPECT_EQ(vi, VI_NULL);
    }
    viClose(rm);
}

}  // namespace
}  // namespace ferrant::platform::visa

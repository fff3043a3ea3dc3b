// Virtual port pairs: the public link, a taken name, the raw 9600 8N1 line that passes
// every byte unchanged both ways, bytes waiting, a client that leaves, and removal.
#include "platform/serial/virtual_port.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/server_process.h"

namespace {

namespace serial = ferrant::platform::serial;
using ferrant::test::open_terminal;
using ferrant::test::TempDir;
using ferrant::test::TerminalEnd;

// Reads from the server's end until `count` bytes came or 2 s passed.
std::string read_pair(const serial::PortPair& pair, size_t count) {
    std::string got;
    for (int round = 0; round < 2000 && got.size() < count; ++round) {
        char buf[512];
        const ssize_t n = serial::read_some(pair, buf);
        if (n < 0) break;
        got.append(buf, static_cast<size_t>(n));
        if (n == 0) usleep(1000);
    }
    return got;
}

class VirtualPort : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(serial::CreatePair(link_, pair_), serial::CreateResult::Created);
        ASSERT_EQ(serial::set_line(pair_), serial::LineStep::None);
    }
    void TearDown() override { serial::DeletePair(pair_); }

    TempDir dir_;
    std::filesystem::path link_ = dir_.path() / "COM10";
    serial::PortPair pair_;
};

TEST_F(VirtualPort, LinkLeadsToTheRawLine) {
    EXPECT_TRUE(std::filesystem::is_symlink(link_));
    EXPECT_EQ(std::filesystem::read_symlink(link_), pair_.slaveName);
    const TerminalEnd client = open_terminal(link_.string(), false);
    ASSERT_TRUE(client.is_open());
    const termios t = client.mode();
    termios raw = t;
    cfmakeraw(&raw);
    EXPECT_TRUE(ferrant::test::same_mode(t, raw));
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
}

// Line ends, control characters and the flow-control and signal characters pass as
// they are, in both directions, and "bytes waiting" counts what came.
TEST_F(VirtualPort, EveryBytePassesUnchanged) {
    const TerminalEnd client = open_terminal(link_.string(), false);
    ASSERT_TRUE(client.is_open());
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    ASSERT_TRUE(client.write(bytes));
    for (int round = 0; round < 2000 && serial::bytes_waiting(pair_) < 256; ++round) usleep(1000);
    EXPECT_EQ(serial::bytes_waiting(pair_), 256);
    EXPECT_EQ(read_pair(pair_, bytes.size()), bytes);
    EXPECT_EQ(serial::bytes_waiting(pair_), 0);

    ASSERT_EQ(serial::write_some(pair_, bytes), 256);
    EXPECT_EQ(client.read(bytes.size()), bytes);
}

// The server's end keeps working when a client closes the port and the next one opens it.
TEST_F(VirtualPort, ClientMayLeaveAndComeBack) {
    {
        const TerminalEnd first = open_terminal(link_.string(), true);
        ASSERT_TRUE(first.write("#00?A*"));
        EXPECT_EQ(read_pair(pair_, 6), "#00?A*");
    }
    char buf[16];
    EXPECT_EQ(serial::read_some(pair_, buf), 0);
    EXPECT_EQ(serial::bytes_waiting(pair_), 0);
    const TerminalEnd second = open_terminal(link_.string(), true);
    ASSERT_TRUE(second.write("#00e*"));
    EXPECT_EQ(read_pair(pair_, 5), "#00e*");
}

TEST_F(VirtualPort, TakenNameLeavesNothingOpen) {
    serial::PortPair other;
    EXPECT_EQ(serial::CreatePair(link_, other), serial::CreateResult::NameTaken);
    EXPECT_FALSE(other.master.is_open());
    EXPECT_FALSE(other.slave.is_open());
    EXPECT_EQ(std::filesystem::read_symlink(link_), pair_.slaveName);
    EXPECT_EQ(serial::CreatePair(dir_.path() / "missing" / "COM1", other),
              serial::CreateResult::Failed);
    EXPECT_FALSE(other.master.is_open());
}

TEST_F(VirtualPort, DeleteRemovesTheLinkAndClosesBothEnds) {
    ASSERT_TRUE(serial::DeletePair(pair_));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
    EXPECT_FALSE(pair_.master.is_open());
    EXPECT_FALSE(pair_.slave.is_open());
    EXPECT_TRUE(pair_.link.empty());
    // The name is free again.
    ASSERT_EQ(serial::CreatePair(link_, pair_), serial::CreateResult::Created);
}

}  // namespace

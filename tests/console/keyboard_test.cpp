// The keyboard on a real pseudo-terminal and on a pipe: raw mode and its restore, keys
// read through poll, the end of the input.
#include "platform/term/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace term = ferrant::platform::term;

namespace {

// Reads the keys waiting now.
std::string keys_waiting() {
    std::string keys;
    while (term::key_waiting() == term::KeyState::Ready)
        keys += static_cast<char>(term::read_key());
    return keys;
}

void put(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

class PtyKeyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave, &initial), 0);
    }
    void TearDown() override {
        term::restore_terminal();
        close(master);
        close(slave);
    }
    // Types `bytes` and collects keys until `count` came or a second passed.
    std::string typed(const std::string& bytes, size_t count) {
        put(master, bytes);
        std::string keys;
        for (int i = 0; i < 200 && keys.size() < count; ++i) {
            keys += keys_waiting();
            if (keys.size() < count) usleep(5000);
        }
        return keys;
    }
    int master = -1;
    int slave = -1;
    termios initial{};
};

TEST_F(PtyKeyboard, RawWhileOpenRestoredAfter) {
    term::open_keyboard(slave);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still ends the server cleanly
    EXPECT_EQ(raw.c_oflag, initial.c_oflag);

    // Keys come one by one without a line end, and are not echoed.
    EXPECT_EQ(typed("ab\x1b[D\x7f\r", 6), "ab\xE0K\x7f\r");

    term::restore_terminal();
    term::restore_terminal();  // a second restore changes nothing
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same_mode(after, initial));
    // Nothing was echoed while raw.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[64];
    EXPECT_LE(read(master, buf, sizeof buf), 0);
}

TEST_F(PtyKeyboard, LoneEscapeIsDropped) {
    term::open_keyboard(slave);
    EXPECT_EQ(typed("\x1b", 1), "");
    EXPECT_EQ(typed("x", 1), "x");
}

TEST(PipeKeyboard, BytesAsTheyComeThenTheEnd) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    term::open_keyboard(p[0]);
    EXPECT_EQ(term::key_waiting(), term::KeyState::None);
    put(p[1], "*idn?\n\x1b[A");
    EXPECT_EQ(keys_waiting(), "*idn?\r\xE0H");
    close(p[1]);
    EXPECT_EQ(term::key_waiting(), term::KeyState::End);
    EXPECT_EQ(term::read_key(), 0);
    EXPECT_EQ(term::key_waiting(), term::KeyState::End);
    term::restore_terminal();  // nothing to restore on a pipe
    close(p[0]);
}

}  // namespace

// The keyboard on a real pseudo-terminal and on a pipe: raw mode and its restore, keys
// read through poll, the end of the input.
#include "platform/term/keyboard.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/pty.h"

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

class PtyKeyboard : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        initial = pty.slave.mode();
    }
    void TearDown() override { term::restore_terminal(); }
    // Types `bytes` and collects keys until `count` came or a second passed.
    std::string typed(const std::string& bytes, size_t count) {
        EXPECT_TRUE(pty.master.write(bytes));
        std::string keys;
        for (int i = 0; i < 200 && keys.size() < count; ++i) {
            keys += keys_waiting();
            if (keys.size() < count) usleep(5000);
        }
        return keys;
    }
    ferrant::test::Pty pty;
    termios initial{};
};

TEST_F(PtyKeyboard, RawWhileOpenRestoredAfter) {
    term::open_keyboard(pty.slave.fd());
    const termios raw = pty.slave.mode();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still ends the server cleanly
    EXPECT_EQ(raw.c_oflag, initial.c_oflag);

    // Keys come one by one without a line end, and are not echoed.
    EXPECT_EQ(typed("ab\x1b[D\x7f\r", 6), "ab\xE0K\x7f\r");

    term::restore_terminal();
    term::restore_terminal();  // a second restore changes nothing
    EXPECT_TRUE(ferrant::test::same_mode(pty.slave.mode(), initial));
    // Nothing was echoed while raw.
    EXPECT_EQ(pty.master.read_some(0), "");
}

TEST_F(PtyKeyboard, LoneEscapeIsDropped) {
    term::open_keyboard(pty.slave.fd());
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

// The keyboard on a file descriptor: raw mode with termios, reads with poll, the
// decoder between the bytes and the keys, and the one saved terminal mode that every
// exit path restores.
#include "platform/term/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace ferrant::platform::term {
namespace {

// How long the rest of an escape sequence may take after its first byte.
constexpr int kSequenceWaitMs = 50;

// The terminal mode to restore; reached from any thread.
struct SavedMode {
    std::mutex lock;
    int fd = -1;
    bool raw = false;
    termios mode{};
};

// Input state; touched by the reading thread only.
struct Reader {
    int fd = -1;
    KeyDecoder decoder;
    std::string keys;
    size_t next = 0;
    bool ended = false;
};

SavedMode saved;
Reader reader;

void enter_raw_mode(int fd) {
    termios mode{};
    if (!isatty(fd) || tcgetattr(fd, &mode) != 0) return;
    termios raw = mode;
    // Enter arrives as CR, Ctrl-S and Ctrl-Q as plain keys; signals stay on so that
    // Ctrl-C still ends the server through its console handler. Output is untouched.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    std::lock_guard lock(saved.lock);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
    saved.fd = fd;
    saved.mode = mode;
    saved.raw = true;
}

// True when `fd` becomes readable (or reports its end) within `timeout_ms`.
bool wait_input(int timeout_ms) {
    pollfd p{reader.fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeout_ms);
        if (r >= 0) return r > 0;
        if (errno != EINTR) {
            reader.ended = true;
            return false;
        }
    }
}

// Reads what is there and decodes it. A read that fails for another reason than an
// interruption (a hung-up terminal, a closed descriptor) ends the input like EOF.
void read_some() {
    uint8_t buf[256];
    const ssize_t n = read(reader.fd, buf, sizeof buf);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) reader.ended = true;
        return;
    }
    if (n == 0) {
        reader.ended = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) reader.decoder.feed(buf[i], reader.keys);
}

void fill() {
    if (reader.ended || !wait_input(0)) return;
    read_some();
    while (reader.decoder.in_sequence() && !reader.ended) {
        if (!wait_input(kSequenceWaitMs)) break;
        read_some();
    }
    if (reader.decoder.in_sequence()) reader.decoder.abandon();
}

}  // namespace

void open_keyboard(int fd) {
    restore_terminal();
    reader = Reader{};
    reader.fd = fd;
    enter_raw_mode(fd);
}

KeyState key_waiting() {
    if (reader.next == reader.keys.size()) {
        reader.keys.clear();
        reader.next = 0;
        fill();
    }
    if (reader.next < reader.keys.size()) return KeyState::Ready;
    return reader.ended ? KeyState::End : KeyState::None;
}

uint8_t read_key() {
    if (key_waiting() != KeyState::Ready) return 0;
    return static_cast<uint8_t>(reader.keys[reader.next++]);
}

void restore_terminal() {
    std::lock_guard lock(saved.lock);
    if (!saved.raw) return;
    tcsetattr(saved.fd, TCSANOW, &saved.mode);
    saved.raw = false;
}

}  // namespace ferrant::platform::term

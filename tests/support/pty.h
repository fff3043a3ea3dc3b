// Pseudo-terminals for tests. A `Pty` is a pair: the program under test uses the slave
// side as its terminal or serial port, the test plays the other end on the master side.
// `open_terminal` opens a terminal by its name, as the far end of a virtual port is
// opened; raw, so that bytes pass as they are.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrant::test {

// One open end of a terminal, close-on-exec; closed at destruction.
class TerminalEnd {
  public:
    TerminalEnd() = default;
    explicit TerminalEnd(int fd) : fd_(fd) {}
    ~TerminalEnd();
    TerminalEnd(TerminalEnd&& other) noexcept;
    TerminalEnd& operator=(TerminalEnd&& other) noexcept;

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Writes all of `bytes`, waiting up to `timeout_ms` for room each time the terminal
    // is full; false when not all went out.
    bool write(std::string_view bytes, int timeout_ms = 5000) const;
    // Waits up to `timeout_ms` for the first byte, then reads what is there.
    std::string read_some(int timeout_ms) const;
    // Reads until `count` bytes came or `timeout_ms` passed without one.
    std::string read(size_t count, int timeout_ms = 1000) const;
    // The terminal's present settings.
    termios mode() const;

  private:
    int fd_ = -1;
};

// Opens the terminal device `path`; in raw mode when `raw`. Not open on failure.
TerminalEnd open_terminal(const std::string& path, bool raw);

struct Pty {
    // Opens a new pair: `master` non-blocking, `slave` blocking and in the mode a new
    // terminal starts in. Check ok().
    Pty();
    bool ok() const { return master.is_open() && slave.is_open(); }

    TerminalEnd master;
    TerminalEnd slave;
    std::string slave_name;  // such as "/dev/pts/3"
};

// True when the modes agree in what raw mode changes: the input, output and local flags
// and the read's minimum count and time.
bool same_mode(const termios& a, const termios& b);

}  // namespace ferrant::test

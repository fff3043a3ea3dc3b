// Pseudo-terminal pairs and terminal ends over the POSIX terminal calls.
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ferrant::test {

// Each TerminalEnd owns one descriptor, with -1 for none, and moving hands it over so that it is
// closed once. Reads and writes use poll to bound their waits. Pty opens the master first, unlocks
// its partner, then opens that slave by name through open_terminal().
TerminalEnd::~TerminalEnd() {
    if (fd_ >= 0) ::close(fd_);
}

TerminalEnd::TerminalEnd(TerminalEnd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TerminalEnd& TerminalEnd::operator=(TerminalEnd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool TerminalEnd::write(std::string_view bytes, int timeout_ms) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means a non-blocking end is full, so it goes on to poll for room. The time-out
        // starts afresh after each partial write, so it doesn't limit the whole call.
        if (n < 0 && errno != EAGAIN) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return false;
    }
    return true;
}

std::string TerminalEnd::read_some(int timeout_ms) const {
    std::string got;
    // Only the first poll waits; later ones use 0 and just drain what is already there. An empty
    // result can mean a time-out, a hang-up or an error.
    pollfd p{fd_, POLLIN, 0};
    // One read per poll, so that a blocking end never waits in read.
    for (int wait = timeout_ms; ::poll(&p, 1, wait) == 1; wait = 0) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The result may be longer than `count`, because read_some() takes all it finds: asking for 10
// with bursts of 6 and 8 returns 14.
std::string TerminalEnd::read(size_t count, int timeout_ms) const {
    std::string got;
    while (got.size() < count) {
        const std::string more = read_some(timeout_ms);
        if (more.empty()) break;
        got += more;
    }
    return got;
}

termios TerminalEnd::mode() const {
    termios t{};
    ::tcgetattr(fd_, &t);
    return t;
}

TerminalEnd open_terminal(const std::string& path, bool raw) {
    // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of the test
    // process.
    TerminalEnd end(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!end.is_open() || !raw) return end;
    termios t = end.mode();
    ::cfmakeraw(&t);
    // Returning an empty end here also closes the descriptor, as `end` is destroyed.
    if (::tcsetattr(end.fd(), TCSANOW, &t) != 0) return {};
    return end;
}

Pty::Pty() : master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    char name[128];
    // The slave can't be opened before grantpt and unlockpt have succeeded. An early return leaves
    // it closed, which ok() reports.
    if (!master.is_open() || ::grantpt(master.fd()) != 0 || ::unlockpt(master.fd()) != 0 ||
        ::ptsname_r(master.fd(), name, sizeof name) != 0)
        return;
    // The test's writes must not block while the program under test is not reading.
    ::fcntl(master.fd(), F_SETFL, O_NONBLOCK);
    slave_name = name;
    // Holding the slave open here keeps the master from seeing a hang-up when the program under
    // test closes its own side.
    slave = open_terminal(slave_name, false);
}

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace ferrant::test

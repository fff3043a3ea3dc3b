// Virtual port pairs over openpty(): the pair, its public link and the raw line.
#include "platform/serial/virtual_port.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ferrant::platform::serial {

// Builds a pseudo-terminal pair with a public symbolic link, sets its line and moves bytes through
// the master end. Descriptor owns each end, so an early return or a move leaves exactly one owner
// to close it. set_line works on the slave's settings, while the byte calls use the master, which
// CreatePair made non-blocking.
Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool Descriptor::reset() {
    if (fd_ < 0) return true;
    // fd_ becomes -1 before the result is known, so a failed close is not tried again on a number
    // that may have been reused.
    return ::close(std::exchange(fd_, -1)) == 0;
}

CreateResult CreatePair(const std::filesystem::path& link, PortPair& pair) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return CreateResult::Failed;
    Descriptor m(master);
    Descriptor s(slave);
    // Programs the server starts must not inherit the port.
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(master, F_SETFL, O_NONBLOCK) != 0)
        return CreateResult::Failed;
    // symlink refuses an existing name, so checking and claiming it is one step and two creators
    // cannot both get it.
    if (::symlink(name, link.c_str()) != 0)
        return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
    // Reached only when every step worked, so a failure leaves the caller's pair as it was.
    pair.master = std::move(m);
    pair.slave = std::move(s);
    pair.slaveName = name;
    pair.link = link;
    return CreateResult::Created;
}

bool DeletePair(PortPair& pair) {
    bool ok = pair.master.reset();
    // The first failure's errno is kept, because the later steps still run and may overwrite it.
    int error = ok ? 0 : errno;
    if (!pair.slave.reset() && ok) {
        ok = false;
        error = errno;
    }
    if (!pair.link.empty() && ::unlink(pair.link.c_str()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    pair.slaveName.clear();
    pair.link.clear();
    errno = error;
    return ok;
}

LineStep set_line(const PortPair& pair) {
    termios t{};
    if (::tcgetattr(pair.slave.get(), &t) != 0) return LineStep::GetState;
    ::cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, B9600) != 0 || ::cfsetospeed(&t, B9600) != 0 ||
        ::tcsetattr(pair.slave.get(), TCSANOW, &t) != 0)
        return LineStep::SetState;
    return LineStep::None;
}

long bytes_waiting(const PortPair& pair) {
    int n = 0;
    if (::ioctl(pair.master.get(), FIONREAD, &n) != 0) return -1;
    return n;
}

ssize_t read_some(const PortPair& pair, std::span<char> buf) {
    for (;;) {
        const ssize_t n = ::read(pair.master.get(), buf.data(), buf.size());
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // An empty non-blocking master is no error here and reads as 0.
        return errno == EAGAIN ? 0 : -1;
    }
}

ssize_t write_some(const PortPair& pair, std::span<const char> bytes) {
    for (;;) {
        const ssize_t n = ::write(pair.master.get(), bytes.data(), bytes.size());
        // A full terminal is not turned into 0 as in read_some: it gives -1 with errno EAGAIN.
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace ferrant::platform::serial

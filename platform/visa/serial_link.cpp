// Serial resources: a terminal device opened non-blocking and raw, waited on with poll,
// its settings applied through termios.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/visa/link.h"

namespace ferrant::platform::visa {
namespace {

// Opens a terminal device as a Link and moves bytes over it without blocking in read or write;
// waiting is left to poll. open_serial_link sets the starting line mode through the same apply
// function that set_serial uses later, so both paths accept the same values. apply only edits a
// termios copy, and nothing reaches the device until tcsetattr.
struct Baud {
    ViAttrState rate;
    speed_t code;
};
// termios takes speed codes, not plain numbers, so a rate can be set only if it is listed here.
constexpr std::array kBauds{
    Baud{50, B50},           Baud{75, B75},           Baud{110, B110},
    Baud{134, B134},         Baud{150, B150},         Baud{200, B200},
    Baud{300, B300},         Baud{600, B600},         Baud{1200, B1200},
    Baud{1800, B1800},       Baud{2400, B2400},       Baud{4800, B4800},
    Baud{9600, B9600},       Baud{19200, B19200},     Baud{38400, B38400},
    Baud{57600, B57600},     Baud{115200, B115200},   Baud{230400, B230400},
    Baud{460800, B460800},   Baud{500000, B500000},   Baud{576000, B576000},
    Baud{921600, B921600},   Baud{1000000, B1000000}, Baud{1152000, B1152000},
    Baud{1500000, B1500000}, Baud{2000000, B2000000}, Baud{2500000, B2500000},
    Baud{3000000, B3000000}, Baud{3500000, B3500000}, Baud{4000000, B4000000},
};

// Waits for `events`; 1 ready (or hung up), 0 time-out, -1 error.
int wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        // A hang-up or device error also counts as ready, since poll reports it as an event; the
        // read or write that follows then brings out the actual result.
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// Changes `t` for one serial setting.
ViStatus apply(termios& t, ViAttr attribute, ViAttrState value) {
    constexpr ViStatus kBadValue = VI_ERROR_NSUP_ATTR_STATE;
    switch (attribute) {
        case VI_ATTR_ASRL_BAUD:
            for (const Baud& b : kBauds) {
                if (b.rate != value) continue;
                return cfsetispeed(&t, b.code) == 0 && cfsetospeed(&t, b.code) == 0 ? VI_SUCCESS
                                                                                    : kBadValue;
            }
            return kBadValue;
        case VI_ATTR_ASRL_DATA_BITS: {
            constexpr std::array<tcflag_t, 4> kSizes{CS5, CS6, CS7, CS8};
            if (value < 5 || value > 8) return kBadValue;
            // The size is a field of several bits, so the old one is cleared before the new one is
            // set. For 7 data bits the index is 7 - 5 = 2, which picks CS7.
            t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[value - 5];
            return VI_SUCCESS;
        }
        case VI_ATTR_ASRL_PARITY:
            // PARENB turns parity on and PARODD chooses odd, so even parity must clear a PARODD
            // left from an earlier setting.
            if (value == VI_ASRL_PAR_NONE)
                t.c_cflag &= ~(PARENB | PARODD);
            else if (value == VI_ASRL_PAR_ODD)
                t.c_cflag |= PARENB | PARODD;
            else if (value == VI_ASRL_PAR_EVEN)
                t.c_cflag = (t.c_cflag | PARENB) & ~PARODD;
            else
                return kBadValue;
            return VI_SUCCESS;
        case VI_ATTR_ASRL_STOP_BITS:
            if (value == VI_ASRL_STOP_ONE)
                t.c_cflag &= ~CSTOPB;
            else if (value == VI_ASRL_STOP_TWO)
                t.c_cflag |= CSTOPB;
            else
                return kBadValue;
            return VI_SUCCESS;
        case VI_ATTR_ASRL_FLOW_CNTRL:
            if (value != VI_ASRL_FLOW_NONE) return kBadValue;
            t.c_cflag &= ~CRTSCTS;
            t.c_iflag &= ~(IXON | IXOFF | IXANY);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

class SerialLink final : public Link {
  public:
    explicit SerialLink(int fd) : fd_(fd) {}
    ~SerialLink() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    net::IoResult send(std::string_view data, int timeout_ms) override {
        // One deadline covers the whole transfer, however many partial writes and waits it takes.
        const Deadline deadline(timeout_ms);
        size_t sent = 0;
        while (sent < data.size()) {
            // Continues after the bytes already taken: if 6 of 10 were accepted, the next call
            // offers 4 bytes from offset 6.
            ssize_t n = ::write(fd_, data.data() + sent, data.size() - sent);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return {static_cast<long>(sent), errno};
            // Reached when the device takes nothing now; the wait gets only the time still left.
            int w = wait_for(fd_, POLLOUT, deadline.remaining_ms());
            if (w <= 0) return {static_cast<long>(sent), w == 0 ? ETIMEDOUT : errno};
        }
        return {static_cast<long>(sent), 0};
    }

    net::IoResult receive(std::span<char> buf, int timeout_ms) override {
        int w = wait_for(fd_, POLLIN, timeout_ms);
        if (w <= 0) return {-1, w == 0 ? ETIMEDOUT : errno};
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        // A read of 0 bytes is passed on as value 0 without an error, which Link defines as the
        // other end having closed.
        return n < 0 ? net::IoResult{-1, errno} : net::IoResult{n, 0};
    }

    ViStatus set_serial(ViAttr attribute, ViAttrState value) override {
        termios t{};
        // Starts from the device's current mode, so that changing one setting keeps the others.
        if (::tcgetattr(fd_, &t) != 0) return VI_ERROR_IO;
        if (ViStatus s = apply(t, attribute, value); s != VI_SUCCESS) return s;
        return ::tcsetattr(fd_, TCSANOW, &t) == 0 ? VI_SUCCESS : VI_ERROR_IO;
    }

  private:
    int fd_;
};

}  // namespace

OpenedLink open_serial_link(const std::string& device) {
    // O_NOCTTY keeps the device from becoming the process's controlling terminal, O_NONBLOCK keeps
    // open from waiting for a carrier, and O_CLOEXEC keeps started programs from inheriting it.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {nullptr, VI_ERROR_RSRC_NFOUND};
    // The link owns the descriptor from here on, so the error returns below close it.
    auto link = std::make_unique<SerialLink>(fd);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return {nullptr, VI_ERROR_RSRC_NFOUND};  // not a terminal
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Data bits and parity need no call, because cfmakeraw has already chosen 8 bits without
    // parity.
    if (apply(t, VI_ATTR_ASRL_BAUD, 9600) != VI_SUCCESS ||
        apply(t, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE) != VI_SUCCESS ||
        apply(t, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE) != VI_SUCCESS ||
        ::tcsetattr(fd, TCSANOW, &t) != 0)
        return {nullptr, VI_ERROR_IO};
    return {std::move(link), VI_SUCCESS};
}

}  // namespace ferrant::platform::visa

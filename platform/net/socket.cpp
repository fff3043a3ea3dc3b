// POSIX implementation of the socket wrappers.
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ferrant::platform::net {
namespace {

// Wraps POSIX TCP calls so that results come back as a value plus an errno code, built by two
// small helpers. A server makes a bound socket, starts listening on it and accepts clients; a
// client connects with a time-out. Both then get blocking sockets, yet the transfer functions pass
// MSG_DONTWAIT on each call, so waiting happens only in poll. No state is shared between calls,
// and the caller owns the descriptors returned.
IoResult ok(long v) {
    return {v, 0};
}
// Reads errno at the moment of the call, so a library call made in between could replace the code
// of the failure.
IoResult fail() {
    return {-1, errno};
}

// Monotonic time keeps the send deadline steady when the wall clock is changed.
int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
}

// Waits for `events` on one socket; 1 ready, 0 time-out, -1 error.
int wait_one(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

}  // namespace

ListenResult make_listen_socket(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {kInvalid, errno, ListenStep::Socket};
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        // Saved first because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return {kInvalid, e, ListenStep::ReuseAddress};
    }
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        int e = errno;
        ::close(fd);
        return {kInvalid, e, ListenStep::NoDelay};
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        return {kInvalid, e, ListenStep::Bind};
    }
    // The socket is bound but not yet listening; listen_socket must follow before clients can be
    // accepted.
    return {fd, 0, ListenStep::None};
}

IoResult listen_socket(int fd, int backlog) {
    return ::listen(fd, backlog) == 0 ? ok(0) : fail();
}

IoResult accept_client(int listen_fd, std::string& peer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) return fail();
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    peer = text;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ok(fd);
}

// Lists the errors that concern one connection or a passing shortage; any other code, such as
// EBADF, counts as permanent.
bool accept_error_is_transient(int error) {
    switch (error) {
        case ECONNABORTED:
        case EINTR:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EAGAIN:
        case EPROTO:
            return true;
        default:
            return false;
    }
}

IoResult connect_to(const std::string& host, uint16_t port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); r != 0) {
        // getaddrinfo has its own error codes, and only EAI_SYSTEM leaves the cause in errno; the
        // rest are mapped to one errno value.
        return {-1, r == EAI_SYSTEM ? errno : EHOSTUNREACH};
    }
    // Non-blocking during the connect, so that poll rather than the kernel's own connect time-out
    // limits the wait.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        return fail();
    }
    int r = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (r != 0 && errno != EINPROGRESS) {
        int e = errno;
        ::close(fd);
        return {-1, e};
    }
    if (r != 0) {
        int w = wait_one(fd, POLLOUT, timeout_ms);
        int soerr = 0;
        socklen_t l = sizeof soerr;
        // Writable only means that the connect attempt has ended; SO_ERROR tells whether it
        // succeeded. A refused connection gives w = 1 and soerr = ECONNREFUSED.
        if (w <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &l) != 0 || soerr != 0) {
            int e = w == 0 ? ETIMEDOUT : (soerr ? soerr : errno);
            ::close(fd);
            return {-1, e};
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ok(fd);
}

IoResult wait_sockets(std::span<WaitEntry> entries, int timeout_ms) {
    std::vector<pollfd> p(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const WaitEntry& e = entries[i];
        p[i] = {e.fd, static_cast<short>((e.wantRead ? POLLIN : 0) | (e.wantWrite ? POLLOUT : 0)),
                0};
    }
    const int r = ::poll(p.data(), p.size(), timeout_ms);
    // An interrupted wait is returned, not retried, and the entries keep their earlier readable
    // and writable values.
    if (r < 0) return fail();
    for (size_t i = 0; i < entries.size(); ++i) {
        WaitEntry& e = entries[i];
        // A hang-up marks only the directions asked for: with wantRead alone, readable becomes
        // true and writable stays false.
        const bool broken = (p[i].revents & (POLLHUP | POLLERR)) != 0;
        e.readable = e.wantRead && (broken || (p[i].revents & POLLIN) != 0);
        e.writable = e.wantWrite && (broken || (p[i].revents & POLLOUT) != 0);
    }
    return ok(r);
}

IoResult peek(int fd, std::span<char> buf) {
    for (;;) {
        // MSG_PEEK leaves the bytes queued, so a later receive gets them again.
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? fail() : ok(n);
    }
}

IoResult receive(int fd, std::span<char> buf) {
    for (;;) {
        // For a non-empty buffer, 0 means the peer has closed its side; an empty queue is a
        // failure with EAGAIN.
        ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? fail() : ok(n);
    }
}

IoResult receive_some(int fd, std::span<char> buf, int timeout_ms) {
    int w = wait_one(fd, POLLIN, timeout_ms);
    if (w < 0) return fail();
    if (w == 0) return {-1, ETIMEDOUT};
    return receive(fd, buf);
}

IoResult send_now(int fd, std::string_view data) {
    for (;;) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return ok(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? ok(0) : fail();
    }
}

IoResult send_all(int fd, std::string_view data, int timeout_ms) {
    size_t sent = 0;
    // One deadline covers the whole transfer, so partial sends don't extend it.
    const int64_t deadline = mono_ms() + timeout_ms;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return {static_cast<long>(sent), errno};
        // Reached when the buffer is full. With 10 bytes of which 6 were taken, it waits for room
        // in the time left, then sends from offset 6.
        const int64_t left = deadline - mono_ms();
        if (left <= 0 || wait_one(fd, POLLOUT, static_cast<int>(left)) <= 0) {
            return {static_cast<long>(sent), ETIMEDOUT};
        }
    }
    return ok(static_cast<long>(sent));
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

std::string error_text(int error) {
    char buf[256];
    // Uses the returned pointer because the GNU strerror_r may return a static text and leave buf
    // untouched.
    return std::string(strerror_r(error, buf, sizeof buf));
}

}  // namespace ferrant::platform::net

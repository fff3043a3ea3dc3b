// The client socket over the platform's POSIX sockets. The reply wait polls the socket
// for the time that remains on the process clock instead of spinning.
#include "drivers/talvor/client_socket.h"

#include <cctype>
#include <cerrno>

#include "platform/net/socket.h"
#include "platform/os/clock.h"
#include "platform/win/resource_format.h"

namespace ferrant::talvor {
namespace net = platform::net;
namespace {

// Runs one command and one reply at a time over a single socket. SendLine empties the socket and
// buffer_ before it sends; ReadLine then gathers received blocks in buffer_ until a line end
// stands there. Both receive_available and ReadLine pass what they leave in buffer_ through
// strip_front, so it is empty or starts with a kept character. Connect must succeed first, and
// again after a failed read, which closes the socket.
constexpr size_t kReceiveBlock = 2047;

bool kept(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

}  // namespace

bool CClientSocket::Connect(const std::string& host, uint16_t port, std::string* error) {
    Close();
    net::IoResult r = net::connect_to(host, port, kConnectTimeoutMs);
    if (r.value < 0) {
        lastError_ = r.error;
        if (error)
            *error = platform::win::format_resource(
                kConnectFailedText, "Cannot connect to port %u of %s: %s", unsigned(port),
                host.c_str(), net::error_text(r.error).c_str());
        return false;
    }
    fd_ = int(r.value);
    host_ = host;
    port_ = port;
    return true;
}

void CClientSocket::drop_pending() {
    buffer_.clear();
    char block[kReceiveBlock];
    for (;;) {
        net::WaitEntry entry{.fd = fd_};
        if (net::wait_sockets({&entry, 1}, 0).value <= 0) return;
        if (net::receive(fd_, block).value <= 0) return;  // the send reports a lost peer
    }
}

bool CClientSocket::SendLine(std::string_view text) {
    if (!IsOpen()) {
        lastError_ = ENOTCONN;
        return false;
    }
    // The drop has to come before the send; after it, it could throw away the answer to this very
    // command.
    drop_pending();
    std::string line(text);
    line += "\r\n";
    net::IoResult r = net::send_all(fd_, line, kReplyTimeoutMs);
    if (r.value != long(line.size())) {
        lastError_ = r.error;
        return false;
    }
    return true;
}

bool CClientSocket::receive_available() {
    char block[kReceiveBlock];
    long n = 0;
    do {
        net::IoResult r = net::receive(fd_, block);
        n = r.value;
        if (n <= 0) {
            // A receive of 0 bytes is the peer's orderly close, which sets no errno, so ECONNRESET
            // stands for it.
            lastError_ = n == 0 ? ECONNRESET : r.error;
            return false;
        }
        buffer_.append(block, size_t(n));
    } while (size_t(n) == kReceiveBlock);
    strip_front();
    return true;
}

void CClientSocket::strip_front() {
    size_t start = 0;
    while (start < buffer_.size() && !kept(buffer_[start])) ++start;
    buffer_.erase(0, start);
}

bool CClientSocket::fail_read(std::string* error) {
    if (error)
        *error = platform::win::format_resource(kNoReplyText, "No reply from %s", host_.c_str());
    Close();
    return false;
}

bool CClientSocket::ReadLine(std::string& reply, std::string* error) {
    if (!IsOpen()) return false;
    reply.clear();
    // Set once for the whole reply, so a server that sends its line in pieces cannot stretch the
    // wait: if 3000 ms have passed when a piece arrives, the next wait gets 2000 ms.
    const int64_t deadline = platform::os::now_ms() + kReplyTimeoutMs;
    size_t end = std::string::npos;
    // The buffer starts with a kept character, so a line end is never its first one.
    while ((end = buffer_.find_first_of("\r\n")) == std::string::npos) {
        int64_t remaining = deadline - platform::os::now_ms();
        if (remaining <= 0) return fail_read(error);
        net::WaitEntry entry{.fd = fd_};
        net::IoResult w = net::wait_sockets({&entry, 1}, int(remaining));
        if (w.value == 0) return fail_read(error);
        if (w.value < 0) {
            // An interrupted wait is no failure; the loop goes round with the time that remains.
            if (w.error == EINTR) continue;
            lastError_ = w.error;
            return fail_read(error);
        }
        if (!receive_available()) return fail_read(error);
    }
    reply = buffer_.substr(0, end);
    size_t next = end + 1;
    // When '\r' is the last byte so far, its '\n' comes later and is removed by strip_front or
    // drop_pending.
    if (buffer_[end] == '\r' && next < buffer_.size() && buffer_[next] == '\n') ++next;
    buffer_.erase(0, next);
    strip_front();
    return true;
}

void CClientSocket::Close() {
    if (fd_ >= 0) net::close_socket(fd_);
    fd_ = -1;
    buffer_.clear();
}

}  // namespace ferrant::talvor

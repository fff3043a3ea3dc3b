// The client socket over the platform's POSIX sockets. The reply wait polls the socket
// in short slices, dispatching the window messages between them, until the time on the
// process clock runs out; it never spins.
#include "drivers/talvor/client_socket.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "drivers/reply_limit.h"
#include "platform/gui/window.h"
#include "platform/net/socket.h"
#include "platform/os/clock.h"
#include "platform/win/resource_format.h"

namespace ferrant::talvor {
namespace net = platform::net;
namespace {

constexpr size_t kReceiveBlock = 2047;
// How long one wait for the socket lasts before the window messages are looked at again.
constexpr int64_t kPumpSliceMs = 10;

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

bool CClientSocket::receive_block(size_t& scan_from) {
    char block[kReceiveBlock];
    net::IoResult r = net::receive(fd_, block);
    if (r.value < 0 && (r.error == EAGAIN || r.error == EWOULDBLOCK || r.error == EINTR))
        return true;
    if (r.value <= 0) {
        lastError_ = r.value == 0 ? ECONNRESET : r.error;
        return false;
    }
    scan_from = buffer_.size();
    buffer_.append(block, size_t(r.value));
    const size_t dropped = strip_front();
    scan_from = dropped > scan_from ? 0 : scan_from - dropped;
    return true;
}

size_t CClientSocket::strip_front() {
    size_t start = 0;
    while (start < buffer_.size() && !kept(buffer_[start])) ++start;
    buffer_.erase(0, start);
    return start;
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
    const int64_t deadline_ns = platform::os::now_ns() + kReplyTimeoutMs * 1'000'000LL;
    size_t scan_from = 0;
    size_t end = std::string::npos;
    // The buffer starts with a kept character, so a line end is never its first one.
    while ((end = buffer_.find_first_of("\r\n", scan_from)) == std::string::npos) {
        scan_from = buffer_.size();
        // The host's windows stay alive while the reply is awaited.
        platform::gui::pump_messages();
        const int64_t remaining_ns = deadline_ns - platform::os::now_ns();
        if (remaining_ns <= 0 || buffer_.size() > drivers::kMaxReplyBytes) return fail_read(error);
        const int64_t slice_ms = std::min((remaining_ns + 999'999) / 1'000'000, kPumpSliceMs);
        net::WaitEntry entry{.fd = fd_};
        net::IoResult w = net::wait_sockets({&entry, 1}, int(slice_ms));
        if (w.value == 0) continue;
        if (w.value < 0) {
            if (w.error == EINTR) continue;
            lastError_ = w.error;
            return fail_read(error);
        }
        if (!receive_block(scan_from)) return fail_read(error);
    }
    reply = buffer_.substr(0, end);
    size_t next = end + 1;
    if (buffer_[end] == '\r' && next < buffer_.size() && buffer_[next] == '\n') ++next;
    buffer_.erase(0, next);
    strip_front();
    return true;
}

bool CClientSocket::ReadAck(std::string* error) {
    std::string line;
    if (!ReadLine(line, error)) return false;
    if (strcasecmp(line.c_str(), "ACK") == 0) return true;
    if (error) *error = line;
    return false;
}

bool CClientSocket::SendAndCheckAck(std::string_view text, std::string* error) {
    return SendLine(text) && ReadAck(error);
}

void CClientSocket::Close() {
    if (fd_ >= 0) net::close_socket(fd_);
    fd_ = -1;
    buffer_.clear();
}

}  // namespace ferrant::talvor

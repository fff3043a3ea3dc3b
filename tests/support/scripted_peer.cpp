// The scripted loopback peer. Its thread owns the connection; the received bytes are
// read by the test only after the thread has been joined.
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/net/socket.h"

namespace ferrant::test {
namespace {

namespace net = ferrant::platform::net;

// Bounds each single wait for the client, a receive or a send, not the script as a whole.
constexpr int kWaitMs = 5000;

// An IPv4 socket bound to 127.0.0.1 at `port` (0: any free port).
int bind_loopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Asking for the name after the bind yields the port the kernel picked when `port` came in as
    // 0.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// The socket listens before the constructor returns, so a client may connect at once; the backlog
// holds it until the thread accepts.
ScriptedPeer::ScriptedPeer(std::vector<PeerStep> script) {
    listen_fd_ = bind_loopback(port_);
    if (::listen(listen_fd_, 1) != 0) std::abort();
    thread_ = std::thread([this, s = std::move(script)]() mutable { play(std::move(s)); });
}

ScriptedPeer::~ScriptedPeer() {
    // The join comes first because play() may still be polling the listening socket.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
}

std::string ScriptedPeer::resource() const {
    return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

std::string ScriptedPeer::received() {
    // Joining makes the thread's writes to received_ visible here without a lock; later calls find
    // nothing to join and return the same bytes.
    if (thread_.joinable()) thread_.join();
    return received_;
}

size_t ScriptedPeer::flooded() {
    if (thread_.joinable()) thread_.join();
    return flooded_;
}

void ScriptedPeer::play(std::vector<PeerStep> script) {
    pollfd p{listen_fd_, POLLIN, 0};
    // accept4 alone could block for ever, and with it every join on this thread.
    if (::poll(&p, 1, kWaitMs) != 1) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    auto receive = [&] {
        net::IoResult r = net::receive_some(fd, buf, kWaitMs);
        if (r.value > 0) received_.append(buf, static_cast<size_t>(r.value));
        return r.value > 0;
    };
    // Where the next unread line starts in received_. If "A\nB\n" arrives at once, the first
    // receive_line moves this to 2 and the second finds its line feed at 3 without receiving.
    size_t line_start = 0;
    for (const PeerStep& step : script) {
        switch (step.kind) {
            case PeerStep::Kind::receive_line: {
                size_t end = received_.find('\n', line_start);
                while (end == std::string::npos && receive())
                    end = received_.find('\n', line_start);
                // After a time-out or close, what has arrived counts as consumed and the script
                // goes on.
                line_start = end == std::string::npos ? received_.size() : end + 1;
                break;
            }
            case PeerStep::Kind::send:
                net::send_all(fd, step.text, kWaitMs);
                break;
            case PeerStep::Kind::pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case PeerStep::Kind::flood:
                // Checked only before each whole text: from zero, a limit of 10 with a 4-byte text
                // sends 12.
                while (flooded_ < step.limit) {
                    net::IoResult r = net::send_all(fd, step.text, kWaitMs);
                    flooded_ += static_cast<size_t>(std::max(r.value, 0L));
                    if (r.value != static_cast<long>(step.text.size())) break;
                    if (step.ms > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                }
                break;
            case PeerStep::Kind::close:
                ::close(fd);
                return;
            case PeerStep::Kind::reset: {
                // Lingering for zero seconds makes close() send a reset instead of an orderly end.
                linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(fd);
                return;
            }
        }
    }
    // Keeps recording until the client closes, an error occurs or a receive times out.
    while (receive()) {
    }
    ::close(fd);
}

}  // namespace ferrant::test

// TCP sockets for the server and the drivers: thin wrappers over POSIX sockets that
// report errors as errno values and never raise SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferrant::platform::net {

constexpr int kInvalid = -1;

// Result of a call that may fail: the value (bytes, socket) or -1 with `error` set.
struct IoResult {
    long value = -1;
    int error = 0;  // errno of the failure, 0 on success
};

// The set-up step of a listening socket that failed.
enum class ListenStep { None, Socket, ReuseAddress, NoDelay, Bind };

// IPv4 stream socket bound to all local addresses at `port`, with address reuse and
// TCP no-delay. `step` names the failing call.
struct ListenResult {
    int fd = kInvalid;
    int error = 0;
    ListenStep step = ListenStep::None;
};
ListenResult make_listen_socket(uint16_t port);
IoResult listen_socket(int fd, int backlog);

// Accepts one connection; `peer` receives the dotted peer address.
IoResult accept_client(int listen_fd, std::string& peer);
// Accept errors after which the server goes on (the connection was lost, or the process
// is short of descriptors or buffers for a moment).
bool accept_error_is_transient(int error);

// Connects to host:port (IPv4 name or address) with a time-out in milliseconds.
IoResult connect_to(const std::string& host, uint16_t port, int timeout_ms);

// One socket of a wait: what to wait for, and afterwards what it is ready for. A socket
// in error or hung up counts as ready for what was asked, so the next call reports it.
struct WaitEntry {
    int fd = kInvalid;
    bool wantRead = true;
    bool wantWrite = false;
    bool readable = false;
    bool writable = false;
};
// Waits up to timeout_ms until one of `entries` is ready. Returns the number ready, 0 on
// time-out, -1 with error (EINTR included).
IoResult wait_sockets(std::span<WaitEntry> entries, int timeout_ms);

IoResult peek(int fd, std::span<char> buf);
IoResult receive(int fd, std::span<char> buf);
// Receives up to buf.size() bytes, waiting at most timeout_ms for the first of them.
IoResult receive_some(int fd, std::span<char> buf, int timeout_ms);
// Sends what the socket takes now, without waiting: `value` the bytes sent, 0 when its
// buffer is full.
IoResult send_now(int fd, std::string_view data);
// Sends all of `data`, waiting at most timeout_ms in all for the peer to take it.
// A peer that stops reading ends with ETIMEDOUT and `value` the bytes sent so far.
IoResult send_all(int fd, std::string_view data, int timeout_ms);

void close_socket(int fd);

// The text of an errno value.
std::string error_text(int error);

}  // namespace ferrant::platform::net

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

// IPv4 stream socket bound to all local addresses at `port`, with address reuse and
// TCP no-delay. `step` names the failing call ("socket", "setsockopt", "bind").
struct ListenResult {
    int fd = kInvalid;
    int error = 0;
    const char* step = nullptr;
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

// Waits up to timeout_ms for readability of `fds`; `readable[i]` tells which are.
// Returns the number readable, 0 on time-out, -1 with error (EINTR included).
IoResult wait_readable(std::span<const int> fds, std::span<bool> readable, int timeout_ms);

IoResult peek(int fd, std::span<char> buf);
IoResult receive(int fd, std::span<char> buf);
// Receives up to buf.size() bytes, waiting at most timeout_ms for the first of them.
IoResult receive_some(int fd, std::span<char> buf, int timeout_ms);
// Sends all of `data`, waiting at most timeout_ms in all for the peer to take it.
// A peer that stops reading ends with ETIMEDOUT and `value` the bytes sent so far.
IoResult send_all(int fd, std::string_view data, int timeout_ms);

void close_socket(int fd);

// The text of an errno value.
std::string error_text(int error);

}  // namespace ferrant::platform::net

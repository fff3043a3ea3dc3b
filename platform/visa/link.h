// The connection behind an instrument session: a TCP socket or a serial terminal, both
// moving bytes with a time-out and reporting errors as errno values.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/net/socket.h"
#include "platform/visa/visa.h"

namespace ferrant::platform::visa {

// The end of an operation's time-out; -1 ms means no limit.
class Deadline {
  public:
    explicit Deadline(int timeout_ms);
    // Milliseconds left, at least 0; -1 without a limit.
    int remaining_ms() const;

  private:
    std::optional<std::chrono::steady_clock::time_point> end_;
};

// A session's time-out attribute as a poll time-out.
int poll_timeout(ViUInt32 timeout_ms);

class Link {
  public:
    virtual ~Link() = default;
    // Sends all of `data` within `timeout_ms` (-1: no limit). `value` is the bytes sent,
    // also on failure; ETIMEDOUT when the time ran out.
    virtual net::IoResult send(std::string_view data, int timeout_ms) = 0;
    // Receives what has come, waiting at most `timeout_ms` for the first byte. `value` 0
    // means the other end closed; ETIMEDOUT when nothing came.
    virtual net::IoResult receive(std::span<char> buf, int timeout_ms) = 0;
    // Applies a VI_ATTR_ASRL_* setting.
    virtual ViStatus set_serial(ViAttr attribute, ViAttrState value) = 0;
};

struct OpenedLink {
    std::unique_ptr<Link> link;  // null on failure
    ViStatus status = VI_SUCCESS;
};

OpenedLink open_tcp_link(const std::string& host, uint16_t port, int timeout_ms);
// Opens a terminal device raw at 9600 baud, 8N1, without flow control.
OpenedLink open_serial_link(const std::string& device);

}  // namespace ferrant::platform::visa

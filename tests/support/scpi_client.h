// A blocking SCPI client for tests: sends command lines and reads replies up to "\r\n",
// every wait bounded by a time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrant::test {

class ScpiClient {
  public:
    ScpiClient() = default;
    ~ScpiClient();
    ScpiClient(const ScpiClient&) = delete;
    ScpiClient& operator=(const ScpiClient&) = delete;

    bool connect(uint16_t port, int timeout_ms = 5000);
    bool connected() const { return fd_ >= 0; }
    void close();

    // Sends the bytes as they stand.
    bool send(std::string_view bytes);
    // Sends `command` and "\n" and reads one reply line (without "\r\n").
    std::optional<std::string> query(std::string_view command, int timeout_ms = 5000);
    // Reads one reply line (without "\r\n"); nullopt on time-out or closed connection.
    std::optional<std::string> read_line(int timeout_ms = 5000);
    // Reads exactly `n` bytes, binary records included; nullopt on time-out or close.
    std::optional<std::string> read_bytes(size_t n, int timeout_ms = 5000);
    // Reads whatever arrives until the peer closes or `timeout_ms` passes without data.
    std::string read_all(int timeout_ms);
    // True when the peer closed the connection within `timeout_ms`.
    bool closed_by_peer(int timeout_ms);
    // Repeats `command` every 100 ms until `done` holds for its reply or `timeout_ms`
    // has passed; the last reply.
    std::optional<std::string> query_until(
        std::string_view command,
        const std::function<bool(const std::optional<std::string>&)>& done, int timeout_ms);

  private:
    // One receive into the pending bytes before `deadline` (monotonic ms); false on
    // time-out or close.
    bool receive_more(int64_t deadline);

    int fd_ = -1;
    std::string pending_;
};

// The numbers of a comma-separated reply; empty when the reply is missing or any field
// is not a finite number (such as "NAN").
std::vector<double> reply_numbers(const std::optional<std::string>& reply);

}  // namespace ferrant::test

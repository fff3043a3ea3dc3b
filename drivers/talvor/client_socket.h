// The driver's line-oriented TCP client to the measurement server: one connection, one
// command line ("\r\n" appended) at a time, one reply line awaited for up to 5000 ms
// while the thread's window messages keep being dispatched. Bytes left over from an
// earlier reply are dropped before each command, and a reply that does not come in time
// ends the connection, so a late answer can never be taken for the answer to the next
// command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrant::talvor {

inline constexpr int kConnectTimeoutMs = 5000;
inline constexpr int kReplyTimeoutMs = 5000;
// String resources of the error texts: connection failure (port, host, system text) and
// reply time-out (host).
inline constexpr unsigned kConnectFailedText = 282;
inline constexpr unsigned kNoReplyText = 283;

class CClientSocket {
  public:
    CClientSocket() = default;
    ~CClientSocket() { Close(); }
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // False with text 282 in `error` (when given) when the connection cannot be made
    // within 5000 ms; nothing stays open then.
    bool Connect(const std::string& host, uint16_t port, std::string* error);
    // Sends text + "\r\n" whole. False when not connected or the send fails.
    bool SendLine(std::string_view text);
    // The next reply line without its line end; leading characters other than letters,
    // digits and '-' are dropped. False with text 283 when no line end came within
    // 5000 ms, the reply grew beyond the reply limit or the server closed the connection;
    // the connection is closed then.
    bool ReadLine(std::string& reply, std::string* error);
    // A reply line "ACK" (in any case); any other line becomes the error text.
    bool ReadAck(std::string* error);
    bool SendAndCheckAck(std::string_view text, std::string* error);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    // The errno of the last failed call.
    int LastError() const { return lastError_; }

  private:
    void drop_pending();
    // Appends one block of what is readable now; false when the peer closed or the
    // receive failed. `scan_from` becomes where a line end may first lie.
    bool receive_block(size_t& scan_from);
    // Drops the characters before the first letter, digit or '-'; returns how many.
    size_t strip_front();
    bool fail_read(std::string* error);

    int fd_ = -1;
    std::string host_;
    uint16_t port_ = 0;
    std::string buffer_;
    int lastError_ = 0;
};

}  // namespace ferrant::talvor

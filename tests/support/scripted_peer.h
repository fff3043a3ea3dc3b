// A loopback TCP peer for the VISA and driver tests: it accepts one client on
// 127.0.0.1, plays a script (wait for a line, send text, pause, close or reset), then
// records what the client sends until it closes. Every wait is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ferrant::test {

struct PeerStep {
    enum class Kind { receive_line, send, pause, close, reset, flood };
    Kind kind;
    std::string text;  // send, flood
    int ms = 0;        // pause; flood: the pause after each text
    size_t limit = 0;  // flood
};

// Waits until the client has sent a line feed.
inline PeerStep receive_line() {
    return {PeerStep::Kind::receive_line, {}, 0};
}
inline PeerStep send(std::string text) {
    return {PeerStep::Kind::send, std::move(text), 0};
}
inline PeerStep pause(int ms) {
    return {PeerStep::Kind::pause, {}, ms};
}
// Ends the connection in order (the client reads what was sent, then the end).
inline PeerStep close() {
    return {PeerStep::Kind::close, {}, 0};
}
// Sends `text` again and again, never a line end, until the client closes the
// connection, stops reading for 5 s, or `limit` bytes went out.
inline PeerStep flood(std::string text, size_t limit, int pause_ms = 0) {
    return {PeerStep::Kind::flood, std::move(text), pause_ms, limit};
}
// Aborts the connection: the client's next write fails. Script it after a line from
// the client, since an abort before the client's connect has completed fails the open.
inline PeerStep reset() {
    return {PeerStep::Kind::reset, {}, 0};
}

class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::vector<PeerStep> script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t port() const { return port_; }
    // "TCPIP0::127.0.0.1::<port>::SOCKET"
    std::string resource() const;
    // Waits until the peer is done (the script closed or reset the connection, or the
    // client closed it) and returns every byte the client sent.
    std::string received();
    // Waits like received() and returns the bytes the flood steps sent.
    size_t flooded();

  private:
    void play(std::vector<PeerStep> script);

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::string received_;
    size_t flooded_ = 0;
    std::thread thread_;
};

}  // namespace ferrant::test

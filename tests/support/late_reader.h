// A test client with a small receive window that reads only when told, so the server's
// replies to it back up at once. Its commands go out from a thread of its own, since the
// server takes no more of them while replies wait. With it, the latencies of the other
// clients' round trips.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"

namespace ferrant::test {

class LateReader {
  public:
    explicit LateReader(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int window = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~LateReader() {
        ::shutdown(fd_, SHUT_RDWR);
        if (sender_.joinable()) sender_.join();
        ::close(fd_);
    }
    LateReader(const LateReader&) = delete;
    LateReader& operator=(const LateReader&) = delete;

    void send_in_background(std::string text) {
        sender_ = std::thread(
            [this, t = std::move(text)] { ferrant::platform::net::send_all(fd_, t, 60000); });
    }
    // Appends what arrives to `received` until `limit` bytes came in this call or
    // nothing came for `quiet_ms`. False when the server closed the connection.
    bool read_burst(size_t limit, int quiet_ms) {
        char buf[65536];
        for (size_t got = 0; got < limit;) {
            const ferrant::platform::net::IoResult r =
                ferrant::platform::net::receive_some(fd_, buf, quiet_ms);
            if (r.value == 0 || (r.value < 0 && r.error != ETIMEDOUT && r.error != EAGAIN))
                return false;
            if (r.value < 0) break;
            received.append(buf, static_cast<size_t>(r.value));
            got += static_cast<size_t>(r.value);
        }
        return true;
    }

    bool connected = false;
    std::string received;

  private:
    int fd_;
    std::thread sender_;
};

// Durations in milliseconds of `round_trip` repeated until `done`, sorted; `bad` counts
// the round trips that returned false.
inline std::vector<double> round_trips_ms_until(const std::function<bool()>& round_trip,
                                                const std::atomic<bool>& done, int& bad) {
    std::vector<double> ms;
    while (!done.load()) {
        const auto start = std::chrono::steady_clock::now();
        if (!round_trip()) ++bad;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

inline double percentile99(const std::vector<double>& sorted) {
    return sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
}

}  // namespace ferrant::test

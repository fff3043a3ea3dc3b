// SCPI test client over the platform socket layer.
#include "tests/support/scpi_client.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/net/socket.h"

namespace net = ferrant::platform::net;

namespace ferrant::test {
namespace {

// Received bytes gather in `pending_`, from which read_line() and read_bytes() cut their results,
// so bytes that arrive early stay for the next call. Both turn their time-out into one deadline on
// the steady clock and share receive_more() to wait for data. query() is a send followed by
// read_line(), and query_until() repeats it. read_all() and closed_by_peer() read the socket
// directly.
int64_t mono_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ScpiClient::~ScpiClient() {
    close();
}

bool ScpiClient::connect(uint16_t port, int timeout_ms) {
    // Closing first also empties `pending_`, so that leftovers of an earlier connection can't pass
    // for replies on the new one.
    close();
    const net::IoResult r = net::connect_to("127.0.0.1", port, timeout_ms);
    if (r.value < 0) return false;
    fd_ = static_cast<int>(r.value);
    return true;
}

void ScpiClient::close() {
    net::close_socket(fd_);
    fd_ = -1;
    pending_.clear();
}

bool ScpiClient::send(std::string_view bytes) {
    return fd_ >= 0 && net::send_all(fd_, bytes, 5000).error == 0;
}

std::optional<std::string> ScpiClient::query(std::string_view command, int timeout_ms) {
    if (!send(std::string(command) + "\n")) return std::nullopt;
    return read_line(timeout_ms);
}

bool ScpiClient::receive_more(int64_t deadline) {
    for (;;) {
        const int64_t left = deadline - mono_ms();
        if (fd_ < 0 || left <= 0) return false;
        char buf[65536];
        const net::IoResult r = net::receive_some(fd_, buf, static_cast<int>(left));
        // A receive that timed out goes round again; the recomputed `left` then ends the loop once
        // the deadline is reached.
        if (r.value < 0 && (r.error == EAGAIN || r.error == ETIMEDOUT)) continue;
        if (r.value <= 0) return false;
        pending_.append(buf, static_cast<size_t>(r.value));
        return true;
    }
}

std::optional<std::string> ScpiClient::read_line(int timeout_ms) {
    const int64_t deadline = mono_ms() + timeout_ms;
    for (;;) {
        // The buffer is searched before the socket is read: if "A\r\nB\r\n" arrives at once, this
        // call returns "A" and the next returns "B" without receiving. Searching from the start
        // also finds a "\r\n" split between two receives.
        const size_t end = pending_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return line;
        }
        if (!receive_more(deadline)) return std::nullopt;
    }
}

std::optional<std::string> ScpiClient::read_bytes(size_t n, int timeout_ms) {
    const int64_t deadline = mono_ms() + timeout_ms;
    while (pending_.size() < n) {
        // On failure the bytes that did arrive stay in `pending_` for a later read.
        if (!receive_more(deadline)) return std::nullopt;
    }
    std::string out = pending_.substr(0, n);
    pending_.erase(0, n);
    return out;
}

std::string ScpiClient::read_all(int timeout_ms) {
    std::string out = std::move(pending_);
    // A moved-from string has no specified content, so it is cleared explicitly.
    pending_.clear();
    char buf[65536];
    while (fd_ >= 0) {
        // The time-out applies to each receive, so a peer that keeps sending keeps this loop
        // running.
        const net::IoResult r = net::receive_some(fd_, buf, timeout_ms);
        if (r.value <= 0) break;
        out.append(buf, static_cast<size_t>(r.value));
    }
    return out;
}

bool ScpiClient::closed_by_peer(int timeout_ms) {
    const int64_t deadline = mono_ms() + timeout_ms;
    char buf[4096];
    while (fd_ >= 0) {
        const int64_t left = deadline - mono_ms();
        if (left <= 0) return false;
        // Data that arrives while waiting for the close is thrown away and doesn't reach
        // `pending_`.
        const net::IoResult r = net::receive_some(fd_, buf, static_cast<int>(left));
        if (r.value == 0) return true;
        // An error other than a time-out, such as a connection reset, counts as closed too.
        if (r.value < 0 && r.error != EAGAIN && r.error != ETIMEDOUT) return true;
    }
    return true;
}

std::optional<std::string> ScpiClient::query_until(
    std::string_view command, const std::function<bool(const std::optional<std::string>&)>& done,
    int timeout_ms) {
    const int64_t deadline = mono_ms() + timeout_ms;
    for (;;) {
        std::optional<std::string> reply = query(command);
        // The deadline is checked only after a reply, so the command goes out at least once, and
        // query()'s own default time-out can carry the call past `timeout_ms`.
        if (done(reply) || mono_ms() >= deadline) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<double> reply_numbers(const std::optional<std::string>& reply) {
    std::vector<double> values;
    if (!reply) return values;
    std::stringstream in(*reply);
    for (std::string item; std::getline(in, item, ',');) {
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        // One bad field discards the whole reply: "1.5,NAN" gives an empty vector. strtod accepts
        // "NAN" and "INF", hence the isfinite test.
        if (end == item.c_str() || *end != '\0' || !std::isfinite(v)) return {};
        values.push_back(v);
    }
    return values;
}

}  // namespace ferrant::test

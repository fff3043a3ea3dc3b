// An extra client that sends one query on a connection of its own every 20 ms, from a
// thread of its own, and notes when each query went out and how long its reply took:
// what any client waits while something else goes on in the server.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scpi_client.h"

namespace ferrant::test {

class ReplyPoller {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ReplyPoller(uint16_t port, std::string query = "*IDN?") : query_(std::move(query)) {
        connected_ = client_.connect(port);
        if (connected_) thread_ = std::thread([this] { run(); });
    }
    ~ReplyPoller() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ReplyPoller(const ReplyPoller&) = delete;
    ReplyPoller& operator=(const ReplyPoller&) = delete;

    bool connected() const { return connected_; }
    // The longest reply to a query sent at `from` or later; -1 when a reply never came.
    double longest_ms(Clock::time_point from = {}) const {
        std::lock_guard lock(mutex_);
        double longest = 0;
        for (const Reply& r : replies_) {
            if (r.ms < 0) return -1;
            if (r.sent >= from) longest = std::max(longest, r.ms);
        }
        return longest;
    }

  private:
    struct Reply {
        Clock::time_point sent;
        double ms;  // -1: none came
    };
    void run() {
        while (!done_) {
            const auto sent = Clock::now();
            const bool answered = client_.query(query_, 10000).has_value();
            const std::chrono::duration<double, std::milli> took = Clock::now() - sent;
            {
                std::lock_guard lock(mutex_);
                replies_.push_back({sent, answered ? took.count() : -1.0});
            }
            if (!answered) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::string query_;
    ScpiClient client_;
    bool connected_ = false;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<Reply> replies_;
    std::thread thread_;
};

}  // namespace ferrant::test

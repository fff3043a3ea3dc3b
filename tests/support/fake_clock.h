// A clock for tests: time stands still until someone sleeps, and sleeping advances it
// at once, so waits of seconds cost nothing. Install it for the scope of a test.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/os/clock.h"

namespace ferrant::test {

class FakeClock final : public platform::os::Clock {
  public:
    FakeClock() { platform::os::set_clock(this); }
    ~FakeClock() override { platform::os::set_clock(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    int64_t now_ns() override { return now_.load(); }
    // Advances virtual time; yields so other threads polling the clock can run.
    void sleep_ns(int64_t ns) override {
        if (ns > 0) now_.fetch_add(ns);
        std::this_thread::yield();
    }
    void advance_ms(int64_t ms) { now_.fetch_add(ms * 1'000'000); }

  private:
    std::atomic<int64_t> now_{1'000'000'000};
};

}  // namespace ferrant::test

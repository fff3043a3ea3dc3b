// The real clock and the slot that tests use to replace it.
#include "platform/os/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace ferrant::platform::os {
namespace {

// Supplies process time through one atomic pointer: null selects the real monotonic clock,
// otherwise calls go to the installed one, which stays owned by its installer.
class RealClock final : public Clock {
  public:
    int64_t now_ns() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    void sleep_ns(int64_t ns) override {
        if (ns <= 0) return;
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // nanosleep writes the unslept remainder back into ts, so a signal doesn't shorten the
        // sleep.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};

RealClock real_clock;
std::atomic<Clock*> installed{nullptr};

}  // namespace

Clock& clock() {
    Clock* c = installed.load(std::memory_order_acquire);
    return c ? *c : real_clock;
}

void set_clock(Clock* c) {
    installed.store(c, std::memory_order_release);
}

uint64_t seconds_since_1904() {
    // Shifts the Unix epoch to 1904: Unix time 0 gives 2082844800. It bypasses the replaceable
    // clock.
    return static_cast<uint64_t>(std::time(nullptr)) + 2082844800ULL;
}

}  // namespace ferrant::platform::os

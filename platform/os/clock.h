// Monotonic time and sleeping through one replaceable clock, so that tests can run
// long waits (1 s time-outs, 20 s start-up waits) in virtual time.
#pragma once

#include <cstdint>

namespace ferrant::platform::os {

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds since an arbitrary start.
    virtual int64_t now_ns() = 0;
    virtual void sleep_ns(int64_t ns) = 0;
};

// The process's clock: the real monotonic clock unless a test installed another.
Clock& clock();
// Installs `c` (null restores the real clock). The clock must outlive its use.
void set_clock(Clock* c);

inline int64_t now_ns() {
    return clock().now_ns();
}
inline int64_t now_ms() {
    return clock().now_ns() / 1'000'000;
}
inline void sleep_ms(int64_t ms) {
    clock().sleep_ns(ms * 1'000'000);
}
inline void sleep_us(int64_t us) {
    clock().sleep_ns(us * 1'000);
}

// Wall-clock seconds since 1904-01-01, the time stamp of files, logs and queries.
uint64_t seconds_since_1904();

}  // namespace ferrant::platform::os

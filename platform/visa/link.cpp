// Time-outs shared by the session code and the links.
#include "platform/visa/link.h"

#include <algorithm>
#include <climits>

namespace ferrant::platform::visa {

// Fixes a time-out as a point on the monotonic clock, so several waits share one limit; a negative
// time-out leaves end_ empty.
Deadline::Deadline(int timeout_ms) {
    if (timeout_ms >= 0)
        end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

int Deadline::remaining_ms() const {
    if (!end_) return -1;
    // Rounding up turns 0.3 ms left into 1, so a wait does not end early.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

int poll_timeout(ViUInt32 timeout_ms) {
    if (timeout_ms == VI_TMO_INFINITE) return -1;
    return static_cast<int>(std::min<ViUInt32>(timeout_ms, INT_MAX));
}

}  // namespace ferrant::platform::visa

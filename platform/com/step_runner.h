// The error decision around one step of a driver operation: a step that raises asks the
// host's trace object what to do; the answer 5 runs the step again, any other answer
// raises the same error on.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/com/interfaces.h"

namespace ferrant::platform::com {

inline constexpr int32_t kRetryStep = 5;

// The calling thread's id as the host's records show it.
int32_t current_thread_id();

void run_step(HostTrace& trace, int32_t step, const std::function<void()>& body);

}  // namespace ferrant::platform::com
